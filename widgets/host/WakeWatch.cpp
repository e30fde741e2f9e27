/*
 * Calls one callback from two sources: a repeating timer, and a sleep signal that is subscribed to
 * once the system bus has been reached. The bus arrives asynchronously, so the destructor deals
 * with both a pending request and a live subscription.
 */
#include "widgets/host/WakeWatch.h"

WakeWatch::WakeWatch(std::function<void()> onWake)
    : m_onWake(std::move(onWake))
    , m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new()))
{
    m_tick = g_timeout_add_seconds(tickSeconds, +[](gpointer data) -> gboolean {
        static_cast<WakeWatch*>(data)->m_onWake();
        return G_SOURCE_CONTINUE;
    }, this);
    // No system bus (a container, a test session) leaves the tick alone.
    g_bus_get(G_BUS_TYPE_SYSTEM, m_cancellable.get(), busReady, this);
}

WakeWatch::~WakeWatch()
{
    g_source_remove(m_tick);
    g_cancellable_cancel(m_cancellable.get());
    if (m_bus)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void WakeWatch::busReady(GObject*, GAsyncResult* result, gpointer data)
{
    // After a cancel this still runs, with data pointing at a destroyed watch, so the result is
    // checked before data is used.
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
    if (!bus)
        return; // cancelled (the watch is gone) or no system bus
    auto* watch = static_cast<WakeWatch*>(data);
    watch->m_bus = std::move(bus);
    watch->m_subscription = g_dbus_connection_signal_subscribe(watch->m_bus.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager",
        "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, sleepChanged, watch, nullptr);
}

void WakeWatch::sleepChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data)
{
    gboolean goingToSleep = TRUE;
    // Reading a value of another type with this format is an error in GLib, so other shapes are
    // ignored.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    g_variant_get(parameters, "(b)", &goingToSleep);
    if (!goingToSleep)
        static_cast<WakeWatch*>(data)->m_onWake();
}
