#include "platform/gtk/windows/GtkPlatformWindow.h"

#include "platform/Defaults.h"
#include "platform/gtk/ui/GtkDialogs.h"
#include "platform/gtk/windows/GtkFreedMemory.h"
#include "platform/gtk/windows/GtkMenuKeys.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"

#include <glib/gi18n.h>

#include <sstream>
#include <utility>

namespace {

const GQuark selfQuark = g_quark_from_static_string("pelmir-window");

std::string frameKey(const std::string& name) { return "window-frame." + name; }

} // namespace

GtkPlatformWindow::GtkPlatformWindow(GtkApplication* application, int contentWidth, int contentHeight)
    : m_window(GObjectPtr<GtkWidget>::sink(gtk_application_window_new(application)))
{
    g_object_set_qdata(G_OBJECT(m_window.get()), selfQuark, this);
    // A group of its own: a modal dialog grabs input only within its parent's group, which it joins when it is
    // made transient for the window. In the shared default group a sheet would block every window.
    auto group = GObjectPtr<GtkWindowGroup>::adopt(gtk_window_group_new());
    gtk_window_group_add_window(group.get(), gtkWindow());

    // The menu bar is laid out here rather than by GtkApplicationWindow, whose bar cannot be measured: the content
    // size has to become a window size and back without losing the bar's height on the way.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(m_window.get()), FALSE);
    m_layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m_menuBar = GTK_WIDGET(g_object_new(GTK_TYPE_POPOVER_MENU_BAR, nullptr));
    gtk_box_append(GTK_BOX(m_layout), m_menuBar);
    gtk_window_set_child(gtkWindow(), m_layout);
    showMenuBar();
    m_connections.emplace_back(application, g_signal_connect_swapped(application, "notify::menubar",
        gcallback(+[](GtkPlatformWindow* self) { self->showMenuBar(); }), this));

    setContentSize(contentWidth, contentHeight);
    // The app's window list owns the window: closing only hides and reports it; the owner destroys it.
    gtk_window_set_hide_on_close(gtkWindow(), TRUE);
    m_connections.emplace_back(m_window.get(), g_signal_connect(m_window.get(), "close-request",
        gcallback([](GtkWindow*, gpointer data) -> gboolean {
            auto* self = static_cast<GtkPlatformWindow*>(data);
            self->saveFrame();
            if (self->m_delegate)
                self->m_delegate->windowWillClose(*self);
            return FALSE;
        }), this));
    // GTK keeps the default size up to date as the user resizes the window.
    for (auto* property : {"notify::default-width", "notify::default-height"}) {
        m_connections.emplace_back(m_window.get(), g_signal_connect_swapped(m_window.get(), property,
            gcallback(+[](GtkPlatformWindow* self) { self->frameChanged(); }), this));
    }
    addBuiltInActions();
    watchMenuKeys();
    watchMouseButtons();
}

GtkPlatformWindow::~GtkPlatformWindow()
{
    // Quitting destroys the windows without closing them: the last size is kept here.
    saveFrame();
    m_connections.clear();
    m_pageKeys.disconnect();
    g_object_set_qdata(G_OBJECT(m_window.get()), selfQuark, nullptr);
    gtk_window_destroy(gtkWindow());
    GtkFreedMemory::handBackSoon();
}

GtkPlatformWindow* GtkPlatformWindow::from(GtkWindow* window)
{
    return window ? static_cast<GtkPlatformWindow*>(g_object_get_qdata(G_OBJECT(window), selfQuark)) : nullptr;
}

void GtkPlatformWindow::addBuiltInActions()
{
    addAction("performClose", [this] { close(); });
    addAction("performMiniaturize", [this] { gtk_window_minimize(gtkWindow()); });
    static const std::pair<const char*, const char*> editing[] = {{"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo", WEBKIT_EDITING_COMMAND_REDO}, {"cut", WEBKIT_EDITING_COMMAND_CUT}, {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"selectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    for (auto& [action, command] : editing) {
        addAction(action, [this, command] {
            if (m_content)
                m_content->executeEditingCommand(command);
        });
    }
}

// Ahead of everything else in the window: a menu key goes to the web view first when the view has the focus. The
// engine answers the page asynchronously and hands a key the page did not handle back to GTK as the same event,
// which comes through here again; only then does the menu item run.
void GtkPlatformWindow::watchMenuKeys()
{
    auto* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", gcallback([](GtkEventControllerKey* controller, guint, guint,
        GdkModifierType, gpointer data) -> gboolean {
        auto* self = static_cast<GtkPlatformWindow*>(data);
        auto* table = GtkMenuKeys::of(gtk_window_get_application(self->gtkWindow()));
        auto* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
        auto* key = table && event ? table->match(event) : nullptr;
        if (!key)
            return FALSE;
        // Copied: the action may close the window.
        std::string action = key->action;
        bool pageReports = !key->reportedAs.empty();
        auto* view = self->m_content ? self->m_content->widget() : nullptr;
        auto* focus = gtk_root_get_focus(GTK_ROOT(self->gtkWindow()));
        if (view && focus && (focus == view || gtk_widget_is_ancestor(focus, view)) && self->m_content->pageAnswersKeys()) {
            if (gtk_event_controller_key_forward(controller, view)) {
                table->offered(event);
                return TRUE;
            }
            // Handed back: the engine did nothing with it. For a key the page reports on, its report decides
            // whether the page did (its own editing, say); the key stays in the table for it.
            if (pageReports)
                return TRUE;
            // Handed back: the page left it. One the table no longer holds came in a storm and only the page has it.
            if (!table->takeReturned(event))
                return TRUE;
        }
        gtk_widget_activate_action(GTK_WIDGET(self->gtkWindow()), action.c_str(), nullptr);
        return TRUE;
    }), this);
    gtk_widget_add_controller(m_window.get(), keys);
}

// A key the engine keeps for itself, offered to the page above, runs its menu item once the page reports that it
// left the key alone; a key the page handled is forgotten.
void GtkPlatformWindow::pageKeyReported(const GtkMenuKeys::Report& report)
{
    auto* table = GtkMenuKeys::of(gtk_window_get_application(gtkWindow()));
    auto action = table ? table->takeReported(gtk_native_get_surface(GTK_NATIVE(gtkWindow())), report.key) : std::nullopt;
    if (action && report.leftAlone)
        gtk_widget_activate_action(GTK_WIDGET(gtkWindow()), action->c_str(), nullptr);
}

// The mouse's back and forward buttons run their menu items anywhere in the window. The engine would give the page
// their presses as presses of the main button (DOM button 0, with no click), which no page can tell from the main
// button's, so there is nothing for a page to answer: the window takes them before the page.
void GtkPlatformWindow::watchMouseButtons()
{
    auto* buttons = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(buttons, GTK_PHASE_CAPTURE);
    g_signal_connect(buttons, "event", gcallback([](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) -> gboolean {
        auto type = gdk_event_get_event_type(event);
        if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE)
            return FALSE;
        auto* self = static_cast<GtkPlatformWindow*>(data);
        auto* table = GtkMenuKeys::of(gtk_window_get_application(self->gtkWindow()));
        auto* action = table ? table->actionForButton(gdk_button_event_get_button(event)) : nullptr;
        if (!action)
            return FALSE;
        if (type == GDK_BUTTON_PRESS) {
            // Copied: the action may close the window.
            std::string name = *action;
            gtk_widget_activate_action(GTK_WIDGET(self->gtkWindow()), name.c_str(), nullptr);
        }
        return TRUE;
    }), this);
    gtk_widget_add_controller(m_window.get(), buttons);
}

void GtkPlatformWindow::setTitle(const std::string& title) { gtk_window_set_title(gtkWindow(), title.c_str()); }

std::string GtkPlatformWindow::title() const
{
    auto* title = gtk_window_get_title(gtkWindow());
    return title ? title : "";
}

void GtkPlatformWindow::showMenuBar()
{
    auto* application = gtk_window_get_application(gtkWindow());
    auto* model = application ? gtk_application_get_menubar(application) : nullptr;
    if (model)
        gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(m_menuBar), model);
    gtk_widget_set_visible(m_menuBar, model != nullptr);
}

int GtkPlatformWindow::menuBarHeight() const
{
    if (!gtk_widget_get_visible(m_menuBar))
        return 0;
    int minimum = 0, natural = 0;
    gtk_widget_measure(m_menuBar, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
    return natural;
}

void GtkPlatformWindow::setContentSize(int width, int height)
{
    gtk_window_set_default_size(gtkWindow(), width, height + menuBarHeight());
}

void GtkPlatformWindow::setMinContentSize(int width, int height)
{
    m_minWidth = width;
    m_minHeight = height;
    if (m_content)
        gtk_widget_set_size_request(m_content->widget(), width, height);
}

void GtkPlatformWindow::setContentView(WebView& view)
{
    if (m_content)
        gtk_box_remove(GTK_BOX(m_layout), m_content->widget());
    m_content = static_cast<GtkWorkspaceWebView*>(&view);
    m_pageKeys = SignalConnection(m_content->view(), g_signal_connect(m_content->view(), "user-message-received",
        gcallback([](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
            auto report = GtkMenuKeys::report(message);
            if (!report)
                return FALSE;
            static_cast<GtkPlatformWindow*>(data)->pageKeyReported(*report);
            return TRUE;
        }), this));
    gtk_widget_set_size_request(m_content->widget(), m_minWidth, m_minHeight);
    gtk_widget_set_vexpand(m_content->widget(), TRUE);
    gtk_box_append(GTK_BOX(m_layout), m_content->widget());
}

void GtkPlatformWindow::makeFirstResponder(WebView& view)
{
    gtk_widget_grab_focus(static_cast<GtkWorkspaceWebView&>(view).widget());
}

// GTK 4 leaves window placement to the window manager: centring and cascading cannot be asked for.
void GtkPlatformWindow::center() { }

void GtkPlatformWindow::cascadeFrom(const Window&) { }

// The remembered frame is the content size, "width height": the same quantity setContentSize takes.
void GtkPlatformWindow::setFrameAutosaveName(const std::string& name)
{
    m_autosaveName = name;
    auto saved = Defaults::string(frameKey(name));
    if (!saved)
        return;
    std::istringstream values(*saved);
    int width = 0, height = 0;
    if (values >> width >> height && width >= m_minWidth && height >= m_minHeight && width < 20000 && height < 20000) {
        m_savedFrame = std::to_string(width) + " " + std::to_string(height);
        setContentSize(width, height);
    }
}

// A drag changes the size many times a second: the frame is written once the size has rested.
void GtkPlatformWindow::frameChanged()
{
    if (m_autosaveName.empty())
        return;
    if (m_frameSaveTimer)
        g_source_remove(m_frameSaveTimer);
    m_frameSaveTimer = g_timeout_add(500, [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkPlatformWindow*>(data);
        self->m_frameSaveTimer = 0;
        self->saveFrame();
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkPlatformWindow::saveFrame()
{
    if (m_frameSaveTimer) {
        g_source_remove(m_frameSaveTimer);
        m_frameSaveTimer = 0;
    }
    if (m_autosaveName.empty())
        return;
    // The default size follows the user's resizing but not maximising or full screen, which are not remembered.
    int width = 0, height = 0;
    gtk_window_get_default_size(gtkWindow(), &width, &height);
    height -= menuBarHeight();
    if (width <= 0 || height <= 0)
        return;
    auto frame = std::to_string(width) + " " + std::to_string(height);
    if (frame == m_savedFrame)
        return;
    Defaults::setString(frameKey(m_autosaveName), frame);
    m_savedFrame = frame;
}

void GtkPlatformWindow::makeKeyAndOrderFront() { gtk_window_present(gtkWindow()); }

bool GtkPlatformWindow::isVisible() const { return gtk_widget_get_visible(m_window.get()); }

void GtkPlatformWindow::close() { gtk_window_close(gtkWindow()); }

void GtkPlatformWindow::addAction(const std::string& name, std::function<void()> perform)
{
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
    auto* boxed = new std::function<void()>(std::move(perform));
    g_signal_connect_data(action.get(), "activate", gcallback([](GSimpleAction*, GVariant*, gpointer data) {
        // Copied: the action may close and free the window that owns it.
        auto perform = *static_cast<std::function<void()>*>(data);
        perform();
    }), boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(m_window.get()), G_ACTION(action.get()));
}

void GtkPlatformWindow::beginSheet(const AlertSpec& spec, Once<AlertResponse> done)
{
    GtkDialogs::show(gtkWindow(), spec, std::move(done));
}

void GtkPlatformWindow::presentError(const Error& error)
{
    GtkDialogs::show(gtkWindow(), AlertSpec {error.description, {}, {}, std::nullopt}, Once<AlertResponse>([](AlertResponse) { }));
}

void GtkPlatformWindow::showContentBar(const ContentBar& content, std::function<void()> pressed)
{
    hideContentBar();
    auto* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    auto* label = gtk_label_new(content.message.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_info_bar_add_child(GTK_INFO_BAR(bar), label);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), content.button.c_str(), GTK_RESPONSE_ACCEPT);
    m_contentBarPressed = std::move(pressed);
    g_signal_connect(bar, "response", gcallback([](GtkInfoBar*, int response, gpointer data) {
        auto* self = static_cast<GtkPlatformWindow*>(data);
        // Taken first: the action may show another bar, or close the window.
        auto pressed = response == GTK_RESPONSE_ACCEPT ? std::move(self->m_contentBarPressed) : std::function<void()>();
        self->hideContentBar();
        if (pressed)
            pressed();
    }), this);
    gtk_box_insert_child_after(GTK_BOX(m_layout), bar, m_menuBar);
    m_contentBar = bar;
}

void GtkPlatformWindow::hideContentBar()
{
    m_contentBarPressed = nullptr;
    if (auto* bar = std::exchange(m_contentBar, nullptr)) {
        g_signal_handlers_disconnect_by_data(bar, this);
        gtk_box_remove(GTK_BOX(m_layout), bar);
    }
}
