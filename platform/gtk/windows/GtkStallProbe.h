#pragma once

#include "Config.h"

#if PELMIR_TESTING
// Testing builds only: a benchmark's watch on the main loop. With PELMIR_TEST_STALL_LOG=PATH, a timeout of the
// highest priority fires every millisecond and writes, for each firing, the monotonic time (microseconds, the
// clock of g_get_monotonic_time) and the gap since the one before: a gap far past a millisecond is the time the
// loop could not run. Without the variable it does nothing.
namespace GtkStallProbe {

void startIfAsked();

} // namespace GtkStallProbe
#endif
