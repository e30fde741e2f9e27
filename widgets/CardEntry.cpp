#include "widgets/CardEntry.h"

#include <algorithm>
#include <cmath>

namespace {

// The clock counts nanoseconds in 64 bits (1678 to 2262); a snapshot may hold any number, such as the
// largest safe integer for "never", so dates past either end saturate there instead of overflowing.
constexpr auto latestMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(WidgetClock::duration::max()).count();
constexpr auto earliestMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(WidgetClock::duration::min()).count();

} // namespace

double millisecondsSince1970(WidgetClock::time_point point)
{
    auto micro = std::chrono::duration_cast<std::chrono::microseconds>(point.time_since_epoch()).count();
    return double(micro) / 1000.0;
}

WidgetClock::time_point timePoint(double milliseconds)
{
    if (std::isnan(milliseconds))
        milliseconds = 0;
    double rounded = std::ceil(milliseconds * 1000.0);
    if (rounded >= double(latestMicroseconds))
        return WidgetClock::time_point::max();
    if (rounded <= double(earliestMicroseconds))
        return WidgetClock::time_point::min();
    auto micro = std::chrono::microseconds(static_cast<std::int64_t>(rounded));
    // The product may round below the exact value; step on until the date is not before the instant.
    while (double(micro.count()) / 1000.0 < milliseconds && micro.count() < latestMicroseconds)
        ++micro;
    return WidgetClock::time_point(std::chrono::duration_cast<WidgetClock::duration>(micro));
}
