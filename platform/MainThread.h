#pragma once

#include "platform/MoveOnlyFunction.h"

namespace MainThread {
// Runs the function on the main thread's loop; safe to call from any thread. The function may own what it
// answers (a reply, a handler): it runs once and is never copied.
void post(MoveOnlyFunction<void()>);
}
