#pragma once

#include "platform/gtk/glib/GObjectPtr.h"
#include "widgets/CardRenderer.h"
#include "widgets/PelmirCard.h"
#include "widgets/host/WidgetSchedule.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One placed widget, on the host's board or on the desktop: asks its provider for a timeline, shows each
// entry from its date on the wall clock, and opens the link under a click, or the widget's own link with
// Enter or Space, through the desktop. Delete takes it away, as its menu does (the Menu key or Shift+F10 opens
// that menu); in the gallery of a desktop session the menu also leads to the widget on the desktop.
// GTK code of the widget host's program (WidgetHost.h), not logic.
class WidgetTile {
public:
    struct Look {
        Palette palette;
        std::string systemLanguage;
        // False where nothing would show through the card's corners (a desktop without a compositor).
        bool roundedCorners = true;
    };

    // look gives the desktop's colours and language, remove takes the tile off the board, and shown is told
    // each time another entry is on show. showOnDesktop, when given, is the menu's way to the same widget on
    // the desktop.
    WidgetTile(StaticConfiguration, WidgetFamily, std::function<Look()> look, std::function<void()> remove, std::function<void()> shown,
        std::function<void()> showOnDesktop = {});
    ~WidgetTile();
    WidgetTile(const WidgetTile&) = delete;
    WidgetTile& operator=(const WidgetTile&) = delete;

    GtkWidget* widget() const { return m_frame.get(); }
    // The card itself: what takes focus, clicks and drags.
    GtkWidget* card() const { return m_area; }
    const StaticConfiguration& configuration() const { return m_configuration; }
    WidgetFamily family() const { return m_family; }

    // A new timeline from the provider, shown from its first entry.
    void reload();
    // Draws the current entry again (the desktop's colours changed).
    void redraw();
    // Shows the entry due now by the wall clock: the machine may have slept or the clock changed.
    void recheck();
    // What a click at this point in the widget does; false when it opened nothing.
    bool click(double x, double y);
    // Opens the widget's own link, as a click outside its linked parts does; false when it has none.
    bool open();
    // The entry on show and what it draws.
    const CardEntry* currentEntry() const;
    const CardRenderer* renderer() const { return m_renderer.get(); }

private:
    void shown();
    void schedule();
    static gboolean due(gpointer);
    static gboolean keyPressed(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer);
    static void drawCard(GtkDrawingArea*, cairo_t*, int, int, gpointer);
    static void pressed(GtkGestureClick*, int, double, double, gpointer);
    static void menuPressed(GtkGestureClick*, int, double, double, gpointer);
    void popUpMenu(double x, double y);
    double widthOfCard() const;
    double heightOfCard() const;

    StaticConfiguration m_configuration;
    WidgetFamily m_family;
    std::function<Look()> m_look;
    std::function<void()> m_remove;
    std::function<void()> m_shown;
    std::function<void()> m_showOnDesktop;
    WidgetSchedule m_schedule;
    std::optional<Url> m_link;
    guint m_timer = 0;
    std::unique_ptr<CardRenderer> m_renderer;
    GObjectPtr<GtkWidget> m_frame; // the board or window it is put in holds it too
    // Inside the frame, held by their parents.
    GtkWidget* m_area = nullptr;
    GtkWidget* m_menu = nullptr;
    std::vector<SignalConnection> m_connections;
};
