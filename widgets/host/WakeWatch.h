#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gio.h>

#include <functional>

// Tells the host when the wall clock may have jumped: on waking from suspend (logind's PrepareForSleep
// with false) and on a coarse tick, which also catches clock changes and sessions without logind.
// GTK code of the widget host's program (WidgetHost.h), not logic.
class WakeWatch {
public:
    static constexpr unsigned tickSeconds = 60;

    explicit WakeWatch(std::function<void()> onWake);
    ~WakeWatch();
    WakeWatch(const WakeWatch&) = delete;
    WakeWatch& operator=(const WakeWatch&) = delete;

private:
    static void busReady(GObject*, GAsyncResult*, gpointer);
    static void sleepChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer);

    std::function<void()> m_onWake;
    GObjectPtr<GCancellable> m_cancellable;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_subscription = 0;
    guint m_tick = 0;
};
