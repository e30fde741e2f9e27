#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gio.h>

#include <functional>
#include <string>

// Our GNOME Shell extension as the Shell reports it: whether a Shell is on the session bus, whether it knows the
// extension and in which state, followed as that changes (the Shell's ExtensionStateChanged, the Shell leaving or
// coming back); and the one way to turn it on, the Shell's own EnableExtension.
// GTK code of the widget host's program (WidgetHost.h), not logic.
class GnomeShellExtension {
public:
    static constexpr const char* uuid = PELMIR_SHELL_EXTENSION_UUID;

    enum class State {
        noShell,      // not a GNOME session, or its Shell is not running
        notInstalled, // the Shell does not know the extension
        off,          // installed and may be turned on
        on,           // the extension runs: it shows the desktop widgets
        unavailable,  // failed, made for another Shell, or the user cannot change it (extensions locked)
    };

    // Without a bus there is no Shell. The first answer is awaited here (the Shell answers at once), so a host started at login knows at start
    // whether the Shell shows its widgets; changes are told to changed.
    GnomeShellExtension(GDBusConnection*, std::function<void(State)> changed);
    ~GnomeShellExtension();
    GnomeShellExtension(const GnomeShellExtension&) = delete;
    GnomeShellExtension& operator=(const GnomeShellExtension&) = delete;

    State state() const { return m_state; }
    // The unique bus name of the running Shell, empty without one.
    const std::string& shell() const { return m_shell; }
    // Asks the Shell to turn the extension on; the state follows when the Shell reports it.
    void enable();

    // What the Shell's extension record (GetExtensionInfo, ExtensionStateChanged) says.
    static State stateOf(GVariant* info);

private:
    static void appeared(GDBusConnection*, const char*, const char* owner, gpointer);
    static void vanished(GDBusConnection*, const char*, gpointer);
    static void stateChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer);
    static void answered(GObject*, GAsyncResult*, gpointer);
    void ask();
    void set(State);

    GObjectPtr<GDBusConnection> m_bus;
    std::function<void(State)> m_changed;
    GObjectPtr<GCancellable> m_cancellable;
    State m_state = State::noShell;
    std::string m_shell;
    guint m_watch = 0;
    guint m_subscription = 0;
};
