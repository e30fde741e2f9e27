#pragma once

#include "Config.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/desktop/LinuxWidgetCenter.h"
#include "widgets/Translations.h"
#include "widgets/host/CompositorWatch.h"
#include "widgets/host/DesktopWidget.h"
#include "widgets/host/ShellCardService.h"
#include "widgets/host/WakeWatch.h"
#include "widgets/host/WidgetGallery.h"
#include "widgets/host/WidgetPlaces.h"
#include "widgets/host/WidgetTestState.h"
#include "widgets/host/WidgetTile.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The widgets the user placed, kept in the widget centre's record: each one a window of its own on an X11
// desktop, or a card the GNOME Shell shows while our extension runs there, and a tile in the gallery
// (WidgetGallery), where widgets are added and removed. On any other display the gallery is their only home.
// GTK code of the widget host's program (WidgetHost.h), not logic.
class WidgetBoard {
public:
    // Started at login, the first activation leaves the gallery closed where the widgets are on the desktop.
    WidgetBoard(GtkApplication*, bool atLogin);
    ~WidgetBoard();
    WidgetBoard(const WidgetBoard&) = delete;
    WidgetBoard& operator=(const WidgetBoard&) = delete;

    // Everything that lives without the gallery: the widgets on the desktop and the watches that keep them current.
    void startup();
    void activate();
    void shutdown();

    WidgetTile::Look look() const;
    std::string text(const char* key) const { return Translations::lookup(m_language, key); }

    void add(CardKind kind, WidgetFamily family);

    // The widget asking for this may be inside its own signal: it goes once that has returned.
    void remove(std::uint64_t id);
    // Gives the widget's desktop window the focus: the keyboard's way to it, since window switchers skip it.
    void focusOnDesktop(std::uint64_t id);

    // Every widget asks for a new timeline: the app changed the snapshot.
    void reloadAll();

    // The wall clock may have jumped past a card's expiry while no timer ran.
    void recheckAll();

    // As the user closes it; the desktop widgets stay.
    void closeGallery();
    bool click(std::size_t index, double x, double y);

    // The login switch's action, whose state follows the autostart entry.
    void setAutostart(bool on);
    GObjectPtr<GSimpleAction> m_autostartAction;

    // The gallery's button when the Shell's extension is off: asks the Shell to turn it on.
    void enableShellExtension();

    // What the gallery shows: each placed widget in the record's order, and whether it is on the desktop as a
    // window of ours.
    struct Entry {
        std::uint64_t id = 0;
        WidgetInfo info;
        bool onDesktop = false;
    };
    std::vector<Entry> entries() const;
    const std::string& language() const { return m_language; }
    // Whether the gallery tells, once ever, that the widgets stay in it: only where it is their home.
    bool takeGalleryNote();
    bool shellExtensionOff() const;

private:
    struct Placed {
        std::uint64_t id = 0;
        WidgetInfo info;
        std::unique_ptr<DesktopWidget> desktop; // on an X11 desktop only
    };
    static void redrawEverything(GObject*, GParamSpec*, gpointer data);

    std::vector<WidgetInfo> placementInfos() const;
    std::vector<WidgetPlaces::Rect> monitors() const;
    // Where widgets may go: the Shell's work areas while it shows them, else the monitors.
    std::vector<WidgetPlaces::Rect> desktopAreas() const;

    WidgetPlaces::Rect rectOf(const Placed& placed) const;
    void placeOnDesktop();

    void openOnDesktop(Placed& placed, DesktopWidget::Point place);
    // Where the widget is on the desktop, as its window or the Shell's card; nothing in the gallery alone.
    std::optional<DesktopWidget::Point> desktopPlace(const Placed& placed) const;
    // The widgets move between the Shell and the host's own fallback when the extension goes on or off.
    void shellExtensionChanged();

    // The places follow the record's order; widgets the host does not show keep what was remembered for them.
    void savePlaces();
    void removeNow(std::uint64_t id);

    GtkApplication* m_application;
    bool m_atLogin = false;
    bool m_activated = false;
    bool m_onDesktop = false;
    std::uint64_t m_nextId = 1;
    std::vector<Placed> m_placed;
    WidgetPlaces::Settings m_settings;
    GObjectPtr<GtkCssProvider> m_style;
    std::unique_ptr<WakeWatch> m_wake;
    std::unique_ptr<CompositorWatch> m_compositor; // on an X11 desktop only
    std::string m_language = "en";
    std::unique_ptr<LinuxWidgetCenter::ReloadWatch> m_watch;
    std::unique_ptr<ShellCardService> m_shell;
    bool m_shellShows = false; // the Shell's extension shows the widgets, not windows of ours
    WidgetTestState m_testState;
    WidgetGallery m_gallery;
};
