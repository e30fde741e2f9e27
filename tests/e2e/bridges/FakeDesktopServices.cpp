// Stand-ins for two desktop services the app talks to over the session bus, recording every call as a JSON
// line, so a test can see what the app asked of the desktop:
//
//   fake-desktop-services LOG [--session-manager] [--camera-portal RESPONSE] [--notifications]
//
// --session-manager   org.gnome.SessionManager: Inhibit (answers cookies 1, 2, ...), Uninhibit, IsInhibited
// --camera-portal N   org.freedesktop.portal.Desktop with the Camera interface: AccessCamera answers its
//                     request with the Response code N (0 granted, 1 refused by the user, 2 ended otherwise)
// --notifications     org.freedesktop.Notifications: Notify (answers ids 1, 2, ...; a replaced one keeps its id),
//                     CloseNotification; and org.pelmir.Test.Notifications.Click(id), which the desktop's click
//                     on the notification stands for: it emits ActionInvoked(id, "default")
//
// Writes {"event": "ready"} once every name is owned; SIGTERM ends it.

#include <gio/gio.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using json = nlohmann::json;

// GDBus checks an incoming call against this description before the handler runs, so a method
// missing here, or a call with other argument types, is refused by GDBus itself. The types must
// agree with the format strings in sessionManagerCall: Inhibit's s, u, s, u are read there as
// (&su&su).
const char* sessionManagerXml = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/><arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/><arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" name="inhibit_cookie" direction="in"/></method>
    <method name="IsInhibited">
      <arg type="u" name="flags" direction="in"/><arg type="b" name="is_inhibited" direction="out"/>
    </method>
  </interface>
</node>)";

// AccessCamera returns just a handle, an object path. The outcome follows as a Response signal on
// that path, from an interface that needs no description here, because GDBus emits signals without
// a registered object behind them.
const char* portalXml = R"(<node>
  <interface name="org.freedesktop.portal.Camera">
    <method name="AccessCamera">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <property name="IsCameraPresent" type="b" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Two interfaces for one object path. own() registers both with notificationsCall, which is why
// that handler looks at the interface name before it accepts a Click.
const char* notificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/><arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/><arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/><arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/><arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="capabilities" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/><arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/><arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
  </interface>
  <interface name="org.pelmir.Test.Notifications">
    <method name="Click"><arg type="u" name="id" direction="in"/></method>
  </interface>
</node>)";

// Shared by the method handlers, the name callbacks and the camera timer. They all run from the
// one main loop, so nothing is locked. It is reached as a global because the callbacks are plain C
// functions that cannot capture.
struct State {
    FILE* log = nullptr;
    // own() raises the first, the name-acquired callback the second. Those callbacks wait for the
    // main loop, which starts after all options are read, so the numbers cannot meet early: with
    // three services, wanted is 3 before owned becomes 1.
    int namesWanted = 0, namesOwned = 0;
    guint nextCookie = 1;
    std::set<guint> inhibitors; // cookies held, each with its flags below
    // Entries stay here after Uninhibit. IsInhibited walks the cookies in inhibitors, so a
    // leftover entry has no effect.
    std::map<guint, guint> flags;
    int cameraResponse = 0;
    // Starts at 1 because Notify takes a replaces_id of 0 to mean that nothing is replaced.
    guint nextNotification = 1;
    GMainLoop* loop = nullptr;

    // One record becomes one line: dump() without an indent puts no line break in its output and
    // escapes those inside strings. The flush lets a test read the line while this process still
    // runs. dump() throws on text that is not UTF-8, which D-Bus strings always are.
    void write(const json& record)
    {
        auto line = record.dump() + "\n";
        std::fputs(line.c_str(), log);
        std::fflush(log);
    }
};

State state;

void sessionManagerCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (!std::strcmp(method, "Inhibit")) {
        const char *appId, *reason;
        guint toplevel, flags;
        // The & in the format borrows the strings from parameters instead of copying them, so they
        // are not freed here and must be used before the call is over.
        g_variant_get(parameters, "(&su&su)", &appId, &toplevel, &reason, &flags);
        guint cookie = state.nextCookie++;
        state.inhibitors.insert(cookie);
        state.flags[cookie] = flags;
        // Logged before the answer goes out, so once the app has its cookie the line is already in
        // the file.
        state.write({{"call", "Inhibit"}, {"appId", appId}, {"toplevel", toplevel}, {"reason", reason},
            {"flags", flags}, {"cookie", cookie}});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (!std::strcmp(method, "Uninhibit")) {
        guint cookie;
        g_variant_get(parameters, "(u)", &cookie);
        // erase() returns how many cookies it removed. A second Uninhibit with the same cookie, or
        // one never handed out, gives 0 and is logged as known: false, while the caller still gets
        // a normal empty reply.
        bool known = state.inhibitors.erase(cookie) > 0;
        state.write({{"call", "Uninhibit"}, {"cookie", cookie}, {"known", known}});
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (!std::strcmp(method, "IsInhibited")) {
        guint flags;
        g_variant_get(parameters, "(u)", &flags);
        bool inhibited = false;
        // One shared bit with one held cookie is enough. With cookie 1 held for flags 8 and cookie
        // 2 for flags 4, a query for 9 answers true (8 & 9 is 8) and a query for 2 answers false.
        // With no cookies held the answer is false.
        for (auto cookie : state.inhibitors)
            inhibited = inhibited || (state.flags[cookie] & flags);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", inhibited));
    }
}

// What the delayed Response needs once portalCall has returned. It holds its own reference to the
// bus, and the timer callback gives that back and deletes the struct.
struct PendingResponse {
    GDBusConnection* bus;
    std::string handle;
};

void portalCall(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (std::strcmp(method, "AccessCamera")) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    GVariant* options = g_variant_get_child_value(parameters, 0);
    // g_variant_lookup leaves this untouched when the options hold no string handle_token, so "t"
    // is then the last part of the path.
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // Builds the request path the way the portal does, from the caller's unique name without its
    // colon and with dots turned into underscores. Sender ":1.42" with token "abc" gives
    // ".../request/1_42/abc", so a client can work out the path and subscribe before it calls.
    std::string name = sender + 1;
    for (auto& c : name) {
        if (c == '.')
            c = '_';
    }
    std::string handle = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    // The token is borrowed from the options, so they are released after the handle has copied it.
    g_variant_unref(options);
    state.write({{"call", "AccessCamera"}, {"handle", handle}, {"response", state.cameraResponse}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    // The answer comes later, as the user's would.
    auto* pending = new PendingResponse {G_DBUS_CONNECTION(g_object_ref(bus)), handle};
    // The handle was returned above and the signal follows 50 ms later, which gives the caller
    // time to take in the handle first.
    g_timeout_add(50, [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingResponse*>(data);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        // g_variant_new takes over the contents of the builder, so the empty results dictionary
        // needs no clearing. A null destination sends the signal to all subscribers of the path.
        g_dbus_connection_emit_signal(pending->bus, nullptr, pending->handle.c_str(), "org.freedesktop.portal.Request",
            "Response", g_variant_new("(ua{sv})", guint(state.cameraResponse), &results), nullptr);
        g_object_unref(pending->bus);
        delete pending;
        return G_SOURCE_REMOVE;
    }, pending);
}

void notificationsCall(GDBusConnection* bus, const char*, const char* path, const char* interface, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    // Signals go out under this interface even when the call that caused them came in on the test
    // interface.
    constexpr const char* fdo = "org.freedesktop.Notifications";
    if (!std::strcmp(method, "Notify")) {
        const char *appName, *icon, *summary, *body;
        guint replaces;
        gint timeout;
        GVariant *actions, *hints;
        // The strings are borrowed from parameters, while the two @ values come with references of
        // their own that are dropped below.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &appName, &replaces, &icon, &summary, &body, &actions, &hints,
            &timeout);
        // A replacement keeps the id it names and leaves the counter alone. Notify with 0 gives 1,
        // then with 1 gives 1 again, then with 0 gives 2. The named id is not checked against
        // those handed out.
        guint id = replaces ? replaces : state.nextNotification++;
        json actionList = json::array(), hintList = json::object();
        for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
            const char* action = nullptr;
            g_variant_get_child(actions, i, "&s", &action);
            actionList.push_back(action);
        }
        GVariantIter iter;
        const char* key;
        GVariant* value;
        g_variant_iter_init(&iter, hints);
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            // String hints are logged with their text, others with just their D-Bus type: a byte
            // shows up as "y", a boolean as "b". A test can thus tell that such a hint was sent,
            // but not its value.
            hintList[key] = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? json(g_variant_get_string(value, nullptr))
                                                                             : json(g_variant_get_type_string(value));
            g_variant_unref(value);
        }
        g_variant_unref(actions);
        g_variant_unref(hints);
        state.write({{"call", "Notify"}, {"appName", appName}, {"replacesId", replaces}, {"icon", icon},
            {"summary", summary}, {"body", body}, {"actions", actionList}, {"hints", hintList}, {"id", id}});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (!std::strcmp(method, "CloseNotification")) {
        guint id;
        g_variant_get(parameters, "(u)", &id);
        state.write({{"call", "CloseNotification"}, {"id", id}});
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Sent after the reply and for whatever id was asked, since no list of open notifications
        // is kept.
        g_dbus_connection_emit_signal(bus, nullptr, path, fdo, "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    } else if (!std::strcmp(method, "GetCapabilities")) {
        const char* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (!std::strcmp(method, "GetServerInformation")) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "pelmir", "1", "1.2"));
    } else if (!std::strcmp(interface, "org.pelmir.Test.Notifications") && !std::strcmp(method, "Click")) {
        guint id;
        g_variant_get(parameters, "(u)", &id);
        state.write({{"event", "clicked"}, {"id", id}});
        // The signal leaves before the reply to Click on the same connection, so a test that has
        // its reply knows the click was already sent.
        g_dbus_connection_emit_signal(bus, nullptr, path, fdo, "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// GDBus asks for declared, readable properties only, so what is left after version is
// IsCameraPresent: a camera is always reported.
GVariant* portalProperty(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer)
{
    if (!std::strcmp(property, "version"))
        return g_variant_new_uint32(1);
    return g_variant_new_boolean(TRUE);
}

// Serves the described interfaces at the path and then asks for the name. The objects come first
// so that nobody who sees the name appear can call into an empty path. Failure ends the process
// with code 2, so a test does not wait for a service that will not come.
void own(GDBusConnection* bus, const char* name, const char* xml, const char* path, GDBusInterfaceVTable* vtable)
{
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    if (!node) {
        std::fprintf(stderr, "cannot serve %s: %s\n", name, error ? error->message : "?");
        std::exit(2);
    }
    for (auto** interface = node->interfaces; *interface; ++interface) {
        if (!g_dbus_connection_register_object(bus, path, *interface, vtable, nullptr, nullptr, &error)) {
            std::fprintf(stderr, "cannot serve %s: %s\n", name, error ? error->message : "?");
            std::exit(2);
        }
    }
    // The registrations hold their own references to the interface descriptions, so the parsed
    // node can go.
    g_dbus_node_info_unref(node);
    ++state.namesWanted;
    g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char* name, gpointer) {
            state.write({{"event", "owned"}, {"name", name}});
            // Names may be acquired in any order; the one that completes the count writes the
            // ready line, after its own owned line.
            if (++state.namesOwned == state.namesWanted)
                state.write({{"event", "ready"}});
        },
        [](GDBusConnection*, const char* name, gpointer) {
            // GDBus also calls this when the name could not be had in the first place, for
            // instance because a real desktop service already owns it on this bus.
            std::fprintf(stderr, "lost the name %s\n", name);
            std::exit(2);
        },
        nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LOG [--session-manager] [--camera-portal RESPONSE] [--notifications]\n", argv[0]);
        return 2;
    }
    // Opened for appending, so lines from an earlier run with the same path stay in front of the
    // new ones.
    state.log = std::fopen(argv[1], "a");
    if (!state.log)
        return 2;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 2;
    }
    static GDBusInterfaceVTable sessionManager {sessionManagerCall, nullptr, nullptr, {}};
    // The portal alone gets a property getter, as its description is the only one that declares
    // properties.
    static GDBusInterfaceVTable portal {portalCall, portalProperty, nullptr, {}};
    static GDBusInterfaceVTable notifications {notificationsCall, nullptr, nullptr, {}};
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--session-manager") {
            own(bus, "org.gnome.SessionManager", sessionManagerXml, "/org/gnome/SessionManager", &sessionManager);
        } else if (option == "--camera-portal" && i + 1 < argc) {
            // Consumes the following argument too. When the option comes last with no code after
            // it, the condition fails and it ends up in the unknown option branch.
            state.cameraResponse = std::atoi(argv[++i]);
            own(bus, "org.freedesktop.portal.Desktop", portalXml, "/org/freedesktop/portal/desktop", &portal);
        } else if (option == "--notifications") {
            own(bus, "org.freedesktop.Notifications", notificationsXml, "/org/freedesktop/Notifications", &notifications);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    state.loop = g_main_loop_new(nullptr, FALSE);
    // GLib delivers the signal through the main loop, not inside a signal handler, so quitting the
    // loop is allowed here and the log is closed in the normal way below.
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
        g_main_loop_quit(state.loop);
        return G_SOURCE_REMOVE;
    }, nullptr);
    g_main_loop_run(state.loop);
    g_main_loop_unref(state.loop);
    g_object_unref(bus);
    std::fclose(state.log);
    return 0;
}
