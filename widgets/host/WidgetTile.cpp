#include "widgets/host/WidgetTile.h"

#include "widgets/Translations.h"
#include "widgets/host/CardAccessibility.h"

#include <algorithm>
#include <chrono>

namespace {

// GLib's timers count in milliseconds of an unsigned int; far dates are reached in steps of a day.
constexpr std::chrono::milliseconds longestWait = std::chrono::hours(24);

} // namespace

WidgetTile::WidgetTile(StaticConfiguration configuration, WidgetFamily family, std::function<Look()> look, std::function<void()> remove,
    std::function<void()> shown, std::function<void()> showOnDesktop)
    : m_configuration(std::move(configuration))
    , m_family(family)
    , m_look(std::move(look))
    , m_remove(std::move(remove))
    , m_shown(std::move(shown))
    , m_showOnDesktop(std::move(showOnDesktop))
{
    auto size = widgetSize(family);
    // A screen reader presents the card as the button it is: it opens a page.
    m_area = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr));
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(m_area), int(size.width));
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(m_area), int(size.height));
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(m_area), drawCard, this, nullptr);
    gtk_widget_set_cursor_from_name(m_area, "pointer");
    // Reached with Tab like any control, and drawn with a focus ring when the keyboard put it there.
    gtk_widget_set_focusable(m_area, TRUE);
    gtk_widget_set_focus_on_click(m_area, TRUE);
    gtk_widget_add_css_class(m_area, "pelmir-widget-card");
    auto* keys = gtk_event_controller_key_new();
    m_connections.emplace_back(keys, g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), this));
    gtk_widget_add_controller(m_area, keys);

    auto* primary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(primary), GDK_BUTTON_PRIMARY);
    m_connections.emplace_back(primary, g_signal_connect(primary, "released", G_CALLBACK(pressed), this));
    gtk_widget_add_controller(m_area, GTK_EVENT_CONTROLLER(primary));

    auto* secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    m_connections.emplace_back(secondary, g_signal_connect(secondary, "pressed", G_CALLBACK(menuPressed), this));
    gtk_widget_add_controller(m_area, GTK_EVENT_CONTROLLER(secondary));

    m_frame = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    auto* frame = m_frame.get();
    gtk_box_append(GTK_BOX(frame), m_area);
    gtk_widget_set_halign(frame, GTK_ALIGN_START);
    gtk_widget_set_valign(frame, GTK_ALIGN_START);

    // The widget's own menu: the way to take it off the board and, from the gallery, to the widget on the desktop,
    // which the window switcher leaves out.
    auto language = m_look().systemLanguage;
    m_menu = gtk_popover_new();
    auto* items = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto item = [&](const char* label, void (*chosen)(WidgetTile*)) {
        auto* button = gtk_button_new_with_label(Translations::lookup(language, label).c_str());
        gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
        m_connections.emplace_back(button, g_signal_connect_swapped(button, "clicked", G_CALLBACK(chosen), this));
        gtk_box_append(GTK_BOX(items), button);
    };
    if (m_showOnDesktop) {
        item("Show on Desktop", +[](WidgetTile* tile) {
            gtk_popover_popdown(GTK_POPOVER(tile->m_menu));
            tile->m_showOnDesktop();
        });
    }
    item("Remove Widget", +[](WidgetTile* tile) {
        gtk_popover_popdown(GTK_POPOVER(tile->m_menu));
        tile->m_remove();
    });
    gtk_popover_set_child(GTK_POPOVER(m_menu), items);
    gtk_widget_set_parent(m_menu, m_area);

    auto name = Translations::lookup(language, m_configuration.displayName);
    gtk_widget_set_tooltip_text(m_area, name.c_str());
    reload();
}

// m_frame is released only after this body, so m_area and m_menu are still valid throughout it.
WidgetTile::~WidgetTile()
{
    if (m_timer)
        g_source_remove(m_timer);
    // The drawing area may outlive this object inside GTK for a moment; it must not call back into it.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(m_area), nullptr, nullptr, nullptr);
    m_connections.clear();
    // Last: the menu holds the only reference to its button.
    gtk_widget_unparent(m_menu);
}

void WidgetTile::reload()
{
    // The callback writes into this local by reference, so the provider has to answer before
    // getTimeline returns. Without an answer the timeline stays empty and no entry is current.
    Timeline made;
    m_configuration.provider.getTimeline(TimelineContext {false, m_family},
        Once<Timeline>([&](Timeline timeline) { made = std::move(timeline); }));
    m_schedule.replace(std::move(made), WidgetClock::now());
    shown();
}

void WidgetTile::recheck()
{
    // Even with the same entry on show the timer is set again, because the time left may have
    // changed with the clock.
    if (m_schedule.catchUp(WidgetClock::now()))
        shown();
    else
        schedule();
}

const CardEntry* WidgetTile::currentEntry() const { return m_schedule.current(); }

void WidgetTile::shown()
{
    redraw();
    schedule();
    m_shown();
}

void WidgetTile::redraw()
{
    if (auto* entry = currentEntry()) {
        auto look = m_look();
        auto content = m_configuration.content(*entry, m_family, look.systemLanguage);
        m_link = content.widgetURL;
        auto spoken = CardAccessibility::of(content);
        if (spoken.name.empty())
            spoken.name = Translations::lookup(look.systemLanguage, m_configuration.displayName);
        gtk_accessible_update_property(GTK_ACCESSIBLE(m_area), GTK_ACCESSIBLE_PROPERTY_LABEL, spoken.name.c_str(),
            GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, spoken.description.c_str(), -1);
        m_renderer = std::make_unique<CardRenderer>(std::move(content), m_family, look.palette,
            look.roundedCorners ? CardRenderer::Corners::rounded : CardRenderer::Corners::square);
        // The focus ring follows the card's corners.
        if (look.roundedCorners)
            gtk_widget_remove_css_class(m_area, "square");
        else
            gtk_widget_add_css_class(m_area, "square");
    }
    gtk_widget_queue_draw(m_area);
}

void WidgetTile::schedule()
{
    // At most one timer is pending, however often this is called.
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    auto wait = m_schedule.wait(WidgetClock::now());
    if (!wait)
        return;
    // The timer only measures time awake; the host asks again after a suspend or a clock change.
    auto step = std::min(*wait, longestWait);
    // For an entry three days off this fires after 24 hours, recheck() finds nothing new, and the
    // next timer is set with 48 hours left.
    m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(step.count()), due, this, nullptr);
}

gboolean WidgetTile::due(gpointer data)
{
    auto* tile = static_cast<WidgetTile*>(data);
    // Cleared before recheck(), which may store the id of a new timer here; clearing it afterwards
    // would lose that id.
    tile->m_timer = 0;
    tile->recheck();
    return G_SOURCE_REMOVE;
}

void WidgetTile::drawCard(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data)
{
    auto* tile = static_cast<WidgetTile*>(data);
    if (tile->m_renderer)
        tile->m_renderer->draw(cr);
}

namespace {

// The launch runs in the background and its error is dropped, so true from click() or open() means
// that a launch was requested, not that it succeeded.
void openLink(const Url& link)
{
    // The desktop hands pelmir-widget links to the app, which maps them to the workspace page.
    g_app_info_launch_default_for_uri_async(link.text().c_str(), nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
        g_app_info_launch_default_for_uri_finish(result, nullptr);
    }, nullptr);
}

} // namespace

bool WidgetTile::click(double x, double y)
{
    if (!m_renderer)
        return false;
    auto link = m_renderer->linkAt(x, y);
    if (!link)
        return false;
    openLink(*link);
    return true;
}

bool WidgetTile::open()
{
    if (!m_link)
        return false;
    openLink(*m_link);
    return true;
}

gboolean WidgetTile::keyPressed(GtkEventControllerKey*, guint key, guint, GdkModifierType modifiers, gpointer data)
{
    auto* tile = static_cast<WidgetTile*>(data);
    if (modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))
        return FALSE;
    switch (key) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return tile->open();
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
        // The same as the menu's Remove Widget, which asks nothing either.
        tile->m_remove();
        return TRUE;
    case GDK_KEY_F10:
        if (!(modifiers & GDK_SHIFT_MASK))
            return FALSE;
        [[fallthrough]];
    case GDK_KEY_Menu:
        tile->popUpMenu(tile->widthOfCard() / 2, tile->heightOfCard() / 2);
        return TRUE;
    default:
        return FALSE;
    }
}

void WidgetTile::pressed(GtkGestureClick*, int, double x, double y, gpointer data)
{
    static_cast<WidgetTile*>(data)->click(x, y);
}

void WidgetTile::menuPressed(GtkGestureClick*, int, double x, double y, gpointer data)
{
    static_cast<WidgetTile*>(data)->popUpMenu(x, y);
}

void WidgetTile::popUpMenu(double x, double y)
{
    // The point is relative to m_area, which is both the popover's parent and the widget the click
    // gestures sit on.
    GdkRectangle where {int(x), int(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(m_menu), &where);
    gtk_popover_popup(GTK_POPOVER(m_menu));
}

double WidgetTile::widthOfCard() const { return widgetSize(m_family).width; }
double WidgetTile::heightOfCard() const { return widgetSize(m_family).height; }
