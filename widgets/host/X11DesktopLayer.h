#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

// Desktop widgets on an X11 session: the window manager is asked, through the EWMH states and hints on the X
// window, to keep the window below the others, on every workspace and out of the task bar and pager, and
// the window is placed by the program itself (GTK 4 places nothing). "Every workspace" is asked for twice, as
// the sticky state and as the desktop 0xFFFFFFFF, since managers such as openbox know only the second.
// Everything is a no-op elsewhere.
// GTK code of the widget host's program (WidgetHost.h), not logic.
namespace X11DesktopLayer {

struct Point {
    int x = 0;
    int y = 0;
};

// True on an X11 display; widgets then live on the desktop rather than in the gallery.
bool available(GdkDisplay*);
// Before the window is mapped (it must be realized): the hints GDK keeps itself and the place to appear at.
void prepare(GtkWindow*, Point place);

// Held around the mapping of a window: GDK writes the window's initial states and removes its desktop in the
// requests that map it, so settle() writes them again as it is mapped. Meanwhile the server serves no one else,
// so the manager reads ours when it takes the window, not GDK's.
class MappingHold {
public:
    explicit MappingHold(GtkWindow*);
    ~MappingHold();
    MappingHold(const MappingHold&) = delete;
    MappingHold& operator=(const MappingHold&) = delete;

private:
    [[maybe_unused]] GdkDisplay* m_display = nullptr;
};

// As it is mapped (within a MappingHold): the states and the desktop as the manager reads them when it takes
// the window, the manager's own way to change them once it has, and the place again for managers that ignored
// it at mapping.
void settle(GtkWindow*, Point place);
void move(GtkWindow*, Point place);
// Gives the window the input focus as a pager does for the window the user picked, which managers grant a
// window kept below the others and out of their own window lists. time is the user's action's, or 0 for GDK's
// latest.
void activate(GtkWindow*, std::uint32_t time);
// Where the window's top-left corner is on the screen.
std::optional<Point> origin(GtkWindow*);
// The pointer on the screen.
std::optional<Point> pointer(GtkWindow*);

} // namespace X11DesktopLayer
