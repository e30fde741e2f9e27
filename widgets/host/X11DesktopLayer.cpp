/*
 * Places windows with Xlib calls on the X window behind a GtkWindow, and talks to the window
 * manager through properties and client messages. The free functions given a window look its X
 * window up afresh and do nothing, or return nothing, without one. The order around mapping
 * matters: prepare() on the realized window, then a MappingHold, then settle() while it is held.
 * Functions that send changes end with a flush, since Xlib would otherwise keep the requests in
 * its buffer.
 */
#include "widgets/host/X11DesktopLayer.h"

#if PELMIR_WIDGETS_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

#include <array>
#include <memory>
#include <vector>
#endif

namespace X11DesktopLayer {

#if PELMIR_WIDGETS_X11
namespace {

// The GDK display is kept beside Xlib's because GDK's atom lookup takes its own type.
struct XWindowOf {
    GdkDisplay* gdk = nullptr;
    Display* display = nullptr;
    Window window = 0;
    Atom atom(const char* name) const { return gdk_x11_get_xatom_by_name_for_display(gdk, name); }
};

// Empty before the window is realized, when it has no surface yet, and on other backends. The type
// checks must come before the X11 accessors, which are valid only for X11 objects.
std::optional<XWindowOf> xWindow(GtkWindow* window)
{
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!GDK_IS_X11_DISPLAY(display) || !surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    return XWindowOf {display, gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface)};
}

// writeStates() puts all four into one property; settle() requests them in pairs, because one
// state message carries at most two.
constexpr const char* desktopStates[] = {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER"};

// EWMH's desktop number for "all desktops".
constexpr long everyDesktop = 0xFFFFFFFF;

// EWMH's source indications in client messages.
constexpr long fromApplication = 1;
// Sent only by activate(); the other requests name an application as their source.
constexpr long fromPager = 2;

void writeStates(const XWindowOf& x)
{
    std::vector<Atom> states;
    for (auto* name : desktopStates)
        states.push_back(x.atom(name));
    // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, so the atoms
    // can be passed as they are. Replacing drops whatever states stood there before.
    XChangeProperty(x.display, x.window, x.atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
    XChangeProperty(x.display, x.window, x.atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&everyDesktop), 1);
}

// A window manager is running when the root names a check window (EWMH).
bool managed(const XWindowOf& x)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for a single item. A missing property still returns Success, but with type None and a
    // count of 0, which is why the result tests all three.
    auto status = XGetWindowProperty(x.display, DefaultRootWindow(x.display), x.atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
        XA_WINDOW, &type, &format, &count, &after, &data);
    std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, XFree);
    return status == Success && type == XA_WINDOW && count == 1;
}

// A request to the manager about this window: a client message to the root (EWMH).
void askManager(const XWindowOf& x, const char* message, std::array<long, 4> data)
{
    // Zeroed first: the message has five data slots and callers fill four, so the last one goes
    // out as 0.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = x.window;
    event.xclient.message_type = x.atom(message);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i)
        event.xclient.data.l[i] = data[i];
    // With the redirect mask the event reaches the client that manages the root's children, the
    // window manager.
    XSendEvent(x.display, DefaultRootWindow(x.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void askForStates(const XWindowOf& x, const char* first, const char* second)
{
    constexpr long add = 1;
    askManager(x, "_NET_WM_STATE", {add, long(x.atom(first)), long(x.atom(second)), fromApplication});
}

void writePlace(const XWindowOf& x, Point place)
{
    // The user chose this place: managers that honour the hint keep it at mapping.
    XSizeHints hints {};
    long supplied = 0;
    // The present hints are read first and only the position is changed, so size limits already
    // written there survive.
    XGetWMNormalHints(x.display, x.window, &hints, &supplied);
    hints.flags |= USPosition | PPosition;
    hints.x = place.x;
    hints.y = place.y;
    XSetWMNormalHints(x.display, x.window, &hints);
    XMoveWindow(x.display, x.window, place.x, place.y);
}

} // namespace

bool available(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

void prepare(GtkWindow* window, Point place)
{
    auto x = xWindow(window);
    if (!x)
        return;
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // GDK writes the window's initial states itself when it maps it; these two it knows of.
    gdk_x11_surface_set_skip_taskbar_hint(surface, TRUE);
    gdk_x11_surface_set_skip_pager_hint(surface, TRUE);
    writePlace(*x, place);
    XFlush(x->display);
}

void settle(GtkWindow* window, Point place)
{
    auto x = xWindow(window);
    if (!x)
        return;
    // Right behind GDK's own, in the server's hold: what a manager reads as it takes the window. The requests
    // below then make them the manager's own.
    writeStates(*x);
    if (managed(*x)) {
        // A managed window's states belong to the manager, which takes changes as requests.
        askForStates(*x, "_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY");
        askForStates(*x, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
        // The source stands second in this message, right after the desktop number, but fourth in
        // the state requests above.
        askManager(*x, "_NET_WM_DESKTOP", {everyDesktop, fromApplication, 0, 0});
    }
    XMoveWindow(x->display, x->window, place.x, place.y);
    XFlush(x->display);
}

void activate(GtkWindow* window, std::uint32_t time)
{
    auto x = xWindow(window);
    if (!x)
        return;
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    // Focus requests are ordered by time, and a manager may refuse one without a real timestamp.
    if (!time)
        time = gdk_x11_display_get_user_time(display);
    if (managed(*x)) {
        // The third value is the requester's own active window; 0 says there is none.
        askManager(*x, "_NET_ACTIVE_WINDOW", {fromPager, long(time), 0, 0});
    } else {
        // With no manager to act on a message, the window is raised and focused directly. Should
        // it later stop being viewable, the focus passes to its parent.
        XRaiseWindow(x->display, x->window);
        XSetInputFocus(x->display, x->window, RevertToParent, time);
    }
    XFlush(x->display);
}

MappingHold::MappingHold(GtkWindow* window)
{
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    // Set only when the server is really grabbed; the destructor takes null to mean there is
    // nothing to release. Requests on this same connection, GDK's included, are still served
    // during the grab.
    m_display = display;
    XGrabServer(gdk_x11_display_get_xdisplay(display));
}

MappingHold::~MappingHold()
{
    if (!m_display)
        return;
    auto* x = gdk_x11_display_get_xdisplay(m_display);
    XUngrabServer(x);
    // Left in the buffer, the release would not reach the server and other clients would stay
    // blocked.
    XFlush(x);
}

void move(GtkWindow* window, Point place)
{
    if (auto x = xWindow(window)) {
        XMoveWindow(x->display, x->window, place.x, place.y);
        XFlush(x->display);
    }
}

std::optional<Point> origin(GtkWindow* window)
{
    auto x = xWindow(window);
    if (!x)
        return std::nullopt;
    int rootX = 0, rootY = 0;
    Window child = 0;
    // Maps the window's own (0, 0) to root coordinates. The server is asked because a manager may
    // have put the window inside a frame, making its position relative to that frame. The call
    // fails when the two windows are on different screens.
    if (!XTranslateCoordinates(x->display, x->window, DefaultRootWindow(x->display), 0, 0, &rootX, &rootY, &child))
        return std::nullopt;
    return Point {rootX, rootY};
}

std::optional<Point> pointer(GtkWindow* window)
{
    auto x = xWindow(window);
    if (!x)
        return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    // Fails when the pointer is on another screen than the window. Only the root coordinates are
    // used, so the result compares directly with origin().
    if (!XQueryPointer(x->display, x->window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return std::nullopt;
    return Point {rootX, rootY};
}

#else

// In a build without X11 support these answer as the real functions do on a display of another
// kind.
bool available(GdkDisplay*) { return false; }
void prepare(GtkWindow*, Point) { }
MappingHold::MappingHold(GtkWindow*) { }
MappingHold::~MappingHold() { }
void settle(GtkWindow*, Point) { }
void move(GtkWindow*, Point) { }
void activate(GtkWindow*, std::uint32_t) { }
std::optional<Point> origin(GtkWindow*) { return std::nullopt; }
std::optional<Point> pointer(GtkWindow*) { return std::nullopt; }

#endif

} // namespace X11DesktopLayer
