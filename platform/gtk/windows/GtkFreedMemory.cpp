#include "platform/gtk/windows/GtkFreedMemory.h"

#include <glib.h>

#include <malloc.h>

namespace GtkFreedMemory {

void handBackSoon()
{
    static guint pending = 0;
    if (pending)
        return;
    // A second later: the engine lets go of a closed view's buffers after the view itself.
    pending = g_timeout_add_seconds_full(G_PRIORITY_LOW, 1, [](gpointer) {
        pending = 0;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

} // namespace GtkFreedMemory
