/*
 * Builds the application's table of menu keys and mouse buttons, and keeps the key events that
 * wait for an answer from the page. A window looks an event up with match and records it with
 * offered. Later either takeReturned, by the event itself, or takeReported, by surface and key
 * name, removes it. The waiting queue is shared by the application's windows.
 */
#include "platform/gtk/windows/GtkMenuKeys.h"

#include "platform/gtk/protocol/PageKeyProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* tableKey = "pelmir-menu-keys";

// The desktop's keys and buttons for menu items, by the item's action. The keypad's arrows count as arrows; the
// page's report names either by the DOM's name for the arrow.
struct DesktopInput {
    const char* action;
    const char* keys;
    const char* reportedAs;
    guint button;
};
constexpr DesktopInput desktopInputs[] = {
    {"win.goBackInWorkspace", "<Alt>Left|<Alt>KP_Left", "ArrowLeft", 8},
    {"win.goForwardInWorkspace", "<Alt>Right|<Alt>KP_Right", "ArrowRight", 9},
};

} // namespace

void GtkMenuKeys::destroy(gpointer data)
{
    delete static_cast<GtkMenuKeys*>(data);
}

void GtkMenuKeys::set(GtkApplication* application, std::vector<Key> keys)
{
    auto* table = new GtkMenuKeys;
    for (auto& input : desktopInputs) {
        if (std::ranges::none_of(keys, [&](const Key& key) { return key.action == input.action; }))
            continue;
        // Added behind the menu's own keys, so match prefers a menu key when both fit the same
        // event.
        keys.push_back({GObjectPtr<GtkShortcutTrigger>::adopt(gtk_shortcut_trigger_parse_string(input.keys)),
            input.action, input.reportedAs});
        table->m_buttons.emplace_back(input.button, input.action);
    }
    table->m_keys = std::move(keys);
    // Setting a new table deletes the previous one with its waiting events, so pointers got from
    // of or match must not be kept across a menu change.
    g_object_set_data_full(G_OBJECT(application), tableKey, table, destroy);
}

GtkMenuKeys* GtkMenuKeys::of(GtkApplication* application)
{
    return application ? static_cast<GtkMenuKeys*>(g_object_get_data(G_OBJECT(application), tableKey)) : nullptr;
}

const GtkMenuKeys::Key* GtkMenuKeys::match(GdkEvent* event) const
{
    for (auto& key : m_keys) {
        if (gtk_shortcut_trigger_trigger(key.trigger.get(), event, FALSE) == GDK_KEY_MATCH_EXACT)
            return &key;
    }
    return nullptr;
}

const std::string* GtkMenuKeys::actionForButton(guint button) const
{
    auto found = std::ranges::find(m_buttons, button, &std::pair<guint, std::string>::first);
    return found == m_buttons.end() ? nullptr : &found->second;
}

void GtkMenuKeys::offered(GdkEvent* event)
{
    if (m_offered.size() == maxOffered)
        m_offered.pop_front();
    // The reference keeps the event's address from being reused while it waits, which the pointer
    // comparison in takeReturned relies on.
    m_offered.emplace_back(gdk_event_ref(event));
}

bool GtkMenuKeys::takeReturned(GdkEvent* event)
{
    // The engine hands back the very event it was given.
    auto found = std::ranges::find(m_offered, event, [](auto& offered) { return offered.get(); });
    if (found == m_offered.end())
        return false;
    m_offered.erase(found);
    return true;
}

std::optional<GtkMenuKeys::Report> GtkMenuKeys::report(WebKitUserMessage* message)
{
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!name || std::strcmp(name, PageKeyProtocol::reportName) || !parameters
        || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(PageKeyProtocol::reportType)))
        return std::nullopt;
    const char* key = nullptr;
    gboolean leftAlone = FALSE;
    // "&s" borrows the string from the message, so Report copies it. The boolean is written as a
    // gboolean, which is wider than bool.
    g_variant_get(parameters, "(&sb)", &key, &leftAlone);
    return Report {key, bool(leftAlone)};
}

std::optional<std::string> GtkMenuKeys::takeReported(GdkSurface* surface, std::string_view key)
{
    for (auto it = m_offered.begin(); it != m_offered.end(); ++it) {
        // Another window may have the same key waiting; the surface tells them apart.
        if (gdk_event_get_surface(it->get()) != surface)
            continue;
        auto* matched = match(it->get());
        // Alt+KP_Left matches the entry reported as "ArrowLeft", so that report yields
        // "win.goBackInWorkspace". Entries with no reported name are left for takeReturned.
        if (!matched || matched->reportedAs.empty() || matched->reportedAs != key)
            continue;
        std::string action = matched->action;
        m_offered.erase(it);
        return action;
    }
    return std::nullopt;
}
