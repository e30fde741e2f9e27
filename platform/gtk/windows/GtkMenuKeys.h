#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The menu's key equivalents that the page sees first. GTK runs an application's accelerators before the focused
// widget gets the key, so these are not GTK accelerators: each window's key handler offers a matching key to its
// web view, and runs the menu item only when the engine hands the key back unhandled (the page left it alone).
// Besides the keys the menu shows, some items answer the desktop's own keys and mouse buttons for them, as the
// desktop's browsers do: Alt+Left and Alt+Right and the mouse's back and forward buttons for Back and Forward.
// The engine keeps Alt+Left and Alt+Right even when the page leaves them alone (it scrolls by a page with them),
// so for those the page's own report says what it did (platform/gtk/web-extension/PageKeyReports).
// One table per application, kept on the GtkApplication.
class GtkMenuKeys {
public:
    struct Key {
        GObjectPtr<GtkShortcutTrigger> trigger;
        std::string action; // detailed: "app.newWindow", "win.reloadWorkspace"
        // The DOM name of a key the engine keeps: the page reports it as this ("ArrowLeft").
        std::string reportedAs = {};
    };

    // The menu's own keys; the desktop's keys for the same items are added here.
    static void set(GtkApplication*, std::vector<Key>);
    static GtkMenuKeys* of(GtkApplication*);

    // The menu action the event's key stands for, or none.
    const Key* match(GdkEvent*) const;
    // The menu action a mouse button (X11's numbering: 8 back, 9 forward) stands for, when the menu has that item.
    const std::string* actionForButton(guint button) const;

    // Keys the page has been offered and may hand back. Bounded: in a storm of keys only the latest few can still
    // run their menu items when the engine returns them; the others reach the page and nothing else.
    void offered(GdkEvent*);
    // Whether a key the engine handed back was one of those, forgetting it.
    bool takeReturned(GdkEvent*);

    // A page's report of a key the engine keeps: its DOM name, and whether the page left it alone.
    struct Report {
        std::string key;
        bool leftAlone = false;
    };
    static std::optional<Report> report(WebKitUserMessage*);
    // The action of the oldest key offered on the surface that the report speaks for, forgetting that key; none
    // when no such key waits (the engine handed it back already, or it was pushed out in a storm).
    std::optional<std::string> takeReported(GdkSurface*, std::string_view key);

    static constexpr std::size_t maxOffered = 8;

private:
    std::vector<Key> m_keys;
    std::vector<std::pair<guint, std::string>> m_buttons;
    std::deque<GOwned<GdkEvent, gdk_event_unref>> m_offered;
    static void destroy(gpointer);
};
