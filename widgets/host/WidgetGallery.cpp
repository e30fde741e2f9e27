/*
 * Turns the board's record into a GTK window and sends what the user does there back to the board.
 * present() builds the window on demand, build() ends with rebuild(), and rebuild() makes one tile
 * for each entry it knows, so a changed record is shown by calling rebuild() again. The window,
 * tiles and previews live and die together: the destroy handler empties them, and a null m_window
 * then tells the other methods that the gallery is closed. Buttons reach the host either through
 * callbacks into the board or through application actions named with the "app." prefix.
 */
#include "widgets/host/WidgetGallery.h"

#include "widgets/PelmirWidgets.h"
#include "widgets/host/WidgetBoard.h"
#include "widgets/host/WidgetTestState.h"

#include <functional>
#include <optional>

namespace {

// Shown in the gallery while the Shell's extension is installed but off.
constexpr const char* shellExtensionNote = "To show your widgets on the desktop, turn on their GNOME Shell extension.";

} // namespace

// Held by pointer so its address stays the same while m_previews grows: each drawing area keeps
// that address for its draw function. The renderer is null until refreshPreviews() has made one.
struct WidgetGallery::Preview {
    std::unique_ptr<CardRenderer> renderer;
};

WidgetGallery::WidgetGallery(GtkApplication* application, WidgetBoard& widgets, WidgetTestState& testState)
    : m_application(application)
    , m_widgets(widgets)
    , m_testState(testState)
{
}

// Defined here because destroying m_previews needs the complete Preview, which the header only
// declares.
WidgetGallery::~WidgetGallery() = default;

std::string WidgetGallery::text(const char* key) const
{
    return m_widgets.text(key);
}

void WidgetGallery::present()
{
    // Null before the first showing and again after the window was destroyed, so a closed gallery
    // is built anew while an open one only comes forward.
    if (!m_window)
        build();
    gtk_window_present(GTK_WINDOW(m_window));
}

void WidgetGallery::close()
{
    // Goes the same way as the window's own close button, so the cleanup stays in the destroy
    // handler connected in build().
    if (m_window)
        gtk_window_close(GTK_WINDOW(m_window));
}

bool WidgetGallery::click(std::size_t index, double x, double y)
{
    // The index counts tiles, not entries of the record. One past the end gives false, as does any
    // index while the gallery is closed, since m_tiles is empty then.
    return index < m_tiles.size() && m_tiles[index]->click(x, y);
}

void WidgetGallery::reloadTiles()
{
    // A closed gallery has no tiles, so this loop and the two like it below need no check for the
    // window.
    for (auto& tile : m_tiles)
        tile->reload();
}

void WidgetGallery::recheckTiles()
{
    for (auto& tile : m_tiles)
        tile->recheck();
}

void WidgetGallery::redraw()
{
    for (auto& tile : m_tiles)
        tile->redraw();
}

void WidgetGallery::clearTiles()
{
    // Unlike rebuild(), this leaves the flow box alone and publishes nothing.
    m_tiles.clear();
}

void WidgetGallery::updateShellNote()
{
    // The note's box exists only from build() until the window is destroyed, hence the null check.
    // The tests get the note's text only when the box is there and the extension is off.
    bool shown = m_widgets.shellExtensionOff();
    if (m_shellNote)
        gtk_widget_set_visible(m_shellNote, shown);
    m_testState.showShellNote(shown && m_shellNote ? text(shellExtensionNote) : "");
}

bool WidgetGallery::publishState()
{
    // The result tells the caller whether there was a window to report on.
    if (!m_window)
        return false;
    m_testState.publish(m_tiles);
    return true;
}

void WidgetGallery::build()
{
    m_window = gtk_application_window_new(m_application);
    gtk_window_set_title(GTK_WINDOW(m_window), text("Pelmir Widgets").c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 440);

    auto* header = gtk_header_bar_new();
    auto* addButton = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(addButton), "list-add-symbolic");
    gtk_widget_set_tooltip_text(addButton, text("Add Widget").c_str());
    m_gallery = gtk_popover_new();
    // buildGallery() also fills m_previews and m_previewAreas, which start empty here because the
    // destroy handler cleared those of an earlier window.
    gtk_popover_set_child(GTK_POPOVER(m_gallery), buildGallery());
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(addButton), m_gallery);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), addButton);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), buildMenu());
    gtk_window_set_titlebar(GTK_WINDOW(m_window), header);

    auto* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (m_widgets.takeGalleryNote()) {
        // Without a way to place windows on the desktop (a Wayland session), this window is the widgets' home.
        auto* note = gtk_label_new(text("Your widgets stay in this window on this desktop.").c_str());
        gtk_label_set_wrap(GTK_LABEL(note), TRUE);
        gtk_widget_set_margin_top(note, 12);
        gtk_widget_set_margin_start(note, 16);
        gtk_widget_set_margin_end(note, 16);
        gtk_widget_add_css_class(note, "dim-label");
        gtk_box_append(GTK_BOX(content), note);
        m_testState.showNote(gtk_label_get_text(GTK_LABEL(note)));
    }
    // On GNOME, where only the Shell draws on the desktop: our extension is installed but off.
    m_shellNote = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    auto* shellText = gtk_label_new(text(shellExtensionNote).c_str());
    gtk_label_set_wrap(GTK_LABEL(shellText), TRUE);
    gtk_label_set_xalign(GTK_LABEL(shellText), 0);
    gtk_widget_set_hexpand(shellText, TRUE);
    auto* turnOn = gtk_button_new_with_label(text("Turn On").c_str());
    gtk_widget_set_valign(turnOn, GTK_ALIGN_CENTER);
    // GTK looks the name up among the application's actions, so it must match the one
    // WidgetHost::run() adds.
    gtk_actionable_set_action_name(GTK_ACTIONABLE(turnOn), "app.enable-desktop-extension");
    // The nullptr ends the list of describing widgets and the -1 ends the list of relations; the
    // call reads on past its arguments without them.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(turnOn), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, shellText, nullptr, -1);
    gtk_box_append(GTK_BOX(m_shellNote), shellText);
    gtk_box_append(GTK_BOX(m_shellNote), turnOn);
    gtk_widget_set_margin_top(m_shellNote, 12);
    gtk_widget_set_margin_start(m_shellNote, 16);
    gtk_widget_set_margin_end(m_shellNote, 16);
    gtk_box_append(GTK_BOX(content), m_shellNote);
    // A new GTK widget is visible, so this hides the note at once unless the extension is off. It
    // has to follow the assignment of m_shellNote.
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
    // Keeps a few tiles at the top at their own height instead of stretching the rows over the
    // whole window.
    gtk_widget_set_valign(m_board, GTK_ALIGN_START);
    auto* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), m_board);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(content), m_empty);
    gtk_box_append(GTK_BOX(content), scroller);
    gtk_window_set_child(GTK_WINDOW(m_window), content);

    // m_board and m_empty are not reset here, so code that uses them must check m_window first, as
    // rebuild() does.
    g_signal_connect_swapped(m_window, "destroy", G_CALLBACK(+[](WidgetGallery* shown) {
        shown->m_tiles.clear();
        // The gallery goes with the window: a reload arriving later must not draw into it.
        shown->m_previewAreas.clear();
        shown->m_previews.clear();
        shown->m_gallery = nullptr;
        shown->m_shellNote = nullptr;
        shown->m_window = nullptr;
        // Published directly, because publishState() would return early now that m_window is null.
        // The tests thus see an empty list of tiles.
        shown->m_testState.publish(shown->m_tiles);
    }), this);
    // Comes last since it needs m_window, m_board and m_empty to be set.
    rebuild();
}

GtkWidget* WidgetGallery::buildMenu()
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
    // The switch shows the boolean state of this action, and flipping it asks for a change of
    // state, which run() passes to the board's setAutostart().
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

GtkWidget* WidgetGallery::buildGallery()
{
    auto* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    // Each pass adds one entry to m_previews and one to m_previewAreas, in the order of body().
    // refreshPreviews() pairs them by index, so a widget must not be skipped for one list alone.
    for (auto& widget : PelmirWidgets::body()) {
        // Dereferenced without a check: every widget in body() must have a kind that cardKind()
        // knows.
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
            // At half scale the 85 by 85 area shows 170 by 170 units of the card.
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
            // Kind and size packed into one integer, so the button needs no allocated data. A kind
            // of value 3 in medium gives 3 * 2 + 1 = 7, and the click handler gets back 7 / 2 = 3
            // and 7 % 2 = 1, medium. Code 0 is stored as a null pointer and still reads back as 0.
            // A third size would not fit this scheme.
            auto code = int(kind) * 2 + (family == WidgetFamily::systemSmall ? 0 : 1);
            g_object_set_data(G_OBJECT(button), "pelmir-widget", GINT_TO_POINTER(code));
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer data) {
                auto* shown = static_cast<WidgetGallery*>(data);
                int chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pressed), "pelmir-widget"));
                gtk_popover_popdown(GTK_POPOVER(shown->m_gallery));
                shown->m_widgets.add(CardKind(chosen / 2), chosen % 2 ? WidgetFamily::systemMedium : WidgetFamily::systemSmall);
            }), this);
            gtk_box_append(GTK_BOX(sizes), button);
        }
        gtk_box_append(GTK_BOX(words), name);
        gtk_box_append(GTK_BOX(words), description);
        gtk_box_append(GTK_BOX(words), sizes);
        gtk_box_append(GTK_BOX(row), words);
        gtk_box_append(GTK_BOX(list), row);
    }
    // Needs both lists filled; it gives the previews their first renderers.
    refreshPreviews();
    return list;
}

void WidgetGallery::refreshPreviews()
{
    auto widgets = PelmirWidgets::body();
    auto current = m_widgets.look();
    // With the gallery closed m_previews is empty and nothing is drawn.
    for (std::size_t i = 0; i < m_previews.size() && i < widgets.size(); ++i) {
        std::optional<CardEntry> entry;
        // The entry is dereferenced right after this call, so a provider has to deliver its
        // snapshot before getSnapshot() returns.
        widgets[i].provider.getSnapshot(TimelineContext {true, WidgetFamily::systemSmall},
            Once<CardEntry>([&](CardEntry made) { entry = std::move(made); }));
        // The draw function reads the renderer through its Preview each time, so replacing it here
        // is enough, once a redraw is queued.
        m_previews[i]->renderer = std::make_unique<CardRenderer>(widgets[i].content(*entry, WidgetFamily::systemSmall, m_widgets.language()),
            WidgetFamily::systemSmall, current.palette);
        gtk_widget_queue_draw(m_previewAreas[i]);
    }
}

void WidgetGallery::rebuild()
{
    if (!m_window)
        return;
    // Must run before the tiles are cleared, as it asks each for its widget. GTK removes the cell
    // around the widget along with it.
    for (auto& tile : m_tiles)
        gtk_flow_box_remove(GTK_FLOW_BOX(m_board), tile->widget());
    m_tiles.clear();
    // Skipped entries make tile and record positions differ: if the second of three is unknown,
    // tile 1 is the third entry.
    for (auto& placed : m_widgets.entries()) {
        auto widget = PelmirWidgets::configuration(placed.info.kind);
        auto family = widgetFamily(placed.info.family);
        // Entries the host does not know stay in the record and are not shown.
        if (!widget || !family)
            continue;
        // On a desktop session the tile leads to its widget on the desktop, which the window switcher skips.
        std::function<void()> showOnDesktop;
        if (placed.onDesktop)
            showOnDesktop = [this, id = placed.id] { m_widgets.focusOnDesktop(id); };
        // The callbacks copy the id, since the list from entries() is gone after the loop. The
        // look is asked for anew on each call, so a tile does not keep an old one.
        auto tile = std::make_unique<WidgetTile>(*widget, *family, [this] { return m_widgets.look(); },
            [this, id = placed.id] { m_widgets.remove(id); }, [this] { publishState(); }, std::move(showOnDesktop));
        // Appending wraps the widget in a cell of the flow box, which is the parent used below, so
        // this must come first.
        gtk_flow_box_append(GTK_FLOW_BOX(m_board), tile->widget());
        // The card takes the focus itself, so its keys work; the board's own cell would only hold it.
        gtk_widget_set_focusable(gtk_widget_get_parent(tile->widget()), FALSE);
        m_tiles.push_back(std::move(tile));
    }
    // Also shown when the record holds only entries that were skipped.
    gtk_widget_set_visible(m_empty, m_tiles.empty());
    publishState();
}
