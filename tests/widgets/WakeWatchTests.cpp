#include "support/MainLoop.h"
#include "widgets/host/WakeWatch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A private bus standing in for the system bus, with a connection that owns logind's name.
class FakeSystemBus {
public:
    FakeSystemBus()
    {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(m_bus), 1);
        logind = connect();
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(logind, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        impostor = connect();
    }

    ~FakeSystemBus()
    {
        g_object_unref(impostor);
        g_object_unref(logind);
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    GDBusConnection* connect()
    {
        return g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(m_bus),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    static void prepareForSleep(GDBusConnection* from, bool sleeping)
    {
        g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_flush_sync(from, nullptr, nullptr);
    }

    GDBusConnection* logind = nullptr;
    GDBusConnection* impostor = nullptr;

private:
    GTestDBus* m_bus = nullptr;
};

TEST(WakeWatch, AsksAgainWhenTheMachineWakes)
{
    FakeSystemBus system;
    int wakes = 0;
    {
        WakeWatch watch([&] { ++wakes; });
        // The watch subscribes once its bus connection is up, and a signal sent before the bus has its match rule
        // is lost: wake it every 50 ms until it hears.
        struct Waker {
            GDBusConnection* logind;
            int& wakes;
        } waker {system.logind, wakes};
        auto retry = g_timeout_add(50, +[](gpointer data) -> gboolean {
            auto* waker = static_cast<Waker*>(data);
            if (waker->wakes == 0)
                FakeSystemBus::prepareForSleep(waker->logind, false);
            return G_SOURCE_CONTINUE;
        }, &waker);
        bool heardAny = runUntil([&] { return wakes > 0; });
        g_source_remove(retry);
        ASSERT_TRUE(heardAny);
        runUntil([] { return false; }, std::chrono::milliseconds(200)); // a retry already on its way
        auto heard = wakes;

        // Going to sleep, and a wake-up from anyone but logind, change nothing; the next real wake-up counts once.
        FakeSystemBus::prepareForSleep(system.logind, true);
        FakeSystemBus::prepareForSleep(system.impostor, false);
        FakeSystemBus::prepareForSleep(system.logind, false);
        ASSERT_TRUE(runUntil([&] { return wakes > heard; }));
        runUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(wakes, heard + 1);
    }
    // Gone with the watch: nothing calls back any more.
    auto before = wakes;
    FakeSystemBus::prepareForSleep(system.logind, false);
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(wakes, before);
}

} // namespace
