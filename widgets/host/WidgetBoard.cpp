#include "widgets/host/WidgetBoard.h"

#include "widgets/PelmirWidgets.h"
#include "widgets/host/AutostartEntry.h"
#include "widgets/host/WidgetHost.h"
#include "widgets/host/X11DesktopLayer.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

// Dark when the desktop prefers it, through GNOME's setting or the GTK theme.
bool prefersDark()
{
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
    auto build = std::filesystem::weakly_canonical(PELMIR_BUILD_DIR, error);
    auto [buildEnd, runningPosition] = std::mismatch(build.begin(), build.end(), running.begin(), running.end());
    if (!error && buildEnd == build.end())
        return PELMIR_WIDGETS_INSTALLED_PROGRAM;
    return running;
}

// Shown in the gallery while the Shell's extension is installed but off.
constexpr const char* shellExtensionNote = "To show your widgets on the desktop, turn on their GNOME Shell extension.";

constexpr const char* styleSheet = R"(
window.pelmir-desktop-widget { background: none; box-shadow: none; }
.pelmir-widget-card:focus-visible { outline: 3px solid @theme_selected_bg_color; outline-offset: -3px; border-radius: 20px; }
.pelmir-widget-card.square:focus-visible { border-radius: 0; }
)";

} // namespace

struct WidgetBoard::Preview {
    std::unique_ptr<CardRenderer> renderer;
};

WidgetBoard::WidgetBoard(GtkApplication* application, bool atLogin)
    : m_application(application)
    , m_atLogin(atLogin)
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
    m_style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(m_style.get(), styleSheet, -1);
    if (display)
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(m_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // A record that cannot be read shows no widgets; the next change writes a good one.
    for (auto& info : LinuxWidgetCenter::placements().value_or(std::vector<WidgetInfo> {}))
        m_placed.push_back(Placed {m_nextId++, std::move(info), nullptr});
    m_settings = WidgetPlaces::load();
    m_shell = std::make_unique<ShellCardService>(G_APPLICATION(m_application), ShellCardService::Board {
        [this] { return look(); }, [this] { return desktopAreas(); },
        [this](std::uint64_t, ShellCardService::Point) { savePlaces(); }, [this](std::uint64_t id) { remove(id); },
        [this](GnomeShellExtension::State) { shellExtensionChanged(); },
        [this] {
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
    bool first = !m_activated;
    m_activated = true;
    // Started at login, the widgets go on the desktop and the gallery waits until asked for.
    if (first && m_atLogin && (m_onDesktop || m_shellShows || m_placed.empty()))
        return;
    if (!m_window)
        build();
    gtk_window_present(GTK_WINDOW(m_window));
#if PELMIR_TESTING
    auto* clock = gtk_widget_get_frame_clock(m_window);
    if (clock && !m_galleryPainted) {
        g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](WidgetBoard* board) {
            if (board->m_galleryPainted || !board->m_window)
                return;
            board->m_galleryPainted = true;
            board->publishState();
        }), this);
    }
#endif
}

void WidgetBoard::shutdown()
{
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
    m_wake.reset();
    m_watch.reset();
    m_tiles.clear();
    for (auto& placed : m_placed)
        placed.desktop.reset();
    m_compositor.reset();
    // While the application still runs: the cards hold it.
    m_shell.reset();
}

WidgetTile::Look WidgetBoard::look() const
{
    auto palette = prefersDark() ? Palette::dark() : Palette::light();
    if (m_window) {
        GdkRGBA accent;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto* style = gtk_widget_get_style_context(m_window);
        if (gtk_style_context_lookup_color(style, "accent_color", &accent) || gtk_style_context_lookup_color(style, "theme_selected_bg_color", &accent))
            palette.accent = {accent.red, accent.green, accent.blue, 1};
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return {palette, m_language};
}

void WidgetBoard::add(CardKind kind, WidgetFamily family)
{
    auto infos = placementInfos();
    infos.push_back(WidgetInfo {std::string(textValue(kind)), std::string(familyName(family))});
    // A record that cannot be written keeps the board as it is, so it never shows what the app cannot see.
    if (!LinuxWidgetCenter::setPlacements(infos))
        return;
    m_placed.push_back(Placed {m_nextId++, std::move(infos.back()), nullptr});
    if (m_onDesktop || m_shellShows) {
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
    rebuild();
}

void WidgetBoard::remove(std::uint64_t id)
{
    auto* request = new std::pair<WidgetBoard*, std::uint64_t>(this, id);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer data) {
        auto [board, removed] = *static_cast<std::pair<WidgetBoard*, std::uint64_t>*>(data);
        board->removeNow(removed);
        return G_SOURCE_REMOVE;
    }, request, [](gpointer data) { delete static_cast<std::pair<WidgetBoard*, std::uint64_t>*>(data); });
}

void WidgetBoard::focusOnDesktop(std::uint64_t id)
{
    auto found = std::ranges::find_if(m_placed, [&](auto& placed) { return placed.id == id; });
    if (found != m_placed.end() && found->desktop)
        found->desktop->focus();
}

void WidgetBoard::reloadAll()
{
    for (auto& tile : m_tiles)
        tile->reload();
    for (auto& placed : m_placed) {
        if (placed.desktop)
            placed.desktop->tile().reload();
    }
    if (m_shell)
        m_shell->reloadAll();
    refreshPreviews();
    publishState();
}

void WidgetBoard::recheckAll()
{
    for (auto& tile : m_tiles)
        tile->recheck();
    for (auto& placed : m_placed) {
        if (placed.desktop)
            placed.desktop->tile().recheck();
    }
    if (m_shell)
        m_shell->recheckAll();
}

void WidgetBoard::closeGallery()
{
    if (m_window)
        gtk_window_close(GTK_WINDOW(m_window));
}

bool WidgetBoard::click(std::size_t index, double x, double y)
{
    return index < m_tiles.size() && m_tiles[index]->click(x, y);
}

void WidgetBoard::setAutostart(bool on)
{
    auto done = on ? AutostartEntry::turnOn(program()) : AutostartEntry::turnOff();
    if (!done)
        return;
    if (m_autostartAction)
        g_simple_action_set_state(m_autostartAction.get(), g_variant_new_boolean(AutostartEntry::isOn()));
}

void WidgetBoard::enableShellExtension()
{
    m_shell->extension().enable();
}

void WidgetBoard::shellExtensionChanged()
{
    bool shows = m_shell->showsCards();
    if (shows != m_shellShows) {
        // Each widget keeps its place: the Shell's cards and the host's windows share the places file.
        savePlaces();
        m_shellShows = shows;
        if (shows) {
            placeOnDesktop();
            for (auto& placed : m_placed)
                placed.desktop.reset();
        } else {
            // The host's own home for them first, so the application never runs without one.
            if (m_onDesktop) {
                placeOnDesktop();
            } else if (!m_placed.empty()) {
                if (!m_window)
                    build();
                gtk_window_present(GTK_WINDOW(m_window));
            }
            m_shell->clear();
        }
    }
    updateShellNote();
}

void WidgetBoard::updateShellNote()
{
    bool shown = m_shell && m_shell->extension().state() == GnomeShellExtension::State::off;
    if (m_shellNote)
        gtk_widget_set_visible(m_shellNote, shown);
#if PELMIR_TESTING
    if (m_shellNoteAction)
        g_simple_action_set_state(m_shellNoteAction.get(),
            g_variant_new_string(shown && m_shellNote ? text(shellExtensionNote).c_str() : ""));
#endif
}

void WidgetBoard::redrawEverything(GObject*, GParamSpec*, gpointer data)
{
    auto* board = static_cast<WidgetBoard*>(data);
    for (auto& tile : board->m_tiles)
        tile->redraw();
    for (auto& placed : board->m_placed) {
        if (placed.desktop)
            placed.desktop->tile().redraw();
    }
    if (board->m_shell)
        board->m_shell->redrawAll();
    board->refreshPreviews();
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
        auto monitor = GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(list, index)));
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor.get(), &area);
        screens.push_back({area.x, area.y, area.width, area.height});
    }
    return screens;
}

WidgetPlaces::Rect WidgetBoard::rectOf(const Placed& placed) const
{
    auto size = widgetSize(*widgetFamily(placed.info.family));
    auto place = *desktopPlace(placed);
    return {place.x, place.y, int(size.width), int(size.height)};
}

std::vector<WidgetPlaces::Rect> WidgetBoard::desktopAreas() const
{
    if (m_shellShows && !m_shell->workAreas().empty())
        return m_shell->workAreas();
    return monitors();
}

std::optional<DesktopWidget::Point> WidgetBoard::desktopPlace(const Placed& placed) const
{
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
    std::vector<std::size_t> shown;
    WidgetPlaces::Settings remembered;
    for (std::size_t index = 0; index < m_placed.size(); ++index) {
        auto& info = m_placed[index].info;
        auto family = widgetFamily(info.family);
        if (!PelmirWidgets::configuration(info.kind) || !family)
            continue;
        auto size = widgetSize(*family);
        slots.push_back({info.kind, info.family, int(size.width), int(size.height)});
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
    auto id = placed.id;
    if (m_shellShows) {
        m_shell->add(id, *widget, *family, {place.x, place.y});
        return;
    }
    auto desktopLook = [this] {
        auto shown = look();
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
    if (index < m_settings.places.size())
        m_settings.places.erase(m_settings.places.begin() + std::ptrdiff_t(index));
    // Taken out of the list before it goes, so nothing reaches it while its window closes.
    auto desktop = std::move(found->desktop);
    m_placed.erase(found);
    // Also in the gallery: the places after this one move up with their widgets.
    savePlaces();
    rebuild();
    desktop.reset();
    m_shell->remove(id);
}

void WidgetBoard::build()
{
    m_window = gtk_application_window_new(m_application);
    gtk_window_set_title(GTK_WINDOW(m_window), text("Pelmir Widgets").c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 440);

    auto* header = gtk_header_bar_new();
    auto* addButton = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(addButton), "list-add-symbolic");
    gtk_widget_set_tooltip_text(addButton, text("Add Widget").c_str());
    m_gallery = gtk_popover_new();
    gtk_popover_set_child(GTK_POPOVER(m_gallery), buildGallery());
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(addButton), m_gallery);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), addButton);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), buildMenu());
    gtk_window_set_titlebar(GTK_WINDOW(m_window), header);

    auto* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (!m_onDesktop && !m_shellShows && m_shell->extension().state() != GnomeShellExtension::State::off
        && !m_settings.galleryNoteShown) {
        // Without a way to place windows on the desktop (a Wayland session), this window is the widgets' home.
        auto* note = gtk_label_new(text("Your widgets stay in this window on this desktop.").c_str());
        gtk_label_set_wrap(GTK_LABEL(note), TRUE);
        gtk_widget_set_margin_top(note, 12);
        gtk_widget_set_margin_start(note, 16);
        gtk_widget_set_margin_end(note, 16);
        gtk_widget_add_css_class(note, "dim-label");
        gtk_box_append(GTK_BOX(content), note);
#if PELMIR_TESTING
        if (m_noteAction)
            g_simple_action_set_state(m_noteAction.get(), g_variant_new_string(gtk_label_get_text(GTK_LABEL(note))));
#endif
        m_settings.galleryNoteShown = true;
        (void)WidgetPlaces::save(m_settings);
    }
    // On GNOME, where only the Shell draws on the desktop: our extension is installed but off.
    m_shellNote = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    auto* shellText = gtk_label_new(text(shellExtensionNote).c_str());
    gtk_label_set_wrap(GTK_LABEL(shellText), TRUE);
    gtk_label_set_xalign(GTK_LABEL(shellText), 0);
    gtk_widget_set_hexpand(shellText, TRUE);
    auto* turnOn = gtk_button_new_with_label(text("Turn On").c_str());
    gtk_widget_set_valign(turnOn, GTK_ALIGN_CENTER);
    gtk_actionable_set_action_name(GTK_ACTIONABLE(turnOn), "app.enable-desktop-extension");
    gtk_accessible_update_relation(GTK_ACCESSIBLE(turnOn), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, shellText, nullptr, -1);
    gtk_box_append(GTK_BOX(m_shellNote), shellText);
    gtk_box_append(GTK_BOX(m_shellNote), turnOn);
    gtk_widget_set_margin_top(m_shellNote, 12);
    gtk_widget_set_margin_start(m_shellNote, 16);
    gtk_widget_set_margin_end(m_shellNote, 16);
    gtk_box_append(GTK_BOX(content), m_shellNote);
    updateShellNote();
    m_empty = gtk_label_new(text("No widgets yet. Add one from the menu.").c_str());
    gtk_widget_set_vexpand(m_empty, TRUE);
    gtk_widget_add_css_class(m_empty, "dim-label");
    m_board = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(m_board), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(m_board), FALSE);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(m_board), 16);
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(m_board), 16);
    gtk_widget_set_margin_start(m_board, 16);
    gtk_widget_set_margin_end(m_board, 16);
    gtk_widget_set_margin_top(m_board, 16);
    gtk_widget_set_margin_bottom(m_board, 16);
    gtk_widget_set_valign(m_board, GTK_ALIGN_START);
    auto* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), m_board);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(content), m_empty);
    gtk_box_append(GTK_BOX(content), scroller);
    gtk_window_set_child(GTK_WINDOW(m_window), content);

    g_signal_connect_swapped(m_window, "destroy", G_CALLBACK(+[](WidgetBoard* board) {
        board->m_tiles.clear();
        // The gallery goes with the window: a reload arriving later must not draw into it.
        board->m_previewAreas.clear();
        board->m_previews.clear();
        board->m_gallery = nullptr;
        board->m_shellNote = nullptr;
        board->m_window = nullptr;
        board->publishState();
    }), this);
    rebuild();
}

GtkWidget* WidgetBoard::buildMenu()
{
    auto* button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
    gtk_widget_set_tooltip_text(button, text("Menu").c_str());
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    auto* label = gtk_label_new(text("Show widgets when I log in").c_str());
    gtk_widget_set_hexpand(label, TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    auto* toggle = gtk_switch_new();
    gtk_actionable_set_action_name(GTK_ACTIONABLE(toggle), "app.autostart");
    gtk_accessible_update_relation(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
    gtk_box_append(GTK_BOX(row), label);
    gtk_box_append(GTK_BOX(row), toggle);
    auto* quit = gtk_button_new_with_label(text("Quit").c_str());
    gtk_button_set_has_frame(GTK_BUTTON(quit), FALSE);
    gtk_actionable_set_action_name(GTK_ACTIONABLE(quit), "app.quit");
    gtk_box_append(GTK_BOX(box), row);
    gtk_box_append(GTK_BOX(box), quit);
    auto* popover = gtk_popover_new();
    gtk_popover_set_child(GTK_POPOVER(popover), box);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
    return button;
}

GtkWidget* WidgetBoard::buildGallery()
{
    auto* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    for (auto& widget : PelmirWidgets::body()) {
        auto kind = *cardKind(widget.kind);
        auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        auto& preview = *m_previews.emplace_back(std::make_unique<Preview>());
        auto* area = gtk_drawing_area_new();
        gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), 85);
        gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), 85);
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), +[](GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
            auto* shown = static_cast<Preview*>(data);
            if (!shown->renderer)
                return;
            cairo_scale(cr, 0.5, 0.5);
            shown->renderer->draw(cr);
        }, &preview, nullptr);
        m_previewAreas.push_back(area);
        gtk_box_append(GTK_BOX(row), area);

        auto* words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        auto* name = gtk_label_new(text(widget.displayName.c_str()).c_str());
        gtk_widget_add_css_class(name, "heading");
        gtk_label_set_xalign(GTK_LABEL(name), 0);
        auto* description = gtk_label_new(text(widget.description.c_str()).c_str());
        gtk_label_set_wrap(GTK_LABEL(description), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(description), 34);
        gtk_label_set_xalign(GTK_LABEL(description), 0);
        gtk_widget_add_css_class(description, "dim-label");
        auto* sizes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        for (auto family : widget.supportedFamilies) {
            auto* button = gtk_button_new_with_label(text(family == WidgetFamily::systemSmall ? "Small" : "Medium").c_str());
            auto code = int(kind) * 2 + (family == WidgetFamily::systemSmall ? 0 : 1);
            g_object_set_data(G_OBJECT(button), "pelmir-widget", GINT_TO_POINTER(code));
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer data) {
                auto* board = static_cast<WidgetBoard*>(data);
                int chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pressed), "pelmir-widget"));
                gtk_popover_popdown(GTK_POPOVER(board->m_gallery));
                board->add(CardKind(chosen / 2), chosen % 2 ? WidgetFamily::systemMedium : WidgetFamily::systemSmall);
            }), this);
            gtk_box_append(GTK_BOX(sizes), button);
        }
        gtk_box_append(GTK_BOX(words), name);
        gtk_box_append(GTK_BOX(words), description);
        gtk_box_append(GTK_BOX(words), sizes);
        gtk_box_append(GTK_BOX(row), words);
        gtk_box_append(GTK_BOX(list), row);
    }
    refreshPreviews();
    return list;
}

void WidgetBoard::refreshPreviews()
{
    auto widgets = PelmirWidgets::body();
    auto current = look();
    for (std::size_t i = 0; i < m_previews.size() && i < widgets.size(); ++i) {
        std::optional<CardEntry> entry;
        widgets[i].provider.getSnapshot(TimelineContext {true, WidgetFamily::systemSmall},
            Once<CardEntry>([&](CardEntry made) { entry = std::move(made); }));
        m_previews[i]->renderer = std::make_unique<CardRenderer>(widgets[i].content(*entry, WidgetFamily::systemSmall, m_language),
            WidgetFamily::systemSmall, current.palette);
        gtk_widget_queue_draw(m_previewAreas[i]);
    }
}

void WidgetBoard::rebuild()
{
    if (!m_window)
        return;
    for (auto& tile : m_tiles)
        gtk_flow_box_remove(GTK_FLOW_BOX(m_board), tile->widget());
    m_tiles.clear();
    for (auto& placed : m_placed) {
        auto widget = PelmirWidgets::configuration(placed.info.kind);
        auto family = widgetFamily(placed.info.family);
        // Entries the host does not know stay in the record and are not shown.
        if (!widget || !family)
            continue;
        // On a desktop session the tile leads to its widget on the desktop, which the window switcher skips.
        std::function<void()> showOnDesktop;
        if (placed.desktop)
            showOnDesktop = [this, id = placed.id] { focusOnDesktop(id); };
        auto tile = std::make_unique<WidgetTile>(*widget, *family, [this] { return look(); }, [this, id = placed.id] { remove(id); },
            [this] { publishState(); }, std::move(showOnDesktop));
        gtk_flow_box_append(GTK_FLOW_BOX(m_board), tile->widget());
        // The card takes the focus itself, so its keys work; the board's own cell would only hold it.
        gtk_widget_set_focusable(gtk_widget_get_parent(tile->widget()), FALSE);
        m_tiles.push_back(std::move(tile));
    }
    gtk_widget_set_visible(m_empty, m_tiles.empty());
    publishState();
}

#if PELMIR_TESTING
// Test builds show what each widget draws as the state of an application action, which the end-to-end
// tests read over D-Bus: one line per widget of its kind, size, link and texts, tab-separated.
void WidgetBoard::publishState()
{
    // Shown once the gallery has drawn its first frame: input that arrives earlier may be dropped.
    if (!m_stateAction || !m_galleryPainted)
        return;
    GVariantBuilder lines;
    g_variant_builder_init(&lines, G_VARIANT_TYPE("as"));
    for (auto& tile : m_tiles) {
        std::string line = tile->configuration().kind + "\t" + std::string(familyName(tile->family()));
        if (auto* renderer = tile->renderer()) {
            line += "\t" + (renderer->linkAt(1, 1) ? renderer->linkAt(1, 1)->text() : std::string());
            std::vector<const LaidOutNode*> texts;
            std::function<void(const LaidOutNode&)> walk = [&](const LaidOutNode& node) {
                if (node.node->kind == ViewNode::Kind::text)
                    line += "\t" + node.node->text;
                for (auto& child : node.children)
                    walk(child);
            };
            walk(renderer->content());
        }
        g_variant_builder_add(&lines, "s", line.c_str());
    }
    g_simple_action_set_state(m_stateAction.get(), g_variant_builder_end(&lines));
}
#else
void WidgetBoard::publishState() { }
#endif
