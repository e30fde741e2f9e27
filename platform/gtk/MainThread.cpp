#include "platform/MainThread.h"

#include <glib.h>

namespace MainThread {

void post(std::function<void()> function)
{
    // Always queued, also on the main thread: callers rely on running after the current handler returns.
    auto* boxed = new std::function<void()>(std::move(function));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

} // namespace MainThread
