/*
 * Keeps an index into the timeline that only moves forward until the timeline is replaced, and
 * finds the due entry by comparing dates with the time passed in.
 */
#include "widgets/host/WidgetSchedule.h"

#include <algorithm>

void WidgetSchedule::replace(Timeline timeline, WidgetClock::time_point now)
{
    m_timeline = std::move(timeline);
    m_index = 0;
    catchUp(now);
}

bool WidgetSchedule::catchUp(WidgetClock::time_point now)
{
    auto index = m_index;
    // Entries never go back: a clock set backwards keeps what was already on show.
    while (index + 1 < m_timeline.entries.size() && m_timeline.entries[index + 1].date <= now)
        ++index;
    if (index == m_index)
        return false;
    m_index = index;
    return true;
}

std::optional<std::chrono::milliseconds> WidgetSchedule::wait(WidgetClock::time_point now) const
{
    if (m_index + 1 >= m_timeline.entries.size())
        return std::nullopt;
    // Rounded up, so 0.4 ms left gives 1 and not 0, which would wake the caller too early. A date
    // already past counts as 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_timeline.entries[m_index + 1].date - now);
    return std::max(left, std::chrono::milliseconds(0));
}

const CardEntry* WidgetSchedule::current() const
{
    return m_index < m_timeline.entries.size() ? &m_timeline.entries[m_index] : nullptr;
}
