/*
 * Puts a tile's card in a GTK window of its own and lets the user move it. Pointer drags and arrow
 * keys both write m_place, the one record of where the window goes, then use
 * X11DesktopLayer::move() and the moved callback. A drag runs through dragBegin, dragUpdate and
 * dragEnd, which share m_startedAt, m_grabbedAt and m_moving. The signal handlers are static and
 * get the object as their data, so they must be disconnected before it goes.
 */
#include "widgets/host/DesktopWidget.h"

#include "widgets/Translations.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// Movement below this many pixels is a click, not a drag.
constexpr double dragThreshold = 6;

} // namespace

DesktopWidget::DesktopWidget(GtkApplication* application, StaticConfiguration configuration, WidgetFamily family,
    std::function<WidgetTile::Look()> look, std::function<void()> remove, std::function<void()> shown, Point place,
    std::function<void(Point)> moved)
    : m_moved(std::move(moved))
    , m_place(place)
{
    auto language = look().systemLanguage;
    auto title = Translations::lookup(language, configuration.displayName);
    m_tile = std::make_unique<WidgetTile>(std::move(configuration), family, std::move(look), std::move(remove), std::move(shown));

    m_window = GObjectPtr<GtkWindow>::sink(GTK_WINDOW(gtk_window_new()));
    auto* window = m_window.get();
    // The application keeps running as long as a widget is on the desktop.
    gtk_window_set_application(window, application);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_title(window, title.c_str());
    gtk_widget_add_css_class(GTK_WIDGET(window), "pelmir-desktop-widget");
    gtk_window_set_child(window, m_tile->widget());
    gtk_window_set_focus(window, m_tile->card());

    auto* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
    m_connections.emplace_back(drag, g_signal_connect(drag, "drag-begin", G_CALLBACK(dragBegin), this));
    m_connections.emplace_back(drag, g_signal_connect(drag, "drag-update", G_CALLBACK(dragUpdate), this));
    m_connections.emplace_back(drag, g_signal_connect(drag, "drag-end", G_CALLBACK(dragEnd), this));
    gtk_widget_add_controller(m_tile->card(), GTK_EVENT_CONTROLLER(drag));
    auto* keys = gtk_event_controller_key_new();
    m_connections.emplace_back(keys, g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), this));
    gtk_widget_add_controller(m_tile->card(), keys);

    // Realizing gives the window its surface while it is still unmapped, which is when prepare()
    // gets it. The map handler is connected before gtk_window_present(), so the first mapping
    // already goes through settle(), and it reads m_place anew at each mapping.
    gtk_widget_realize(GTK_WIDGET(window));
    X11DesktopLayer::prepare(window, m_place);
    m_connections.emplace_back(window, g_signal_connect_swapped(window, "map", G_CALLBACK(+[](DesktopWidget* widget) {
        X11DesktopLayer::settle(widget->m_window.get(), widget->m_place);
    }), this));
    X11DesktopLayer::MappingHold hold(window);
    gtk_window_present(window);
}

DesktopWidget::~DesktopWidget()
{
    // Tearing down the window emits signals; with the handlers gone first, none of them reaches a
    // half-destroyed object.
    m_connections.clear();
    // The tile goes first: its card is inside the window.
    gtk_window_set_child(m_window.get(), nullptr);
    m_tile.reset();
    // GTK keeps its own reference to a toplevel window, so letting go of m_window alone would not
    // close it.
    gtk_window_destroy(m_window.get());
}

void DesktopWidget::focus()
{
    auto* window = m_window.get();
    // Asked for from the keyboard: the card shows where the focus went.
    gtk_window_set_focus_visible(window, TRUE);
    gtk_widget_grab_focus(m_tile->card());
    X11DesktopLayer::activate(window, 0);
}

gboolean DesktopWidget::keyPressed(GtkEventControllerKey*, guint key, guint, GdkModifierType modifiers, gpointer data)
{
    auto* widget = static_cast<DesktopWidget*>(data);
    if (modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_SHIFT_MASK))
        return FALSE;
    switch (key) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        widget->moveBy(-keyStep, 0);
        return TRUE;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        widget->moveBy(keyStep, 0);
        return TRUE;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        widget->moveBy(0, -keyStep);
        return TRUE;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        widget->moveBy(0, keyStep);
        return TRUE;
    default:
        return FALSE;
    }
}

// Clamps to the box around all monitors. With two screens of 1920 by 1080 side by side and a
// widget 100 wide, x stays within 0 to 3740: from 3735 a step right lands on 3740, and the next
// one changes nothing and tells nobody.
void DesktopWidget::moveBy(int dx, int dy)
{
    // Kept whole on the screens, so a held key cannot push the widget out of reach.
    auto size = widgetSize(m_tile->family());
    // With no monitor listed these stay inverted, and the check below skips the clamp.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    auto* monitors = gdk_display_get_monitors(gtk_widget_get_display(GTK_WIDGET(m_window.get())));
    for (guint index = 0; index < g_list_model_get_n_items(monitors); ++index) {
        auto monitor = GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(monitors, index)));
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor.get(), &area);
        left = std::min(left, area.x);
        top = std::min(top, area.y);
        right = std::max(right, area.x + area.width);
        bottom = std::max(bottom, area.y + area.height);
    }
    Point place {m_place.x + dx, m_place.y + dy};
    if (left < right && top < bottom) {
        // std::clamp needs its upper bound not below the lower; the inner max sees to that, and a
        // widget wider than the screens sits at their left edge.
        place.x = std::clamp(place.x, left, std::max(left, right - int(size.width)));
        place.y = std::clamp(place.y, top, std::max(top, bottom - int(size.height)));
    }
    if (place.x == m_place.x && place.y == m_place.y)
        return;
    m_place = place;
    X11DesktopLayer::move(m_window.get(), m_place);
    m_moved(m_place);
}

// A window at 100, 200 pressed at 10, 20 inside it gives a grab point of 110, 220.
void DesktopWidget::dragBegin(GtkGestureDrag*, double x, double y, gpointer data)
{
    auto* widget = static_cast<DesktopWidget*>(data);
    widget->m_moving = false;
    // Where the button went down, not where the pointer is by the time this runs: a quick hand is ahead.
    auto origin = X11DesktopLayer::origin(widget->m_window.get());
    double inWindowX = x, inWindowY = y;
    if (!origin
        || !gtk_widget_translate_coordinates(widget->m_tile->card(), GTK_WIDGET(widget->m_window.get()), x, y, &inWindowX, &inWindowY))
        return;
    widget->m_startedAt = *origin;
    widget->m_grabbedAt = {origin->x + int(inWindowX), origin->y + int(inWindowY)};
}

void DesktopWidget::dragUpdate(GtkGestureDrag* gesture, double offsetX, double offsetY, gpointer data)
{
    auto* widget = static_cast<DesktopWidget*>(data);
    if (!widget->m_moving) {
        // Either axis is enough: 5, 5 is still a click, 6, 0 a drag. Once m_moving is set the test
        // is skipped, so returning to the start stays a drag.
        if (std::abs(offsetX) < dragThreshold && std::abs(offsetY) < dragThreshold)
            return;
        // A drag, not a click: the card's click must not open its link when the button comes up.
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        widget->m_moving = true;
    }
    // The pointer's place on the screen, not the offset within a window that moves under it.
    auto pointer = X11DesktopLayer::pointer(widget->m_window.get());
    if (!pointer)
        return;
    // With the window from 100, 200 grabbed at 110, 220, a pointer at 150, 210 puts it at 140,
    // 190. Unlike moveBy() this does not clamp.
    widget->m_place = {widget->m_startedAt.x + pointer->x - widget->m_grabbedAt.x,
        widget->m_startedAt.y + pointer->y - widget->m_grabbedAt.y};
    X11DesktopLayer::move(widget->m_window.get(), widget->m_place);
}

// Takes in the last pointer place, then tells moved once for the whole drag; a click never gets
// that far.
void DesktopWidget::dragEnd(GtkGestureDrag* gesture, double offsetX, double offsetY, gpointer data)
{
    auto* widget = static_cast<DesktopWidget*>(data);
    if (!widget->m_moving)
        return;
    dragUpdate(gesture, offsetX, offsetY, data);
    widget->m_moving = false;
    widget->m_moved(widget->m_place);
}
