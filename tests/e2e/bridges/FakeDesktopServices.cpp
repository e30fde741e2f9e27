// Stand-ins for two desktop services the app talks to over the session bus, recording every call as a JSON
// line, so a test can see what the app asked of the desktop:
//
//   fake-desktop-services LOG [--session-manager] [--camera-portal RESPONSE]
//
// --session-manager   org.gnome.SessionManager: Inhibit (answers cookies 1, 2, ...), Uninhibit, IsInhibited
// --camera-portal N   org.freedesktop.portal.Desktop with the Camera interface: AccessCamera answers its
//                     request with the Response code N (0 granted, 1 refused by the user, 2 ended otherwise)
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

const char* portalXml = R"(<node>
  <interface name="org.freedesktop.portal.Camera">
    <method name="AccessCamera">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <property name="IsCameraPresent" type="b" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

struct State {
    FILE* log = nullptr;
    int namesWanted = 0, namesOwned = 0;
    guint nextCookie = 1;
    std::set<guint> inhibitors; // cookies held, each with its flags below
    std::map<guint, guint> flags;
    int cameraResponse = 0;
    GMainLoop* loop = nullptr;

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
        g_variant_get(parameters, "(&su&su)", &appId, &toplevel, &reason, &flags);
        guint cookie = state.nextCookie++;
        state.inhibitors.insert(cookie);
        state.flags[cookie] = flags;
        state.write({{"call", "Inhibit"}, {"appId", appId}, {"toplevel", toplevel}, {"reason", reason},
            {"flags", flags}, {"cookie", cookie}});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (!std::strcmp(method, "Uninhibit")) {
        guint cookie;
        g_variant_get(parameters, "(u)", &cookie);
        bool known = state.inhibitors.erase(cookie) > 0;
        state.write({{"call", "Uninhibit"}, {"cookie", cookie}, {"known", known}});
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (!std::strcmp(method, "IsInhibited")) {
        guint flags;
        g_variant_get(parameters, "(u)", &flags);
        bool inhibited = false;
        for (auto cookie : state.inhibitors)
            inhibited = inhibited || (state.flags[cookie] & flags);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", inhibited));
    }
}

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
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string name = sender + 1;
    for (auto& c : name) {
        if (c == '.')
            c = '_';
    }
    std::string handle = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    g_variant_unref(options);
    state.write({{"call", "AccessCamera"}, {"handle", handle}, {"response", state.cameraResponse}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    // The answer comes later, as the user's would.
    auto* pending = new PendingResponse {G_DBUS_CONNECTION(g_object_ref(bus)), handle};
    g_timeout_add(50, [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingResponse*>(data);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_dbus_connection_emit_signal(pending->bus, nullptr, pending->handle.c_str(), "org.freedesktop.portal.Request",
            "Response", g_variant_new("(ua{sv})", guint(state.cameraResponse), &results), nullptr);
        g_object_unref(pending->bus);
        delete pending;
        return G_SOURCE_REMOVE;
    }, pending);
}

GVariant* portalProperty(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer)
{
    if (!std::strcmp(property, "version"))
        return g_variant_new_uint32(1);
    return g_variant_new_boolean(TRUE);
}

void own(GDBusConnection* bus, const char* name, const char* xml, const char* path, GDBusInterfaceVTable* vtable)
{
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    if (!node || !g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "cannot serve %s: %s\n", name, error ? error->message : "?");
        std::exit(2);
    }
    g_dbus_node_info_unref(node);
    ++state.namesWanted;
    g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char* name, gpointer) {
            state.write({{"event", "owned"}, {"name", name}});
            if (++state.namesOwned == state.namesWanted)
                state.write({{"event", "ready"}});
        },
        [](GDBusConnection*, const char* name, gpointer) {
            std::fprintf(stderr, "lost the name %s\n", name);
            std::exit(2);
        },
        nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LOG [--session-manager] [--camera-portal RESPONSE]\n", argv[0]);
        return 2;
    }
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
    static GDBusInterfaceVTable portal {portalCall, portalProperty, nullptr, {}};
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--session-manager") {
            own(bus, "org.gnome.SessionManager", sessionManagerXml, "/org/gnome/SessionManager", &sessionManager);
        } else if (option == "--camera-portal" && i + 1 < argc) {
            state.cameraResponse = std::atoi(argv[++i]);
            own(bus, "org.freedesktop.portal.Desktop", portalXml, "/org/freedesktop/portal/desktop", &portal);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    state.loop = g_main_loop_new(nullptr, FALSE);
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
