#pragma once

#include <functional>

namespace MainThread {
// Runs the function on the main thread's loop; safe to call from any thread. The function may own what it
// answers (a reply, a handler): it runs once and is never copied.
void post(std::move_only_function<void()>);
}
