#include "platform/MainThread.h"

#include "platform/gtk/glib/GObjectPtr.h"

namespace MainThread {

void post(MoveOnlyFunction<void()> function)
{
    using Function = MoveOnlyFunction<void()>;
    // Always queued, also on the main thread: callers rely on running after the current handler returns.
    GOwned<GSource, g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), [](gpointer data) -> gboolean {
        (*static_cast<Function*>(data))();
        return G_SOURCE_REMOVE;
    }, new Function(std::move(function)), [](gpointer data) { delete static_cast<Function*>(data); });
    g_source_attach(source.get(), g_main_context_default());
}

} // namespace MainThread
