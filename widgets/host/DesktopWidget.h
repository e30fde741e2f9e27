#pragma once

#include "platform/gtk/glib/GObjectPtr.h"
#include "widgets/host/WidgetTile.h"
#include "widgets/host/X11DesktopLayer.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

// One placed widget as a small window of its own on the desktop layer: undecorated, showing its card (square
// and opaque when its look says nothing shows through the corners), moved by dragging its body or, once it has
// the focus, with the arrow keys. Closing it is the host's business: it goes when the widget is removed.
// GTK code of the widget host's program (WidgetHost.h), not logic.
class DesktopWidget {
public:
    using Point = X11DesktopLayer::Point;

    // moved is told where the user dropped the widget after dragging it.
    DesktopWidget(GtkApplication*, StaticConfiguration, WidgetFamily, std::function<WidgetTile::Look()> look,
        std::function<void()> remove, std::function<void()> shown, Point place, std::function<void(Point)> moved);
    ~DesktopWidget();
    DesktopWidget(const DesktopWidget&) = delete;
    DesktopWidget& operator=(const DesktopWidget&) = delete;

    WidgetTile& tile() { return *m_tile; }
    Point place() const { return m_place; }
    // Brings the widget's window the focus, on its card, as the user asked for from the gallery.
    void focus();

    // How far one press of an arrow key moves the widget, in pixels.
    static constexpr int keyStep = 10;

private:
    static gboolean keyPressed(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer);
    void moveBy(int dx, int dy);
    static void dragBegin(GtkGestureDrag*, double, double, gpointer);
    static void dragUpdate(GtkGestureDrag*, double, double, gpointer);
    static void dragEnd(GtkGestureDrag*, double, double, gpointer);

    std::unique_ptr<WidgetTile> m_tile;
    GObjectPtr<GtkWindow> m_window;
    std::function<void(Point)> m_moved;
    Point m_place;
    Point m_grabbedAt; // the pointer on the screen when the drag began
    Point m_startedAt; // the window then
    bool m_moving = false;
    std::vector<SignalConnection> m_connections;
};
