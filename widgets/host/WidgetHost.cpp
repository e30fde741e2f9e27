#include "widgets/host/WidgetHost.h"

#include "Config.h"
#include "platform/gtk/LinuxWidgetCenter.h"
#include "widgets/PelmirWidgets.h"
#include "widgets/Translations.h"
#include "widgets/host/WidgetTile.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace WidgetHost {

std::string systemLanguage()
{
    auto* names = g_get_language_names();
    if (!names || !names[0])
        return "en";
    std::string_view first = names[0];
    auto language = first.substr(0, first.find_first_of("_.@"));
    return language == "fa" ? "fa" : "en";
}

namespace {

// Dark when the desktop prefers it, through GNOME's setting or the GTK theme.
bool prefersDark()
{
    if (auto* source = g_settings_schema_source_get_default()) {
        if (g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
            if (g_settings_schema_has_key(schema, "color-scheme")) {
                g_autoptr(GSettings) settings = g_settings_new("org.gnome.desktop.interface");
                g_autofree char* scheme = g_settings_get_string(settings, "color-scheme");
                if (scheme && std::string_view(scheme) == "prefer-dark")
                    return true;
            }
        }
    }
    gboolean preferDark = FALSE;
    g_autofree char* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
    return preferDark || (theme && g_str_has_suffix(theme, "-dark"));
}

struct Preview {
    std::unique_ptr<CardRenderer> renderer;
};

class Board {
public:
    explicit Board(GtkApplication* application) : m_application(application) { }

    void activate()
    {
        if (!m_window)
            build();
        gtk_window_present(GTK_WINDOW(m_window));
    }

    void shutdown()
    {
        m_watch.reset();
        m_tiles.clear();
    }

    WidgetTile::Look look() const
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

    std::string text(const char* key) const { return Translations::lookup(m_language, key); }

    void add(CardKind kind, WidgetFamily family)
    {
        m_placements.push_back(WidgetInfo {std::string(textValue(kind)), std::string(familyName(family))});
        // A record that cannot be written keeps the board as it is, so it never shows what the app cannot see.
        if (!LinuxWidgetCenter::setPlacements(m_placements)) {
            m_placements.pop_back();
            return;
        }
        rebuild();
    }

    void remove(std::size_t index)
    {
        if (index >= m_placements.size())
            return;
        auto kept = m_placements;
        kept.erase(kept.begin() + std::ptrdiff_t(index));
        if (!LinuxWidgetCenter::setPlacements(kept))
            return;
        m_placements = std::move(kept);
        // The tile asking for this is inside its own signal: take it down once that has returned.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer data) {
            static_cast<Board*>(data)->rebuild();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }

    // Every widget asks for a new timeline: the app changed the snapshot.
    void reloadAll()
    {
        for (auto& tile : m_tiles)
            tile->reload();
        refreshPreviews();
        publishState();
    }

    bool click(std::size_t index, double x, double y)
    {
        return index < m_tiles.size() && m_tiles[index]->click(x, y);
    }

private:
    void build()
    {
        m_language = systemLanguage();
        m_window = gtk_application_window_new(m_application);
        gtk_window_set_title(GTK_WINDOW(m_window), text("Pelmir Widgets").c_str());
        gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 440);
        if (m_language == "fa")
            gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);

        auto* header = gtk_header_bar_new();
        auto* addButton = gtk_menu_button_new();
        gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(addButton), "list-add-symbolic");
        gtk_widget_set_tooltip_text(addButton, text("Add Widget").c_str());
        m_gallery = gtk_popover_new();
        gtk_popover_set_child(GTK_POPOVER(m_gallery), buildGallery());
        gtk_menu_button_set_popover(GTK_MENU_BUTTON(addButton), m_gallery);
        gtk_header_bar_pack_start(GTK_HEADER_BAR(header), addButton);
        gtk_window_set_titlebar(GTK_WINDOW(m_window), header);

        auto* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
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

        // A record that cannot be read shows an empty board; the next change writes a good one.
        m_placements = LinuxWidgetCenter::placements().value_or(std::vector<WidgetInfo> {});
        if (auto watch = LinuxWidgetCenter::ReloadWatch::start([this] { reloadAll(); }))
            m_watch = std::move(*watch);
        auto redrawAll = +[](GObject*, GParamSpec*, gpointer data) {
            auto* board = static_cast<Board*>(data);
            for (auto& tile : board->m_tiles)
                tile->redraw();
            board->refreshPreviews();
        };
        g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme", G_CALLBACK(redrawAll), this);
        g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(redrawAll), this);
        g_signal_connect_swapped(m_window, "destroy", G_CALLBACK(+[](Board* board) {
            g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), board);
            board->m_tiles.clear();
            // The gallery goes with the window: a reload arriving later must not draw into it.
            board->m_previewAreas.clear();
            board->m_previews.clear();
            board->m_gallery = nullptr;
            board->m_window = nullptr;
        }), this);
        rebuild();
    }

    GtkWidget* buildGallery()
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
                    auto* board = static_cast<Board*>(data);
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

    // The gallery shows each widget as the provider previews it, with the snapshot as it is now.
    void refreshPreviews()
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

    void rebuild()
    {
        if (!m_window)
            return;
        for (auto& tile : m_tiles)
            gtk_flow_box_remove(GTK_FLOW_BOX(m_board), tile->widget());
        m_tiles.clear();
        for (std::size_t index = 0; index < m_placements.size(); ++index) {
            auto& placed = m_placements[index];
            auto widget = PelmirWidgets::configuration(placed.kind);
            auto family = widgetFamily(placed.family);
            // Entries the host does not know stay in the record and are not shown.
            if (!widget || !family)
                continue;
            auto tile = std::make_unique<WidgetTile>(*widget, *family, [this] { return look(); }, [this, index] { remove(index); },
                [this] { publishState(); });
            gtk_flow_box_append(GTK_FLOW_BOX(m_board), tile->widget());
            m_tiles.push_back(std::move(tile));
        }
        gtk_widget_set_visible(m_empty, m_tiles.empty());
        publishState();
    }

    void publishState();

    GtkApplication* m_application;
    std::string m_language = "en";
    GtkWidget* m_window = nullptr;
    GtkWidget* m_board = nullptr;
    GtkWidget* m_empty = nullptr;
    GtkWidget* m_gallery = nullptr;
    std::vector<std::unique_ptr<Preview>> m_previews;
    std::vector<GtkWidget*> m_previewAreas;
    std::vector<WidgetInfo> m_placements;
    std::vector<std::unique_ptr<WidgetTile>> m_tiles;
    std::unique_ptr<LinuxWidgetCenter::ReloadWatch> m_watch;
#if PELMIR_TESTING
public:
    GSimpleAction* m_stateAction = nullptr;
#endif
};

#if PELMIR_TESTING
// Test builds show what each widget draws as the state of an application action, which the end-to-end
// tests read over D-Bus: one line per widget of its kind, size, link and texts, tab-separated.
void Board::publishState()
{
    if (!m_stateAction)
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
    g_simple_action_set_state(m_stateAction, g_variant_builder_end(&lines));
}
#else
void Board::publishState() { }
#endif

} // namespace

int run(int argc, char** argv)
{
    auto identifier = std::string(Config::applicationGroup) + ".Widgets";
    if (!g_application_id_is_valid(identifier.c_str()))
        identifier = "org.pelmir.Widgets";
    GtkApplication* application = gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    Board board(application);
    g_signal_connect_swapped(application, "activate", G_CALLBACK(+[](Board* shown) { shown->activate(); }), &board);
    g_signal_connect_swapped(application, "shutdown", G_CALLBACK(+[](Board* shown) { shown->shutdown(); }), &board);
#if PELMIR_TESTING
    board.m_stateAction = g_simple_action_new_stateful("test-state", nullptr, g_variant_new_strv(nullptr, 0));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(board.m_stateAction));
    GSimpleAction* click = g_simple_action_new("test-click", G_VARIANT_TYPE("(udd)"));
    auto clicked = +[](GSimpleAction*, GVariant* parameter, gpointer data) {
        guint32 index = 0;
        double x = 0, y = 0;
        g_variant_get(parameter, "(udd)", &index, &x, &y);
        static_cast<Board*>(data)->click(index, x, y);
    };
    g_signal_connect(click, "activate", G_CALLBACK(clicked), &board);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(click));
    g_object_unref(click);
#endif
    int status = g_application_run(G_APPLICATION(application), argc, argv);
#if PELMIR_TESTING
    g_object_unref(board.m_stateAction);
#endif
    g_object_unref(application);
    return status;
}

} // namespace WidgetHost
