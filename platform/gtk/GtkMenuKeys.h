#pragma once

#include "platform/gtk/GObjectPtr.h"

#include <gtk/gtk.h>

#include <deque>
#include <string>
#include <vector>

// The menu's key equivalents that the page sees first. GTK runs an application's accelerators before the focused
// widget gets the key, so these are not GTK accelerators: each window's key handler offers a matching key to its
// web view, and runs the menu item only when the engine hands the key back unhandled (the page left it alone).
// One table per application, kept on the GtkApplication.
class GtkMenuKeys {
public:
    struct Key {
        GObjectPtr<GtkShortcutTrigger> trigger;
        std::string action; // detailed: "app.newWindow", "win.reloadWorkspace"
    };

    static void set(GtkApplication*, std::vector<Key>);
    static GtkMenuKeys* of(GtkApplication*);

    // The menu action the event's key stands for, or none.
    const Key* match(GdkEvent*) const;

    // Keys the page has been offered and may hand back. Bounded: in a storm of keys only the latest few can still
    // run their menu items when the engine returns them; the others reach the page and nothing else.
    void offered(GdkEvent*);
    // Whether a key the engine handed back was one of those, forgetting it.
    bool takeReturned(GdkEvent*);

    static constexpr std::size_t maxOffered = 8;

private:
    std::vector<Key> m_keys;
    std::deque<GOwned<GdkEvent, gdk_event_unref>> m_offered;
    static void destroy(gpointer);
};
