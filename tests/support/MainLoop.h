#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

// Runs the default main context until done() holds or the limit passes, and gives done()'s last answer.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    bool timedOut = false;
    guint timer = g_timeout_add(guint(limit.count()), [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &timedOut);
    while (!done() && !timedOut)
        g_main_context_iteration(nullptr, TRUE);
    if (!timedOut)
        g_source_remove(timer);
    return done();
}
