/*
 * Holds two facts, whether windows can have alpha and whether a compositor runs, and the
 * constructor reads both once from GDK. On X11 with XFixes it then follows the second itself:
 * xevent() sees the display's events and calls m_changed when the answer flips. Without XFixes, or
 * on another display, GDK's first answer stands.
 */
#include "widgets/host/CompositorWatch.h"

#if PELMIR_WIDGETS_X11
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/x11/gdkx.h>

#include <string>
#endif

CompositorWatch::CompositorWatch(GdkDisplay* display, std::function<void()> changed)
    : m_changed(std::move(changed))
{
    if (!display)
        return;
    m_alpha = gdk_display_is_rgba(display);
    m_compositing = gdk_display_is_composited(display);
#if PELMIR_WIDGETS_X11
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    auto* x = gdk_x11_display_get_xdisplay(display);
    int errors = 0;
    if (!XFixesQueryExtension(x, &m_fixesEvents, &errors))
        return;
    // Each X screen has its own selection: screen 0 gives "_NET_WM_CM_S0".
    auto name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
    m_selection = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
    // Told of every new owner and of an owner's end, whichever way it ends.
    XFixesSelectSelectionInput(x, DefaultRootWindow(x), m_selection,
        XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask);
    // Read after the events are asked for, so a compositor that starts in between is not missed.
    m_compositing = XGetSelectionOwner(x, m_selection) != None;
    m_connection = SignalConnection(display, g_signal_connect(display, "xevent", G_CALLBACK(xevent), this));
#endif
}

CompositorWatch::~CompositorWatch() = default;

gboolean CompositorWatch::xevent(GdkDisplay*, gpointer event, gpointer data)
{
#if PELMIR_WIDGETS_X11
    auto* watch = static_cast<CompositorWatch*>(data);
    auto* x = static_cast<XEvent*>(event);
    if (x->type != watch->m_fixesEvents + XFixesSelectionNotify)
        return FALSE;
    auto* notice = reinterpret_cast<XFixesSelectionNotifyEvent*>(x);
    if (notice->selection != watch->m_selection)
        return FALSE;
    // One compositor replacing another keeps this true, so no change is told.
    bool compositing = notice->subtype == XFixesSetSelectionOwnerNotify && notice->owner != None;
    if (compositing != watch->m_compositing) {
        watch->m_compositing = compositing;
        watch->m_changed();
    }
#else
    (void)event;
    (void)data;
#endif
    // GDK sees every event too.
    return FALSE;
}
