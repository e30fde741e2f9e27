#include "widgets/host/WidgetTile.h"

#include "widgets/Translations.h"

#include <algorithm>
#include <chrono>

namespace {

// GLib's timers count in milliseconds of an unsigned int; far dates are reached in steps of a day.
constexpr std::chrono::milliseconds longestWait = std::chrono::hours(24);

} // namespace

WidgetTile::WidgetTile(StaticConfiguration configuration, WidgetFamily family, std::function<Look()> look, std::function<void()> remove,
    std::function<void()> shown)
    : m_configuration(std::move(configuration))
    , m_family(family)
    , m_look(std::move(look))
    , m_remove(std::move(remove))
    , m_shown(std::move(shown))
{
    auto size = widgetSize(family);
    m_area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(m_area), int(size.width));
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(m_area), int(size.height));
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(m_area), drawCard, this, nullptr);
    gtk_widget_set_cursor_from_name(m_area, "pointer");

    auto* primary = m_primary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(primary), GDK_BUTTON_PRIMARY);
    g_signal_connect(primary, "released", G_CALLBACK(pressed), this);
    gtk_widget_add_controller(m_area, GTK_EVENT_CONTROLLER(primary));

    auto* secondary = m_secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    g_signal_connect(secondary, "pressed", G_CALLBACK(menuPressed), this);
    gtk_widget_add_controller(m_area, GTK_EVENT_CONTROLLER(secondary));

    m_frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(m_frame);
    gtk_box_append(GTK_BOX(m_frame), m_area);
    gtk_widget_set_halign(m_frame, GTK_ALIGN_START);
    gtk_widget_set_valign(m_frame, GTK_ALIGN_START);

    // The widget's own menu: the way to take it off the board.
    auto language = m_look().systemLanguage;
    m_menu = gtk_popover_new();
    auto* removeButton = m_removeButton = gtk_button_new_with_label(Translations::lookup(language, "Remove Widget").c_str());
    gtk_button_set_has_frame(GTK_BUTTON(removeButton), FALSE);
    g_signal_connect_swapped(removeButton, "clicked", G_CALLBACK(+[](WidgetTile* tile) {
        gtk_popover_popdown(GTK_POPOVER(tile->m_menu));
        tile->m_remove();
    }), this);
    gtk_popover_set_child(GTK_POPOVER(m_menu), removeButton);
    gtk_widget_set_parent(m_menu, m_area);

    auto name = Translations::lookup(language, m_configuration.displayName);
    gtk_widget_set_tooltip_text(m_area, name.c_str());
    reload();
}

WidgetTile::~WidgetTile()
{
    if (m_timer)
        g_source_remove(m_timer);
    gtk_widget_unparent(m_menu);
    // The drawing area may outlive this object inside GTK for a moment; it must not call back into it.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(m_area), nullptr, nullptr, nullptr);
    for (auto* source : {static_cast<gpointer>(m_primary), static_cast<gpointer>(m_secondary), static_cast<gpointer>(m_removeButton)})
        g_signal_handlers_disconnect_by_data(source, this);
    g_object_unref(m_frame);
}

void WidgetTile::reload()
{
    m_configuration.provider.getTimeline(TimelineContext {false, m_family},
        Once<Timeline>([this](Timeline timeline) { m_timeline = std::move(timeline); }));
    show(0);
}

const CardEntry* WidgetTile::currentEntry() const
{
    return m_index < m_timeline.entries.size() ? &m_timeline.entries[m_index] : nullptr;
}

void WidgetTile::show(std::size_t index)
{
    m_index = index;
    redraw();
    schedule();
    m_shown();
}

void WidgetTile::redraw()
{
    if (auto* entry = currentEntry()) {
        auto look = m_look();
        m_renderer = std::make_unique<CardRenderer>(m_configuration.content(*entry, m_family, look.systemLanguage), m_family, look.palette);
    }
    gtk_widget_queue_draw(m_area);
}

void WidgetTile::schedule()
{
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    if (m_index + 1 >= m_timeline.entries.size())
        return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_timeline.entries[m_index + 1].date - WidgetClock::now());
    wait = std::clamp(wait, std::chrono::milliseconds(0), longestWait);
    m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(wait.count()), due, this, nullptr);
}

gboolean WidgetTile::due(gpointer data)
{
    auto* tile = static_cast<WidgetTile*>(data);
    tile->m_timer = 0;
    auto next = tile->m_index + 1;
    if (next < tile->m_timeline.entries.size() && WidgetClock::now() >= tile->m_timeline.entries[next].date)
        tile->show(next);
    else
        tile->schedule();
    return G_SOURCE_REMOVE;
}

void WidgetTile::drawCard(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data)
{
    auto* tile = static_cast<WidgetTile*>(data);
    if (tile->m_renderer)
        tile->m_renderer->draw(cr);
}

bool WidgetTile::click(double x, double y)
{
    if (!m_renderer)
        return false;
    auto link = m_renderer->linkAt(x, y);
    if (!link)
        return false;
    // The desktop hands pelmir-widget links to the app, which maps them to the workspace page.
    g_app_info_launch_default_for_uri_async(link->text().c_str(), nullptr, nullptr, nullptr, nullptr);
    return true;
}

void WidgetTile::pressed(GtkGestureClick*, int, double x, double y, gpointer data)
{
    static_cast<WidgetTile*>(data)->click(x, y);
}

void WidgetTile::menuPressed(GtkGestureClick*, int, double x, double y, gpointer data)
{
    auto* tile = static_cast<WidgetTile*>(data);
    GdkRectangle where {int(x), int(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(tile->m_menu), &where);
    gtk_popover_popup(GTK_POPOVER(tile->m_menu));
}
