#include "widgets/CardEntry.h"

#include <algorithm>
#include <cmath>

namespace {

// The clock's range is far wider, but nothing a snapshot means lies past the year 9999; clamping keeps
// the conversion defined for any number the JSON holds.
constexpr double latestMilliseconds = 253402300799999.0;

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
    milliseconds = std::clamp(milliseconds, -latestMilliseconds, latestMilliseconds);
    auto micro = std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(milliseconds * 1000.0)));
    // The product may round below the exact value; step on until the date is not before the instant.
    while (double(micro.count()) / 1000.0 < milliseconds)
        ++micro;
    return WidgetClock::time_point(std::chrono::duration_cast<WidgetClock::duration>(micro));
}
