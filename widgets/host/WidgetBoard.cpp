/*
 * Keeps the user's placed widgets and gives each one it can show a home on the desktop: a card
 * drawn by the GNOME Shell extension while that runs, otherwise a window of the host where the
 * display allows it. Startup reads the record and the places file, opens the widgets and then
 * starts the watches whose callbacks reload, recheck or redraw them. Adding and removing write the
 * widget centre's record first and change the list only when that succeeds. The remembered places
 * are matched to the list by index alone, so the two must change together. Shutdown takes
 * everything down while the application still runs.
 */
#include "widgets/host/WidgetBoard.h"

#include "widgets/PelmirWidgets.h"
#include "widgets/host/AutostartEntry.h"
#include "widgets/host/WidgetHost.h"
#include "widgets/host/WidgetStyle.h"
#include "widgets/host/X11DesktopLayer.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

// Dark when the desktop prefers it, through GNOME's setting or the GTK theme.
bool prefersDark()
{
    // GSettings ends the program when a schema or key is missing, so both are looked up before
    // they are read. Without them, or with any value but "prefer-dark", the GTK settings below
    // decide.
    if (auto* source = g_settings_schema_source_get_default()) {
        if (GOwned<GSettingsSchema, g_settings_schema_unref> schema {
                g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)}) {
            if (g_settings_schema_has_key(schema.get(), "color-scheme")) {
                auto settings = GObjectPtr<GSettings>::adopt(g_settings_new("org.gnome.desktop.interface"));
                GText scheme(g_settings_get_string(settings.get(), "color-scheme"));
                if (scheme && std::string_view(scheme.get()) == "prefer-dark")
                    return true;
            }
        }
    }
    gboolean preferDark = FALSE;
    GText theme;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", theme.out(), nullptr);
    return preferDark || (theme && g_str_has_suffix(theme.get(), "-dark"));
}

// Where the host runs from: the autostart entry starts the same program, except that a build tree's
// program stands for the installed one.
std::filesystem::path program()
{
    std::error_code error;
    auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return PELMIR_WIDGETS_INSTALLED_PROGRAM;
    // The paths are compared component by component, so a build directory /a/build matches
    // /a/build/bin/host but not /a/build2/host. A failed lookup gives an empty path, which would
    // match everything, hence the check of the error before the match counts.
    auto build = std::filesystem::weakly_canonical(PELMIR_BUILD_DIR, error);
    auto [buildEnd, runningPosition] = std::mismatch(build.begin(), build.end(), running.begin(), running.end());
    if (!error && buildEnd == build.end())
        return PELMIR_WIDGETS_INSTALLED_PROGRAM;
    return running;
}

} // namespace

WidgetBoard::WidgetBoard(GtkApplication* application, bool atLogin)
    : m_application(application)
    , m_atLogin(atLogin)
    , m_testState(G_APPLICATION(application))
    , m_gallery(application, *this, m_testState)
{
}

WidgetBoard::~WidgetBoard() = default;

void WidgetBoard::startup()
{
    m_language = WidgetHost::systemLanguage();
    if (m_language == "fa")
        gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
    // Decided by the display the session gives, not by how the program was built.
    auto* display = gdk_display_get_default();
    m_onDesktop = X11DesktopLayer::available(display);
    m_style = WidgetStyle::applyTo(display);

    // A record that cannot be read shows no widgets; the next change writes a good one.
    for (auto& info : LinuxWidgetCenter::placements().value_or(std::vector<WidgetInfo> {}))
        m_placed.push_back(Placed {m_nextId++, std::move(info), nullptr});
    // Must be loaded before anything is placed: entry n here belongs to entry n of the list filled
    // above.
    m_settings = WidgetPlaces::load();
    // The move callback ignores which card moved and where to, because savePlaces asks for the
    // current place of every widget anyway.
    m_shell = std::make_unique<ShellCardService>(G_APPLICATION(m_application), ShellCardService::Board {
        [this] { return look(); }, [this] { return desktopAreas(); },
        [this](std::uint64_t, ShellCardService::Point) { savePlaces(); }, [this](std::uint64_t id) { remove(id); },
        [this](GnomeShellExtension::State) { shellExtensionChanged(); },
        [this] {
            // Changed work areas arrange all cards again; a card the Shell already shows is only
            // moved by this.
            if (m_shellShows)
                placeOnDesktop();
        }});
    m_shellShows = m_shell->showsCards();
    if (m_onDesktop) {
        // Without a compositor the desktop widgets are drawn square; they turn round when one starts.
        m_compositor = std::make_unique<CompositorWatch>(display, [this] {
            for (auto& placed : m_placed) {
                if (placed.desktop)
                    placed.desktop->tile().redraw();
            }
        });
    }
    // With neither home, the widgets are seen in the gallery alone and their remembered places
    // stay untouched.
    if (m_onDesktop || m_shellShows) {
        placeOnDesktop();
    }

    if (auto watch = LinuxWidgetCenter::ReloadWatch::start([this] { reloadAll(); }))
        m_watch = std::move(*watch);
    m_wake = std::make_unique<WakeWatch>([this] { recheckAll(); });
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme", G_CALLBACK(redrawEverything), this);
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(redrawEverything), this);
}

void WidgetBoard::activate()
{
    // Only the first activation of a login start can stay silent, and only if the desktop shows
    // the widgets or there are none. With two placed widgets and no desktop home, the gallery
    // opens even at login; any later activation opens it too.
    bool first = !m_activated;
    m_activated = true;
    // Started at login, the widgets go on the desktop and the gallery waits until asked for.
    if (first && m_atLogin && (m_onDesktop || m_shellShows || m_placed.empty()))
        return;
    m_gallery.present();
    m_testState.publishAfterFirstPaint(m_gallery.window(), [this] { return m_gallery.publishState(); });
}

void WidgetBoard::shutdown()
{
    // The GTK settings object outlives the board, so its handlers go first; they were connected
    // with the board as data, which is what they are found by here. The windows go before the
    // compositor watch, which their look callback reads.
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
    m_wake.reset();
    m_watch.reset();
    m_gallery.clearTiles();
    for (auto& placed : m_placed)
        placed.desktop.reset();
    m_compositor.reset();
    // While the application still runs: the cards hold it.
    m_shell.reset();
}

WidgetTile::Look WidgetBoard::look() const
{
    // The theme's accent can only be looked up through a widget, so without a gallery window the
    // palette keeps its own. The newer colour name is tried first, then the older one, and the
    // accent is made opaque.
    auto palette = prefersDark() ? Palette::dark() : Palette::light();
    if (auto* window = m_gallery.window()) {
        GdkRGBA accent;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto* style = gtk_widget_get_style_context(window);
        if (gtk_style_context_lookup_color(style, "accent_color", &accent) || gtk_style_context_lookup_color(style, "theme_selected_bg_color", &accent))
            palette.accent = {accent.red, accent.green, accent.blue, 1};
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return {palette, m_language};
}

void WidgetBoard::add(CardKind kind, WidgetFamily family)
{
    // Works on a copy of the record, so a failed write leaves nothing to undo.
    auto infos = placementInfos();
    infos.push_back(WidgetInfo {std::string(textValue(kind)), std::string(familyName(family))});
    // A record that cannot be written keeps the board as it is, so it never shows what the app cannot see.
    if (!LinuxWidgetCenter::setPlacements(infos))
        return;
    m_placed.push_back(Placed {m_nextId++, std::move(infos.back()), nullptr});
    if (m_onDesktop || m_shellShows) {
        // The new widget is already in the list but has no place yet, so it does not block a spot
        // for itself. Widgets that are not shown take up no room either.
        std::vector<WidgetPlaces::Rect> occupied;
        for (auto& placed : m_placed) {
            if (desktopPlace(placed))
                occupied.push_back(rectOf(placed));
        }
        auto size = widgetSize(family);
        auto spot = WidgetPlaces::freeSpot(int(size.width), int(size.height), occupied, desktopAreas());
        openOnDesktop(m_placed.back(), {spot.x, spot.y});
        savePlaces();
    }
    m_gallery.rebuild();
}

void WidgetBoard::remove(std::uint64_t id)
{
    // Put off to the main loop because the request can come from the very window or card being
    // removed, which must finish its call before it is destroyed. The id is looked up again then,
    // so a second request for the same widget finds nothing. The pair is freed by the source's
    // destroy function, whether or not the source ran.
    auto* request = new std::pair<WidgetBoard*, std::uint64_t>(this, id);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer data) {
        auto [board, removed] = *static_cast<std::pair<WidgetBoard*, std::uint64_t>*>(data);
        board->removeNow(removed);
        return G_SOURCE_REMOVE;
    }, request, [](gpointer data) { delete static_cast<std::pair<WidgetBoard*, std::uint64_t>*>(data); });
}

void WidgetBoard::focusOnDesktop(std::uint64_t id)
{
    // Only the host's own windows can be focused; a widget shown as a Shell card is passed over.
    auto found = std::ranges::find_if(m_placed, [&](auto& placed) { return placed.id == id; });
    if (found != m_placed.end() && found->desktop)
        found->desktop->focus();
}

void WidgetBoard::reloadAll()
{
    m_gallery.reloadTiles();
    for (auto& placed : m_placed) {
        if (placed.desktop)
            placed.desktop->tile().reload();
    }
    // The service is gone after shutdown has begun, hence the check.
    if (m_shell)
        m_shell->reloadAll();
    m_gallery.refreshPreviews();
    m_gallery.publishState();
}

void WidgetBoard::recheckAll()
{
    m_gallery.recheckTiles();
    for (auto& placed : m_placed) {
        if (placed.desktop)
            placed.desktop->tile().recheck();
    }
    if (m_shell)
        m_shell->recheckAll();
}

void WidgetBoard::closeGallery()
{
    m_gallery.close();
}

bool WidgetBoard::click(std::size_t index, double x, double y)
{
    return m_gallery.click(index, x, y);
}

void WidgetBoard::setAutostart(bool on)
{
    auto done = on ? AutostartEntry::turnOn(program()) : AutostartEntry::turnOff();
    if (!done)
        return;
    // The action shows what the entry says after the change rather than what was asked for; a
    // failed change leaves the old state.
    if (m_autostartAction)
        g_simple_action_set_state(m_autostartAction.get(), g_variant_new_boolean(AutostartEntry::isOn()));
}

std::vector<WidgetBoard::Entry> WidgetBoard::entries() const
{
    std::vector<Entry> shown;
    // The last value is true for the host's own windows only, so a widget shown as a Shell card
    // reports false.
    for (auto& placed : m_placed)
        shown.push_back({placed.id, placed.info, placed.desktop != nullptr});
    return shown;
}

bool WidgetBoard::takeGalleryNote()
{
    // Gives true at most once per run, and once overall if the save succeeds. It needs the
    // service, so it may only be called between startup and shutdown. While the extension is
    // merely off it gives false and leaves the note unused.
    if (m_onDesktop || m_shellShows || m_shell->extension().state() == GnomeShellExtension::State::off
        || m_settings.galleryNoteShown)
        return false;
    m_settings.galleryNoteShown = true;
    (void)WidgetPlaces::save(m_settings);
    return true;
}

bool WidgetBoard::shellExtensionOff() const
{
    return m_shell && m_shell->extension().state() == GnomeShellExtension::State::off;
}

void WidgetBoard::enableShellExtension()
{
    m_shell->extension().enable();
}

void WidgetBoard::shellExtensionChanged()
{
    bool shows = m_shell->showsCards();
    // Changes that do not start or stop the cards, such as from one stopped state to another, only
    // refresh the gallery's note.
    if (shows != m_shellShows) {
        // Each widget keeps its place: the Shell's cards and the host's windows share the places file.
        savePlaces();
        m_shellShows = shows;
        if (shows) {
            // The flag is already switched, so this opens cards; the windows close only
            // afterwards, and the widgets are never without a home in between.
            placeOnDesktop();
            for (auto& placed : m_placed)
                placed.desktop.reset();
        } else {
            // The host's own home for them first, so the application never runs without one.
            if (m_onDesktop) {
                placeOnDesktop();
            } else if (!m_placed.empty()) {
                m_gallery.present();
            }
            m_shell->clear();
        }
    }
    m_gallery.updateShellNote();
}

void WidgetBoard::redrawEverything(GObject*, GParamSpec*, gpointer data)
{
    auto* board = static_cast<WidgetBoard*>(data);
    board->m_gallery.redraw();
    for (auto& placed : board->m_placed) {
        if (placed.desktop)
            placed.desktop->tile().redraw();
    }
    if (board->m_shell)
        board->m_shell->redrawAll();
    board->m_gallery.refreshPreviews();
}

std::vector<WidgetInfo> WidgetBoard::placementInfos() const
{
    std::vector<WidgetInfo> infos;
    for (auto& placed : m_placed)
        infos.push_back(placed.info);
    return infos;
}

std::vector<WidgetPlaces::Rect> WidgetBoard::monitors() const
{
    std::vector<WidgetPlaces::Rect> screens;
    auto* display = gdk_display_get_default();
    if (!display)
        return screens;
    auto* list = gdk_display_get_monitors(display);
    for (guint index = 0; index < g_list_model_get_n_items(list); ++index) {
        // The list model hands out a reference of its own, which is adopted so that it is released
        // again.
        auto monitor = GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(list, index)));
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor.get(), &area);
        screens.push_back({area.x, area.y, area.width, area.height});
    }
    return screens;
}

WidgetPlaces::Rect WidgetBoard::rectOf(const Placed& placed) const
{
    // Both the family and the place are dereferenced unchecked: call this only for a widget for
    // which desktopPlace gives a place. Such a widget has a known family, since openOnDesktop
    // refuses the others.
    auto size = widgetSize(*widgetFamily(placed.info.family));
    auto place = *desktopPlace(placed);
    return {place.x, place.y, int(size.width), int(size.height)};
}

std::vector<WidgetPlaces::Rect> WidgetBoard::desktopAreas() const
{
    // Until the Shell has reported its work areas, whole monitors stand in, including the room its
    // top bar takes.
    if (m_shellShows && !m_shell->workAreas().empty())
        return m_shell->workAreas();
    return monitors();
}

std::optional<DesktopWidget::Point> WidgetBoard::desktopPlace(const Placed& placed) const
{
    // While the homes are being switched a widget can have both a window and a card; the window's
    // place then counts. No value means it is not on the desktop.
    if (placed.desktop)
        return placed.desktop->place();
    if (auto place = m_shell ? m_shell->place(placed.id) : std::nullopt)
        return DesktopWidget::Point {place->x, place->y};
    return std::nullopt;
}

void WidgetBoard::placeOnDesktop()
{
    // Entries the host does not know stay in the record and are not shown.
    std::vector<WidgetPlaces::Slot> slots;
    // Maps each slot back to its entry in the list. With three entries of which the second is
    // unknown, this holds 0 and 2, so the second rectangle goes to the third entry.
    std::vector<std::size_t> shown;
    WidgetPlaces::Settings remembered;
    for (std::size_t index = 0; index < m_placed.size(); ++index) {
        auto& info = m_placed[index].info;
        auto family = widgetFamily(info.family);
        if (!PelmirWidgets::configuration(info.kind) || !family)
            continue;
        auto size = widgetSize(*family);
        slots.push_back({info.kind, info.family, int(size.width), int(size.height)});
        // Skips the same entries as the slots do, so both stay aligned; a list of places that is
        // too short gives no remembered place.
        remembered.places.push_back(index < m_settings.places.size() ? m_settings.places[index] : std::nullopt);
        shown.push_back(index);
    }
    auto rects = WidgetPlaces::arrange(slots, remembered, desktopAreas());
    for (std::size_t i = 0; i < shown.size(); ++i)
        openOnDesktop(m_placed[shown[i]], {rects[i].x, rects[i].y});
    // Until the Shell has said where its top bar leaves room, a widget's first spot is only provisional: it is
    // placed again then, and only that place is remembered.
    if (!m_shellShows || !m_shell->workAreas().empty())
        savePlaces();
}

void WidgetBoard::openOnDesktop(Placed& placed, DesktopWidget::Point place)
{
    auto widget = PelmirWidgets::configuration(placed.info.kind);
    auto family = widgetFamily(placed.info.family);
    if (!widget || !family)
        return;
    // The callbacks keep the id, not the entry: the list moves its entries when it grows or
    // shrinks, and a reference would dangle.
    auto id = placed.id;
    if (m_shellShows) {
        m_shell->add(id, *widget, *family, {place.x, place.y});
        return;
    }
    auto desktopLook = [this] {
        auto shown = look();
        // Worked out at each call, so a redraw after the compositor starts or stops picks up the
        // right corners.
        shown.roundedCorners = m_compositor && m_compositor->seeThrough();
        return shown;
    };
    placed.desktop = std::make_unique<DesktopWidget>(m_application, *widget, *family, std::move(desktopLook),
        [this, id] { remove(id); }, [] { }, place, [this](DesktopWidget::Point) { savePlaces(); });
}

void WidgetBoard::savePlaces()
{
    std::vector<std::optional<WidgetPlaces::Place>> places;
    for (std::size_t index = 0; index < m_placed.size(); ++index) {
        auto& placed = m_placed[index];
        if (auto place = desktopPlace(placed)) {
            places.push_back(WidgetPlaces::Place {placed.info.kind, placed.info.family, place->x, place->y});
        } else {
            // A widget not on the desktop keeps what was remembered at its index, so its place
            // survives until it is shown again.
            places.push_back(index < m_settings.places.size() ? m_settings.places[index] : std::nullopt);
        }
    }
    m_settings.places = std::move(places);
    (void)WidgetPlaces::save(m_settings);
}

void WidgetBoard::removeNow(std::uint64_t id)
{
    auto found = std::ranges::find_if(m_placed, [&](auto& placed) { return placed.id == id; });
    if (found == m_placed.end())
        return;
    auto index = std::size_t(found - m_placed.begin());
    auto infos = placementInfos();
    infos.erase(infos.begin() + std::ptrdiff_t(index));
    if (!LinuxWidgetCenter::setPlacements(infos))
        return;
    // Must happen before savePlaces, which falls back on the old places by index. With three
    // widgets, removing the second moves the third's place from index 2 to 1; otherwise a third
    // widget that is not shown would inherit the removed one's place.
    if (index < m_settings.places.size())
        m_settings.places.erase(m_settings.places.begin() + std::ptrdiff_t(index));
    // Taken out of the list before it goes, so nothing reaches it while its window closes.
    auto desktop = std::move(found->desktop);
    m_placed.erase(found);
    // Also in the gallery: the places after this one move up with their widgets.
    savePlaces();
    m_gallery.rebuild();
    desktop.reset();
    m_shell->remove(id);
}
