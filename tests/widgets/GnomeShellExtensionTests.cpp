#include "support/MainLoop.h"
#include "widgets/host/GnomeShellExtension.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace {

using State = GnomeShellExtension::State;

struct RecordCase {
    const char* record; // the Shell's extension record, as GVariant text
    State state;
};

TEST(GnomeShellExtension, ReadsTheShellsRecordOfTheExtension)
{
    const RecordCase cases[] = {
        {"@a{sv} {}", State::notInstalled}, // the Shell's answer for an extension it does not have
        {"{'state': <1.0>, 'canChange': <true>}", State::on},
        {"{'state': <2.0>, 'canChange': <true>}", State::off},
        {"{'state': <6.0>}", State::off}, // found at start, never turned on
        {"{'state': <6.0>, 'canChange': <false>}", State::unavailable}, // extensions locked for the user
        {"{'state': <2.0>, 'canChange': <false>}", State::unavailable},
        {"{'state': <3.0>, 'error': <'TypeError'>}", State::unavailable},
        {"{'state': <4.0>}", State::unavailable}, // made for another Shell
        {"{'state': <99.0>}", State::notInstalled},
        {"{'state': <1>}", State::notInstalled}, // not the Shell's type: the record says nothing
        {"{'state': <'1'>}", State::notInstalled},
        {"('state', 1.0)", State::notInstalled},
    };
    for (auto& row : cases) {
        GVariant* record = g_variant_parse(nullptr, row.record, nullptr, nullptr, nullptr);
        ASSERT_NE(record, nullptr) << row.record;
        EXPECT_EQ(GnomeShellExtension::stateOf(record), row.state) << row.record;
        g_variant_unref(record);
    }
}

constexpr const char* extensionsInterface = R"xml(<node>
  <interface name="org.gnome.Shell.Extensions">
    <method name="GetExtensionInfo"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="EnableExtension"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <signal name="ExtensionStateChanged"><arg type="s"/><arg type="a{sv}"/></signal>
  </interface>
</node>)xml";

GDBusConnection* connectTo(GTestDBus* bus)
{
    return g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

GVariant* record(double state) { return g_variant_new_parsed("{'state': <%d>, 'canChange': <true>}", state); }

void announce(GDBusConnection* from, double state)
{
    g_dbus_connection_emit_signal(from, nullptr, "/org/gnome/Shell", "org.gnome.Shell.Extensions", "ExtensionStateChanged",
        g_variant_new("(s@a{sv})", GnomeShellExtension::uuid, record(state)), nullptr);
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

// The Shell on a thread of its own, so that it answers while the extension's watch waits for it at start.
class FakeShell {
public:
    explicit FakeShell(GTestDBus* bus)
    {
        m_thread = std::thread([this, bus] { run(bus); });
        while (!m_owned)
            std::this_thread::yield();
    }
    ~FakeShell() { leave(); }

    // Ends the Shell: its connection closes and its name goes.
    void leave()
    {
        if (!m_thread.joinable())
            return;
        g_main_context_invoke(m_context, +[](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, m_loop);
        m_thread.join();
    }

    std::string uniqueName;
    std::atomic<int> enableCalls = 0;

private:
    void run(GTestDBus* bus)
    {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_connection = connectTo(bus);
        uniqueName = g_dbus_connection_get_unique_name(m_connection);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(extensionsInterface, nullptr);
        static const GDBusInterfaceVTable vtable {
            +[](GDBusConnection* connection, const char*, const char*, const char*, const char* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
                auto* shell = static_cast<FakeShell*>(data);
                if (std::string_view(method) == "GetExtensionInfo") {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sv})", record(shell->m_state)));
                    return;
                }
                ++shell->enableCalls;
                shell->m_state = 1;
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
                announce(connection, 1);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(m_connection, "/org/gnome/Shell", info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        g_bus_own_name_on_connection(m_connection, "org.gnome.Shell", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer data) { static_cast<FakeShell*>(data)->m_owned = true; }, nullptr, this, nullptr);
        g_main_loop_run(m_loop);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    std::thread m_thread;
    std::atomic<bool> m_owned = false;
    double m_state = 6; // installed, never turned on
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
};

TEST(GnomeShellExtension, FollowsTheShellAndNoOneElse)
{
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    GDBusConnection* host = connectTo(bus);
    GDBusConnection* impostor = connectTo(bus);
    {
        int changes = 0;
        std::optional<FakeShell> shell;
        shell.emplace(bus);
        GnomeShellExtension extension(host, [&](State) { ++changes; });
        // Known at once, without waiting for the main loop: a host started at login decides on it.
        EXPECT_EQ(extension.state(), State::off);
        EXPECT_EQ(extension.shell(), shell->uniqueName);

        // Another program that says the extension runs is not the Shell.
        announce(impostor, 1);
        runUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(extension.state(), State::off);
        EXPECT_EQ(changes, 0);

        // The gallery's button: the Shell turns it on and reports it.
        extension.enable();
        ASSERT_TRUE(runUntil([&] { return extension.state() == State::on; }));
        EXPECT_EQ(shell->enableCalls, 1);

        // The Shell ends (a restart on X11, a crash): no Shell, and nothing to turn on.
        shell->leave();
        ASSERT_TRUE(runUntil([&] { return extension.state() == State::noShell; }));
        EXPECT_EQ(extension.shell(), "");
        extension.enable();
        EXPECT_EQ(shell->enableCalls, 1);

        // A Shell that comes back is asked again.
        shell.emplace(bus);
        ASSERT_TRUE(runUntil([&] { return extension.state() == State::off; }));
        EXPECT_EQ(extension.shell(), shell->uniqueName);
    }
    g_object_unref(impostor);
    g_object_unref(host);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

} // namespace
