#pragma once

#include <gtk/gtk.h>

#include <optional>

// Desktop widgets on an X11 session: the window manager is asked, through the EWMH states and hints on the X
// window, to keep the window below the others, on every workspace and out of the task bar and pager, and
// the window is placed by the program itself (GTK 4 places nothing). Everything is a no-op elsewhere.
// GTK code of the widget host's program (WidgetHost.h), not logic.
namespace X11DesktopLayer {

struct Point {
    int x = 0;
    int y = 0;
};

// True on an X11 display; widgets then live on the desktop rather than in the gallery.
bool available(GdkDisplay*);
// Before the window is mapped (it must be realized): the states, the desktop and the place to appear at.
void prepare(GtkWindow*, Point place);
// Once mapped: the window manager's own way to take the states, and the place again for managers that
// ignored it at mapping.
void settle(GtkWindow*, Point place);
void move(GtkWindow*, Point place);
// Where the window's top-left corner is on the screen.
std::optional<Point> origin(GtkWindow*);
// The pointer on the screen.
std::optional<Point> pointer(GtkWindow*);

} // namespace X11DesktopLayer
