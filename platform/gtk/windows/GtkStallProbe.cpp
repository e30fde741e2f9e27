#include "platform/gtk/windows/GtkStallProbe.h"

#if PELMIR_TESTING
#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace GtkStallProbe {

namespace {

struct Probe {
    std::FILE* out = nullptr;
    gint64 last = 0;
    unsigned unflushed = 0;
};

gboolean tick(gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    gint64 now = g_get_monotonic_time();
    std::fprintf(probe->out, "%lld %lld\n", static_cast<long long>(now), static_cast<long long>(now - probe->last));
    probe->last = now;
    // The benchmark reads the file while the app runs and stops it with a signal: what it reads is at most
    // this many firings behind.
    if (++probe->unflushed == 50) {
        std::fflush(probe->out);
        probe->unflushed = 0;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void startIfAsked()
{
    auto* path = std::getenv("PELMIR_TEST_STALL_LOG");
    if (!path || !*path)
        return;
    auto* out = std::fopen(path, "w");
    if (!out) {
        g_warning("stall probe: cannot write %s", path);
        return;
    }
    // Lives as long as the process: the probe watches the loop to the end.
    auto* probe = new Probe {out, g_get_monotonic_time(), 0};
    g_timeout_add_full(G_PRIORITY_HIGH, 1, tick, probe, nullptr);
}

} // namespace GtkStallProbe
#endif
