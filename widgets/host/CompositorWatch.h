#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <gtk/gtk.h>

#include <functional>

// Whether what is behind a see-through pixel of a widget shows on the desktop: a compositing manager runs (it
// owns the _NET_WM_CM_S<screen> selection) and windows have an alpha channel. Followed as compositors come and
// go, which GDK 4.8 does not do (it looks once, when it opens the display). X11 code of the widget host's
// program (WidgetHost.h), not logic; elsewhere it asks GDK once.
class CompositorWatch {
public:
    // changed is told each time a compositor starts or stops.
    CompositorWatch(GdkDisplay*, std::function<void()> changed);
    ~CompositorWatch();
    CompositorWatch(const CompositorWatch&) = delete;
    CompositorWatch& operator=(const CompositorWatch&) = delete;

    bool seeThrough() const { return m_compositing && m_alpha; }

private:
    static gboolean xevent(GdkDisplay*, gpointer event, gpointer data);

    std::function<void()> m_changed;
    bool m_compositing = false;
    bool m_alpha = false;
    unsigned long m_selection = 0; // the X atom of the screen's compositing selection
    int m_fixesEvents = 0; // where the XFixes extension's events start
    SignalConnection m_connection;
};
