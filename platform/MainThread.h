#pragma once

#include <functional>

namespace MainThread {
// Runs the function on the main thread's loop; safe to call from any thread.
void post(std::function<void()>);
}
