#pragma once

#include "widgets/host/WidgetTile.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class WidgetBoard;
class WidgetTestState;

// The host's window: a tile for each placed widget, the gallery where widgets are added with a preview of each,
// the host's menu, and the notes on where the widgets live. Built when first shown; it goes when the user closes
// it, and the widgets on the desktop stay. What is placed is the board's: the gallery only shows it.
class WidgetGallery {
public:
    WidgetGallery(GtkApplication*, WidgetBoard&, WidgetTestState&);
    ~WidgetGallery();
    WidgetGallery(const WidgetGallery&) = delete;
    WidgetGallery& operator=(const WidgetGallery&) = delete;

    void present();
    // As the user closes it.
    void close();
    // The window while it is open, whose theme gives the widgets their accent.
    GtkWidget* window() const { return m_window; }
    bool click(std::size_t index, double x, double y);

    // The tiles follow the board's record.
    void rebuild();
    void reloadTiles();
    void recheckTiles();
    void redraw();
    // The gallery shows each widget as the provider previews it, with the snapshot as it is now.
    void refreshPreviews();
    void updateShellNote();
    void clearTiles();
    // What the tiles show, for the tests; nothing until the window has drawn.
    bool publishState();

private:
    struct Preview;
    void build();
    // The host's menu: starting at login, and quitting, which takes the widgets off the desktop too.
    GtkWidget* buildMenu();
    GtkWidget* buildGallery();
    std::string text(const char* key) const;

    GtkApplication* m_application;
    WidgetBoard& m_widgets;
    WidgetTestState& m_testState;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_board = nullptr;
    GtkWidget* m_empty = nullptr;
    GtkWidget* m_gallery = nullptr;
    GtkWidget* m_shellNote = nullptr;
    std::vector<std::unique_ptr<Preview>> m_previews;
    std::vector<GtkWidget*> m_previewAreas;
    std::vector<std::unique_ptr<WidgetTile>> m_tiles;
};
