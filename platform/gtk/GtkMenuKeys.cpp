/*
 * Keeps the key table as data on the GtkApplication, and a short queue of offered events by which
 * a returned key is recognised.
 */
#include "platform/gtk/GtkMenuKeys.h"

#include <algorithm>

namespace {

constexpr const char* tableKey = "pelmir-menu-keys";

} // namespace

void GtkMenuKeys::destroy(gpointer data)
{
    delete static_cast<GtkMenuKeys*>(data);
}

void GtkMenuKeys::set(GtkApplication* application, std::vector<Key> keys)
{
    auto* table = new GtkMenuKeys;
    table->m_keys = std::move(keys);
    // A second call replaces the table and destroys the old one, so pointers from of() and match()
    // are not valid after it.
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

void GtkMenuKeys::offered(GdkEvent* event)
{
    if (m_offered.size() == maxOffered)
        m_offered.pop_front();
    // The reference keeps the event alive, so no other event can have its address while
    // takeReturned() may still compare against it.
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
