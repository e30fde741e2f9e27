/*
 * Builds and runs a GTK window in which the user writes a message, gathers attachments and posts
 * or cancels. Drops and pastes are turned into item providers that end in attach(), which keeps
 * the visible rows and m_attachments in step. Clipboard reads are asynchronous: each is counted
 * while it runs, and a post asked for meanwhile waits for the last one. Decisions belong to
 * m_controller, which is told of a post or a cancel and says whether the content is valid; it gets
 * the content back through contentText() and inputItems(). m_closed and m_completing make closing
 * report a cancel at most once, and not after a completed share.
 */
#include "platform/gtk/share-sheet/GtkComposeSheet.h"

#include "Config.h"
#include "platform/gtk/share-sheet/GtkSharedItems.h"

#include <algorithm>

namespace {

// Calls a member on the sheet behind an asynchronous read, if the sheet is still there.
template <typename Function>
void ifAlive(const std::weak_ptr<GtkComposeSheet*>& token, Function function)
{
    // Two checks, because the token points to a shared cell that holds the sheet's address: lock()
    // fails once the cell is gone, and the cell holds null from the moment the sheet's destructor
    // starts.
    if (auto self = token.lock(); self && *self)
        function(**self);
}

using Token = std::weak_ptr<GtkComposeSheet*>;

} // namespace

// The window gets a reference of the sheet's own, as GTK drops its reference when the window is
// destroyed; m_window.get() then still points to an object after the user closes it. The widgets
// take their labels from m_texts, so build() runs after the members are set.
GtkComposeSheet::GtkComposeSheet(GtkApplication* application, Texts texts)
    : m_self(std::make_shared<GtkComposeSheet*>(this))
    , m_texts(std::move(texts))
    , m_window(GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_application_window_new(application))))
{
    build();
}

// Clearing the shared cell comes first, so a clipboard read that ends later finds no sheet to
// call.
GtkComposeSheet::~GtkComposeSheet()
{
    *m_self = nullptr;
    // Skipped when the user or completeRequest() already closed the window, since GTK destroyed it
    // then. gtk_window_destroy emits no close-request, so deleting an open sheet doesn't tell the
    // controller of a cancel.
    if (!m_closed) {
        m_closed = true;
        gtk_window_destroy(m_window.get());
    }
}

// Creates the widgets once and connects their signals with a plain pointer to the sheet. The
// widgets that later calls change are kept as members: m_post, m_message, m_placeholder and
// m_list.
void GtkComposeSheet::build()
{
    auto* window = m_window.get();
    gtk_window_set_default_size(window, 520, 380);

    auto* header = gtk_header_bar_new();
    auto* cancel = gtk_button_new_with_label(m_texts.cancel.c_str());
    m_post = gtk_button_new_with_label(m_texts.post.c_str());
    gtk_widget_add_css_class(m_post, "suggested-action");
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), cancel);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), m_post);
    gtk_window_set_titlebar(window, header);
    // Cancel only closes the window; the close-request handler below does the reporting. Escape
    // and the window manager's close button take the same path.
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_window_close), window);
    g_signal_connect(m_post, "clicked", gcallback([](GtkButton*, GtkComposeSheet* sheet) { sheet->post(); }), this);
#if PELMIR_TESTING
    // Names a test can find the buttons by, through the accessibility tree or the inspector.
    gtk_widget_set_name(m_post, "pelmir-share-post");
    gtk_widget_set_name(cancel, "pelmir-share-cancel");
#endif

    auto* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(content, 12);
    gtk_widget_set_margin_end(content, 12);
    gtk_widget_set_margin_top(content, 12);
    gtk_widget_set_margin_bottom(content, 12);

    // The message field, with its placeholder laid over it while it is empty.
    m_message = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(m_message), GTK_WRAP_WORD_CHAR);
    // The four setters share one signature, so a loop over their addresses gives each side the
    // same 8 pixels.
    for (auto margin : {&gtk_text_view_set_left_margin, &gtk_text_view_set_right_margin, &gtk_text_view_set_top_margin,
             &gtk_text_view_set_bottom_margin})
        margin(GTK_TEXT_VIEW(m_message), 8);
    // Tab then moves the focus on to the next widget instead of typing a tab into the message, so
    // the keyboard can leave the field.
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(m_message), FALSE);
    auto* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), m_message);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_widget_set_vexpand(scroller, TRUE);
    m_placeholder = gtk_label_new(nullptr);
    gtk_label_set_wrap(GTK_LABEL(m_placeholder), TRUE);
    gtk_label_set_xalign(GTK_LABEL(m_placeholder), 0);
    gtk_widget_set_halign(m_placeholder, GTK_ALIGN_FILL);
    gtk_widget_set_valign(m_placeholder, GTK_ALIGN_START);
    gtk_widget_set_margin_start(m_placeholder, 9);
    gtk_widget_set_margin_end(m_placeholder, 9);
    gtk_widget_set_margin_top(m_placeholder, 9);
    gtk_widget_add_css_class(m_placeholder, "dim-label");
    // Clicks pass through the label to the text view under it; otherwise clicking on the hint
    // would not put the caret in the field.
    gtk_widget_set_can_target(m_placeholder, FALSE);
    auto* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), scroller);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_placeholder);
    gtk_box_append(GTK_BOX(content), overlay);
    // The buffer emits this for typed text and for setContentText() alike, so neither has to
    // update the placeholder itself.
    g_signal_connect_swapped(gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_message)), "changed",
        gcallback([](GtkComposeSheet* sheet) { sheet->updatePlaceholder(); }), this);

    // The attachments, with a way to paste more.
    auto* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    auto* heading = gtk_label_new(m_texts.attachments.c_str());
    gtk_widget_add_css_class(heading, "heading");
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_widget_set_hexpand(heading, TRUE);
    auto* paste = gtk_button_new_from_icon_name("edit-paste-symbolic");
    gtk_widget_set_tooltip_text(paste, m_texts.paste.c_str());
    // The button shows only an icon, so a screen reader needs this label. The -1 ends the variable
    // argument list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(paste), GTK_ACCESSIBLE_PROPERTY_LABEL, m_texts.paste.c_str(), -1);
    gtk_widget_add_css_class(paste, "flat");
    g_signal_connect_swapped(paste, "clicked", gcallback([](GtkComposeSheet* sheet) { sheet->pasteAttachments(); }), this);
    gtk_box_append(GTK_BOX(bar), heading);
    gtk_box_append(GTK_BOX(bar), paste);
    gtk_box_append(GTK_BOX(content), bar);

    m_list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(m_list), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(m_list, "boxed-list");
    // With nothing attached the list says what it is for, rather than standing there as an empty strip.
    auto* empty = gtk_label_new(m_texts.noAttachments.c_str());
    gtk_label_set_wrap(GTK_LABEL(empty), TRUE);
    gtk_widget_add_css_class(empty, "dim-label");
    for (auto margin : {&gtk_widget_set_margin_start, &gtk_widget_set_margin_end, &gtk_widget_set_margin_top,
             &gtk_widget_set_margin_bottom})
        margin(empty, 12);
    gtk_list_box_set_placeholder(GTK_LIST_BOX(m_list), empty);
    auto* listScroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(listScroller), m_list);
    // No sideways scrolling; long names are shortened in their rows instead. Together with the
    // next two settings the list grows with its rows up to 160 pixels and scrolls from there.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(listScroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(listScroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(listScroller), 160);
    gtk_box_append(GTK_BOX(content), listScroller);
    gtk_window_set_child(window, content);

    // Files and images dropped anywhere become attachments, ahead of the message field's own handling;
    // text dropped outside the message field becomes one too.
    GType dataTypes[] = {GDK_TYPE_FILE_LIST, GDK_TYPE_TEXTURE};
    // Created without a type because it accepts two, which the next call sets.
    auto* dataDrop = gtk_drop_target_new(G_TYPE_INVALID, GDK_ACTION_COPY);
    gtk_drop_target_set_gtypes(dataDrop, dataTypes, G_N_ELEMENTS(dataTypes));
    // In the capture phase the window is asked before its children, which puts this target ahead
    // of the text view's own. The text target below keeps the default bubble phase, so the message
    // field gets dropped text first.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(dataDrop), GTK_PHASE_CAPTURE);
    auto onDrop = gcallback([](GtkDropTarget*, const GValue* value, double, double, GtkComposeSheet* sheet) -> gboolean {
        return sheet->dropped(value);
    });
    g_signal_connect(dataDrop, "drop", onDrop, this);
    // The widget takes ownership of the controller, so nothing here has to release it.
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(dataDrop));
    auto* textDrop = gtk_drop_target_new(G_TYPE_STRING, GDK_ACTION_COPY);
    g_signal_connect(textDrop, "drop", onDrop, this);
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(textDrop));

    // Ctrl+V: files and images always join the attachments; text goes into the message field when that has
    // the focus, and joins the attachments otherwise.
    auto* keys = gtk_event_controller_key_new();
    // Capture again, so that the sheet sees Ctrl+V and Ctrl+Enter before the text view acts on
    // them. Returning FALSE passes the key on to it.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
        gcallback([](GtkEventControllerKey*, guint key, guint, GdkModifierType state, GtkComposeSheet* sheet) -> gboolean {
            // Only these three modifiers count, so Caps Lock or Num Lock don't get in the way:
            // with Caps Lock on, Ctrl+V arrives as GDK_KEY_V with state reduced to
            // GDK_CONTROL_MASK and still matches. Ctrl+Shift+V leaves two bits set and does not.
            auto modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK);
            if ((key == GDK_KEY_v || key == GDK_KEY_V) && modifiers == GDK_CONTROL_MASK)
                return sheet->pasteKeyPressed();
            if ((key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) && modifiers == GDK_CONTROL_MASK) {
                // The shortcut obeys the same state as the button, which validateContent() sets.
                // The key is consumed even when posting is disabled, so it never reaches the
                // message field.
                if (gtk_widget_get_sensitive(sheet->m_post))
                    sheet->post();
                return TRUE;
            }
            if (key == GDK_KEY_Escape && !modifiers) {
                gtk_window_close(sheet->m_window.get());
                return TRUE;
            }
            return FALSE;
        }),
        this);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    // FALSE lets GTK go on and destroy the window once the sheet has noted the close.
    g_signal_connect(window, "close-request", gcallback([](GtkWindow*, GtkComposeSheet* sheet) -> gboolean {
        sheet->closeRequested();
        return FALSE;
    }), this);
}

void GtkComposeSheet::present()
{
    gtk_widget_grab_focus(m_message);
    gtk_window_present(m_window.get());
}

// While clipboard reads are running the post is only remembered, so that what the user has just
// pasted is part of it. Asking several times in that state still gives one post.
void GtkComposeSheet::post()
{
    if (m_pendingReads > 0) {
        m_postWhenRead = true;
        return;
    }
    if (m_controller && !m_closed)
        m_controller->didSelectPost();
}

// Called at the end of each read, after its result was attached. With two reads running and a post
// waiting, the first call takes the count from 2 to 1 and leaves the flag alone; the second
// reaches 0, clears the flag and posts. Clearing it keeps a later read from posting again.
void GtkComposeSheet::readFinished()
{
    if (--m_pendingReads == 0 && std::exchange(m_postWhenRead, false))
        post();
}

// Runs for each way of closing the window except its direct destruction. m_closed is set before
// the controller is called, so calls it makes back into the sheet, such as completeRequest(),
// already find it closed.
void GtkComposeSheet::closeRequested()
{
    if (m_closed)
        return;
    m_closed = true;
    if (!m_completing && m_controller)
        m_controller->didSelectCancel();
}

// A string_view need not end in a null byte, which GTK expects, hence the copy.
void GtkComposeSheet::setTitle(std::string_view title) { gtk_window_set_title(m_window.get(), std::string(title).c_str()); }

void GtkComposeSheet::setPlaceholder(std::string_view placeholder)
{
    gtk_label_set_text(GTK_LABEL(m_placeholder), std::string(placeholder).c_str());
    updatePlaceholder();
}

void GtkComposeSheet::setContentText(std::string_view text)
{
    auto* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_message));
    // The length goes along in bytes, so the view needs no terminating null. This replaces
    // whatever the field held.
    gtk_text_buffer_set_text(buffer, text.data(), int(text.size()));
    // What the user types next goes after it.
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
}

void GtkComposeSheet::updatePlaceholder()
{
    auto* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_message));
    gtk_widget_set_visible(m_placeholder, gtk_text_buffer_get_char_count(buffer) == 0);
}

// Returns a copy of the whole text, an empty string for an empty field; this implementation never
// returns nullopt.
std::optional<std::string> GtkComposeSheet::contentText() const
{
    auto* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_message));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    GText text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return std::string(text ? text.get() : "");
}

// Has to be called again whenever the controller's answer may have changed, as nothing here
// watches it. Without a controller the content counts as invalid and posting is disabled.
void GtkComposeSheet::validateContent()
{
    bool valid = m_controller && m_controller->isContentValid();
    gtk_widget_set_sensitive(m_post, valid);
    // The attachments stay as they are while a post reads them.
    for (auto& [row, provider] : m_attachments)
        gtk_widget_set_sensitive(row, valid);
}

void GtkComposeSheet::beginErrorAlert(const Error& error)
{
    if (m_closed)
        return;
    // The description is passed as an argument to "%s", not as the format, so a percent sign in it
    // is shown as it is.
    auto* alert = gtk_message_dialog_new(m_window.get(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", error.description.c_str());
    // The title is what the task bar and the window switcher show of the alert.
    gtk_window_set_title(GTK_WINDOW(alert), m_texts.errorTitle.c_str());
    gtk_dialog_add_button(GTK_DIALOG(alert), m_texts.ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    // Whatever the response, closing by Escape included, the alert is destroyed; the sheet stays
    // open.
    g_signal_connect(alert, "response", G_CALLBACK(gtk_window_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(alert));
}

// Packs the attachments into a single item, in the order of their rows. The providers are shared
// with the sheet, not copied, and the message text is not in the item: contentText() gives that.
std::vector<ExtensionItem> GtkComposeSheet::inputItems() const
{
    ExtensionItem item;
    for (auto& [row, provider] : m_attachments)
        item.attachments.push_back(provider);
    return {std::move(item)};
}

void GtkComposeSheet::completeRequest()
{
    if (m_closed)
        return;
    // Must precede the close, whose handler reads it to tell a finished share from a cancel.
    m_completing = true;
    gtk_window_close(m_window.get());
}

// The one place where attachments are added, for drops and pastes alike. It appends a row to the
// list and the matching pair to m_attachments, so both keep the same order. A null provider is
// ignored, so callers need not check for one.
void GtkComposeSheet::attach(std::shared_ptr<GtkItemProvider> provider)
{
    // An item dropped or pasted while a post reads the others would not be in that share.
    if (m_closed || !provider || (m_controller && !m_controller->isContentValid()))
        return;
    auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(box, 6);
    gtk_widget_set_margin_end(box, 6);
    gtk_widget_set_margin_top(box, 4);
    gtk_widget_set_margin_bottom(box, 4);
    gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(provider->iconName().c_str()));
    auto* name = gtk_label_new(provider->title().c_str());
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_single_line_mode(GTK_LABEL(name), TRUE);
    gtk_widget_set_hexpand(name, TRUE);
    gtk_box_append(GTK_BOX(box), name);
    auto* remove = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_widget_add_css_class(remove, "flat");
    gtk_widget_set_tooltip_text(remove, m_texts.remove.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(remove), GTK_ACCESSIBLE_PROPERTY_LABEL, m_texts.remove.c_str(), -1);
    gtk_box_append(GTK_BOX(box), remove);

    auto* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
    gtk_list_box_append(GTK_LIST_BOX(m_list), row);
    // The button carries its row, which tells the shared click handler what to remove. The pointer
    // holds no reference; the button sits inside that row.
    g_object_set_data(G_OBJECT(remove), "pelmir-row", row);
    g_signal_connect(remove, "clicked", gcallback([](GtkButton* button, GtkComposeSheet* sheet) {
        sheet->removeAttachment(GTK_WIDGET(g_object_get_data(G_OBJECT(button), "pelmir-row")));
    }), this);
    // validateContent() reaches only rows that exist when it runs, so a new one takes over the
    // current state here.
    gtk_widget_set_sensitive(row, gtk_widget_get_sensitive(m_post));
    m_attachments.emplace_back(row, std::move(provider));
}

// Finds the pair by the row's address and does nothing if there is none. The pair goes before the
// widget, so m_attachments never holds a row that the list has already let go.
void GtkComposeSheet::removeAttachment(GtkWidget* row)
{
    auto found = std::ranges::find(m_attachments, row, &decltype(m_attachments)::value_type::first);
    if (found == m_attachments.end())
        return;
    m_attachments.erase(found);
    gtk_list_box_remove(GTK_LIST_BOX(m_list), row);
}

// Serves both drop targets. The result tells GTK whether the drop was taken: it is true for each
// known type, even if attach() then declines the item. The value stays the drop target's own.
bool GtkComposeSheet::dropped(const GValue* value)
{
    if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
        attachFiles(static_cast<GSList*>(g_value_get_boxed(value)));
    else if (G_VALUE_HOLDS(value, GDK_TYPE_TEXTURE))
        attachTexture(GDK_TEXTURE(g_value_get_object(value)));
    else if (G_VALUE_HOLDS_STRING(value))
        attachText(g_value_get_string(value));
    else
        return false;
    return true;
}

void GtkComposeSheet::attachFiles(GSList* files)
{
    // Each file becomes an attachment of its own; a null list, GLib's empty one, adds nothing.
    for (auto* entry = files; entry; entry = entry->next)
        attach(GtkSharedItems::providerForFile(G_FILE(entry->data)));
}

void GtkComposeSheet::attachTexture(GdkTexture* texture)
{
    // Null when a clipboard read failed.
    if (texture)
        attach(GtkSharedItems::providerForTexture(texture, m_texts.pastedImage));
}

void GtkComposeSheet::attachText(const char* text)
{
    // A failed read gives null and an empty selection an empty string; neither makes a row.
    if (text && *text)
        attach(GtkSharedItems::providerForText(text));
}

// Returning false leaves the key to the focused widget, which is how plain text gets pasted into
// the message by the text view itself.
bool GtkComposeSheet::pasteKeyPressed()
{
    if (m_closed)
        return false;
    auto* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(m_window.get()));
    // Also true for a clipboard that offers nothing at all; with the focus outside the message,
    // pasteAttachments() then returns without adding anything.
    bool textOnly = !GtkSharedItems::offersFilesOrImage(gdk_clipboard_get_formats(clipboard));
    auto* focus = gtk_root_get_focus(GTK_ROOT(m_window.get()));
    if (textOnly && focus == m_message)
        return false;
    pasteAttachments();
    return true;
}

// Starts one asynchronous read, of the kind GtkSharedItems picks from the offered formats. The
// sheet may be gone when it ends, so the callbacks reach it only through ifAlive().
void GtkComposeSheet::pasteAttachments()
{
    auto* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(m_window.get()));
    auto kind = GtkSharedItems::clipboardKind(gdk_clipboard_get_formats(clipboard));
    if (kind == GtkSharedItems::ClipboardKind::Nothing)
        return;
    // Paired with the readFinished() in each callback, which runs whether the read worked or not.
    // A path without it would leave a waiting post waiting for good.
    readStarted();
    // A C callback takes one plain pointer, so the weak token travels on the heap; the callback's
    // unique_ptr frees it even when the sheet is gone.
    auto* token = new Token(m_self);
    switch (kind) {
    case GtkSharedItems::ClipboardKind::Files:
        gdk_clipboard_read_value_async(clipboard, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Token> token(static_cast<Token*>(data));
                // The value belongs to the clipboard and is not freed here, unlike the texture and
                // the text below, which are handed over and so go into owning wrappers. It is null
                // if the read failed.
                auto* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
                ifAlive(*token, [&](GtkComposeSheet& sheet) {
                    if (value)
                        sheet.attachFiles(static_cast<GSList*>(g_value_get_boxed(value)));
                    // Comes after attaching, since it may post at once and that post has to
                    // include the new files.
                    sheet.readFinished();
                });
            },
            token);
        return;
    case GtkSharedItems::ClipboardKind::Image:
        gdk_clipboard_read_texture_async(clipboard, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Token> token(static_cast<Token*>(data));
                auto texture = GObjectPtr<GdkTexture>::adopt(gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, nullptr));
                ifAlive(*token, [&](GtkComposeSheet& sheet) {
                    sheet.attachTexture(texture.get());
                    sheet.readFinished();
                });
            },
            token);
        return;
    case GtkSharedItems::ClipboardKind::Text:
        gdk_clipboard_read_text_async(clipboard, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Token> token(static_cast<Token*>(data));
                GText text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr));
                ifAlive(*token, [&](GtkComposeSheet& sheet) {
                    sheet.attachText(text.get());
                    sheet.readFinished();
                });
            },
            token);
        return;
    // Already answered by the early return, before a read was counted or a token allocated; listed
    // so that the switch names this kind too.
    case GtkSharedItems::ClipboardKind::Nothing:
        break;
    }
}
