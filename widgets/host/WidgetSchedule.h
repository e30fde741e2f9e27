#pragma once

#include "widgets/CardProvider.h"

#include <chrono>
#include <optional>

// Which entry of a widget's timeline is on show, by the wall clock. Timers measure the time the machine
// is awake, so the host also asks again after a suspend or a clock change; the answer depends only on
// the time given, never on how long anything waited.
class WidgetSchedule {
public:
    // A new timeline, shown from the latest entry whose date has come (the first when none has).
    void replace(Timeline, WidgetClock::time_point now);
    // Moves on to the latest entry whose date has come; true when what is on show changed.
    bool catchUp(WidgetClock::time_point now);
    // How long until the next entry is due, from now; nothing when no entry follows.
    std::optional<std::chrono::milliseconds> wait(WidgetClock::time_point now) const;

    const CardEntry* current() const;

private:
    Timeline m_timeline;
    std::size_t m_index = 0;
};
