#pragma once

#include "shared/WidgetSnapshot.h"

#include <chrono>
#include <optional>

using WidgetClock = std::chrono::system_clock;

// One timeline entry: what a widget shows from its date on.
struct CardEntry {
    WidgetClock::time_point date;
    std::optional<WidgetSnapshot> snapshot; // nothing when there is no valid file
    bool preview = false; // gallery or placeholder: sample content stands in for what is missing
};

// Milliseconds since 1970 as the snapshot counts them, and back. The way back rounds up to the next
// microsecond, so an entry dated at an expiry instant never still counts as before it.
double millisecondsSince1970(WidgetClock::time_point);
WidgetClock::time_point timePoint(double millisecondsSince1970);
