#pragma once

#include "widgets/CardRenderer.h"
#include "widgets/PelmirCard.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// One placed widget on the host's board: asks its provider for a timeline, shows each entry from its
// date on, and opens the link under a click through the desktop.
class WidgetTile {
public:
    struct Look {
        Palette palette;
        std::string systemLanguage;
    };

    // look gives the desktop's colours and language, remove takes the tile off the board, and shown is told
    // each time another entry is on show.
    WidgetTile(StaticConfiguration, WidgetFamily, std::function<Look()> look, std::function<void()> remove, std::function<void()> shown);
    ~WidgetTile();
    WidgetTile(const WidgetTile&) = delete;
    WidgetTile& operator=(const WidgetTile&) = delete;

    GtkWidget* widget() const { return m_frame; }
    const StaticConfiguration& configuration() const { return m_configuration; }
    WidgetFamily family() const { return m_family; }

    // A new timeline from the provider, shown from its first entry.
    void reload();
    // Draws the current entry again (the desktop's colours changed).
    void redraw();
    // What a click at this point in the widget does; false when it opened nothing.
    bool click(double x, double y);
    // The entry on show and what it draws.
    const CardEntry* currentEntry() const;
    const CardRenderer* renderer() const { return m_renderer.get(); }

private:
    void show(std::size_t index);
    void schedule();
    static gboolean due(gpointer);
    static void drawCard(GtkDrawingArea*, cairo_t*, int, int, gpointer);
    static void pressed(GtkGestureClick*, int, double, double, gpointer);
    static void menuPressed(GtkGestureClick*, int, double, double, gpointer);

    StaticConfiguration m_configuration;
    WidgetFamily m_family;
    std::function<Look()> m_look;
    std::function<void()> m_remove;
    std::function<void()> m_shown;
    Timeline m_timeline;
    std::size_t m_index = 0;
    guint m_timer = 0;
    std::unique_ptr<CardRenderer> m_renderer;
    GtkWidget* m_frame = nullptr; // owned by the board once added; held here too
    GtkWidget* m_area = nullptr;
    GtkWidget* m_menu = nullptr;
    GtkGesture* m_primary = nullptr; // owned by the drawing area
    GtkGesture* m_secondary = nullptr;
    GtkWidget* m_removeButton = nullptr; // owned by the menu
};
