#pragma once

#include "platform/gtk/glib/GObjectPtr.h"
#include "widgets/host/GnomeShellExtension.h"
#include "widgets/host/WidgetPlaces.h"
#include "widgets/host/WidgetTile.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The desktop widgets of a GNOME session, where only the Shell draws on the desktop: our Shell extension
// (widgets/gnome-shell/) shows each card the host renders here and hands back clicks, keys, moves and removals.
// Served on the session bus under the host's own name, at the application's object path + "/DesktopCards",
// interface org.pelmir.Widgets.DesktopCards (see the introspection below), to the running Shell alone: any
// other caller is refused, so no other program can open links or move and remove widgets through it.
// GTK code of the widget host's program (WidgetHost.h), not logic.
class ShellCardService {
public:
    static constexpr const char* interfaceName = "org.pelmir.Widgets.DesktopCards";
    // The largest picture scale the Shell may ask for: a card at 8 pixels a point is 2912 × 1360.
    static constexpr double largestScale = 8;

    struct Point {
        int x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };

    // What the board does for the cards: its colours and language, the screen areas widgets may take, what a
    // move or a removal asked for by the Shell changes in the widget centre's record and the places file, and
    // what follows when the extension's state or the Shell's work areas change.
    struct Board {
        std::function<WidgetTile::Look()> look;
        std::function<std::vector<WidgetPlaces::Rect>()> areas;
        std::function<void(std::uint64_t id, Point)> moved;
        std::function<void(std::uint64_t id)> remove;
        std::function<void(GnomeShellExtension::State)> extensionChanged;
        std::function<void()> workAreasChanged;
    };

    // Registers the interface on the application's bus connection (the application must be registered).
    ShellCardService(GApplication*, Board);
    ~ShellCardService();
    ShellCardService(const ShellCardService&) = delete;
    ShellCardService& operator=(const ShellCardService&) = delete;

    GnomeShellExtension& extension() { return *m_extension; }
    // True while the Shell's extension runs: the cards here are then the desktop widgets.
    bool showsCards() const { return m_extension->state() == GnomeShellExtension::State::on; }

    // A placed widget the Shell shows from now on, at this place; one it shows already just moves there.
    void add(std::uint64_t id, StaticConfiguration, WidgetFamily, Point place);
    void remove(std::uint64_t id);
    void clear();
    std::optional<Point> place(std::uint64_t id) const;
    bool empty() const { return m_cards.empty(); }
    // Where windows may go on each monitor, the primary one first, as the Shell reported it (its top bar is
    // not among them); empty until it has.
    const std::vector<WidgetPlaces::Rect>& workAreas() const { return m_workAreas; }

    void reloadAll();
    void recheckAll();
    void redrawAll();

private:
    struct Card;
    static void methodCalled(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant*,
        GDBusMethodInvocation*, gpointer);
    void answer(const char* method, GVariant* parameters, GDBusMethodInvocation*);
    Card* find(std::uint64_t id);
    GVariant* cards();
    void emit(const char* signal, GVariant* parameters);
    void holdApplication(bool);

    GApplication* m_application;
    Board m_board;
    GObjectPtr<GDBusConnection> m_bus;
    std::string m_path;
    guint m_registration = 0;
    bool m_holding = false;
    std::unique_ptr<GnomeShellExtension> m_extension;
    std::vector<std::unique_ptr<Card>> m_cards;
    std::vector<WidgetPlaces::Rect> m_workAreas;
};
