/*
 * Tracks one GNOME Shell extension over D-Bus. The constructor asks synchronously and writes
 * m_state directly, so the start state is read through state() and not told to the callback; later
 * news passes through set(), which tells it. From then on the name watch keeps m_shell, the signal
 * subscription brings new states, and ask() fetches one when a Shell appears or after enable().
 * Calls go to the Shell's unique name, and m_shell decides which signals and answers count.
 */
#include "widgets/host/GnomeShellExtension.h"

#include <memory>

namespace {

constexpr const char* shellName = "org.gnome.Shell";
constexpr const char* shellPath = "/org/gnome/Shell";
constexpr const char* extensionsInterface = "org.gnome.Shell.Extensions";
// The Shell answers from its main loop; one that takes longer than this at start is treated as absent until it
// reports a change.
constexpr int startTimeoutMs = 2000;

// The Shell's own numbers for an extension's state.
enum ShellState { enabled = 1, disabled = 2, initialized = 6, uninstalled = 99 };

// An answer is for the Shell that was asked: one that went away meanwhile must not set the state.
struct Question {
    GnomeShellExtension* extension;
    std::string shell;
};

} // namespace

GnomeShellExtension::GnomeShellExtension(GDBusConnection* bus, std::function<void(State)> changed)
    : m_bus(GObjectPtr<GDBusConnection>::retain(bus))
    , m_changed(std::move(changed))
    , m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new()))
{
    if (!bus)
        return; // no session bus: no Shell either
    // GetNameOwner only looks the name up; it does not start a Shell. The unique name it gives
    // ties what follows to this one process.
    GVariantPtr owner {g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", shellName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, startTimeoutMs, nullptr, nullptr)};
    if (owner) {
        const char* unique = nullptr;
        g_variant_get(owner.get(), "(&s)", &unique);
        m_shell = unique;
        GVariantPtr info {g_dbus_connection_call_sync(bus, m_shell.c_str(), shellPath, extensionsInterface, "GetExtensionInfo",
            g_variant_new("(s)", uuid), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, startTimeoutMs, nullptr, nullptr)};
        if (info) {
            GVariantPtr record {g_variant_get_child_value(info.get(), 0)};
            m_state = stateOf(record.get());
        }
    }
    // The uuid here filters on the signal's first argument, so other extensions' changes are not
    // delivered.
    m_subscription = g_dbus_connection_signal_subscribe(bus, shellName, extensionsInterface, "ExtensionStateChanged", shellPath,
        uuid, G_DBUS_SIGNAL_FLAGS_NONE, stateChanged, this, nullptr);
    m_watch = g_bus_watch_name_on_connection(bus, shellName, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, vanished, this, nullptr);
}

GnomeShellExtension::~GnomeShellExtension()
{
    // Pending calls still finish after this, with a cancelled error; their callbacks check for it
    // before they touch the object.
    g_cancellable_cancel(m_cancellable.get());
    if (!m_bus)
        return;
    g_bus_unwatch_name(m_watch);
    g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

// An empty record gives notInstalled. State 2 gives off, or unavailable when canChange is false; a
// record without canChange counts as changeable. Numbers not listed in ShellState give
// unavailable.
GnomeShellExtension::State GnomeShellExtension::stateOf(GVariant* info)
{
    if (!info || !g_variant_is_of_type(info, G_VARIANT_TYPE_VARDICT))
        return State::notInstalled;
    double state = 0;
    if (!g_variant_lookup(info, "state", "d", &state))
        return State::notInstalled; // the Shell's empty record of an extension it does not have
    gboolean canChange = TRUE;
    g_variant_lookup(info, "canChange", "b", &canChange);
    switch (int(state)) {
    case enabled:
        return State::on;
    case disabled:
    case initialized:
        return canChange ? State::off : State::unavailable;
    case uninstalled:
        return State::notInstalled;
    default:
        return State::unavailable;
    }
}

void GnomeShellExtension::enable()
{
    // Also covers a missing bus: m_shell is then empty, so m_bus is not used.
    if (m_shell.empty())
        return;
    g_dbus_connection_call(m_bus.get(), m_shell.c_str(), shellPath, extensionsInterface, "EnableExtension", g_variant_new("(s)", uuid),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GErrorPtr error;
            GVariantPtr reply {g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out())};
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return;
            if (!reply)
                g_warning("The desktop's shell did not turn on its desktop widgets extension: %s", error->message);
            // The Shell reports the new state itself; asking again covers a report that came before our watch.
            static_cast<GnomeShellExtension*>(data)->ask();
        }, this);
}

void GnomeShellExtension::appeared(GDBusConnection*, const char*, const char* owner, gpointer data)
{
    auto* extension = static_cast<GnomeShellExtension*>(data);
    if (extension->m_shell == owner)
        return; // the one asked at start
    extension->m_shell = owner;
    extension->ask();
}

// Emptying m_shell makes answers still on their way from the old Shell fail the comparison in
// answered().
void GnomeShellExtension::vanished(GDBusConnection*, const char*, gpointer data)
{
    auto* extension = static_cast<GnomeShellExtension*>(data);
    extension->m_shell.clear();
    extension->set(State::noShell);
}

void GnomeShellExtension::stateChanged(GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* parameters,
    gpointer data)
{
    auto* extension = static_cast<GnomeShellExtension*>(data);
    // The bus gives the sender as a unique name, so it can be compared with m_shell. A signal from
    // a Shell not yet recorded is dropped; appeared() asks for the state itself.
    if (extension->m_shell.empty() || extension->m_shell != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})")))
        return;
    GVariantPtr record {g_variant_get_child_value(parameters, 1)};
    extension->set(stateOf(record.get()));
}

void GnomeShellExtension::ask()
{
    if (m_shell.empty())
        return;
    // answered() owns the Question and frees it on each path, the cancelled one included.
    g_dbus_connection_call(m_bus.get(), m_shell.c_str(), shellPath, extensionsInterface, "GetExtensionInfo", g_variant_new("(s)", uuid),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(), answered, new Question {this, m_shell});
}

void GnomeShellExtension::answered(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GErrorPtr error;
    GVariantPtr reply {g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out())};
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto* extension = question->extension;
    if (question->shell != extension->m_shell)
        return;
    // The Shell is there but gave no record, so this is unavailable, not noShell.
    if (!reply) {
        extension->set(State::unavailable);
        return;
    }
    GVariantPtr record {g_variant_get_child_value(reply.get(), 0)};
    extension->set(stateOf(record.get()));
}

void GnomeShellExtension::set(State state)
{
    if (state == m_state)
        return;
    // Stored before the call, so a callback that reads state() gets the new one.
    m_state = state;
    m_changed(state);
}
