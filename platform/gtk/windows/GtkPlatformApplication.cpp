#include "platform/gtk/windows/GtkPlatformApplication.h"

#include "platform/gtk/ui/GtkApplicationIcon.h"
#include "platform/gtk/ui/GtkDialogs.h"
#include "platform/gtk/engine/GtkEngine.h"
#include "platform/gtk/windows/GtkMenuKeys.h"
#include "platform/gtk/windows/GtkPlatformWindow.h"
#include "platform/gtk/windows/GtkStallProbe.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"

#include <glib/gi18n.h>

namespace {

// Linux has no update framework for the app itself: the system's package manager updates it.
class PackageManagerUpdater final : public Updater {
public:
    void start() override { }
    bool automaticallyChecksForUpdates() const override { return false; }
    void checkForUpdatesInBackground() override { }
    void checkForUpdates() override
    {
        GtkDialogs::show(gtk_application_get_active_window(GTK_APPLICATION(g_application_get_default())),
            AlertSpec {_("Pelmir is updated by your system's package manager."),
                _("Use your system's software updates to get the latest version."), {}, std::nullopt},
            Once<AlertResponse>([](AlertResponse) { }), _("Check for Updates"));
    }
};

// "q" → "<Primary>q"; an upper-case letter adds Shift; brackets by their key names.
std::string accelerator(const std::string& key)
{
    if (key.empty())
        return {};
    if (key == "[")
        return "<Primary>bracketleft";
    if (key == "]")
        return "<Primary>bracketright";
    if (key.size() == 1 && g_ascii_isupper(key[0]))
        return "<Primary><Shift>" + std::string(1, g_ascii_tolower(key[0]));
    return "<Primary>" + key;
}

// Quit and Close Window stay the app's before the page's: a page must not be able to keep the user in it.
bool appKeepsKey(const std::string& action) { return action == "terminate" || action == "performClose"; }

} // namespace

GtkPlatformApplication::GtkPlatformApplication(int argc, char** argv)
    : m_argc(argc)
    , m_argv(argv)
    , m_application(GObjectPtr<GtkApplication>::adopt(gtk_application_new("org.pelmir.Pelmir", G_APPLICATION_HANDLES_OPEN)))
    , m_updater(std::make_unique<PackageManagerUpdater>())
{
}

GtkPlatformApplication::~GtkPlatformApplication() = default;

// Without a GPU, drawing the windows through GL costs about 100 MiB more than GTK's cairo renderer. GTK reads its
// choice from GSK_RENDERER once, when it makes its first renderer; the variable is set only for that moment, so
// the programs we start choose for themselves. A user's own GSK_RENDERER wins.
void GtkPlatformApplication::chooseRenderer()
{
    if (g_getenv("GSK_RENDERER") || GtkEngine::machineHasGpu())
        return;
    g_setenv("GSK_RENDERER", "cairo", TRUE);
    if (gtk_init_check()) {
        auto* surface = gdk_surface_new_toplevel(gdk_display_get_default());
        if (auto* renderer = gsk_renderer_new_for_surface(surface)) {
            gsk_renderer_unrealize(renderer);
            g_object_unref(renderer);
        }
        gdk_surface_destroy(surface);
    }
    g_unsetenv("GSK_RENDERER");
}

int GtkPlatformApplication::run(ApplicationDelegate& delegate)
{
    m_delegate = &delegate;
    auto* app = m_application.get();
    g_signal_connect(app, "startup", gcallback([](GApplication* application, gpointer data) {
        auto* self = static_cast<GtkPlatformApplication*>(data);
        // Closing the last window does not quit; only Quit does.
        g_application_hold(application);
        // Links and files given with the first launch arrive through "open" before this runs.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer data) -> gboolean {
            static_cast<GtkPlatformApplication*>(data)->finishLaunching();
            return G_SOURCE_REMOVE;
        }, self, nullptr);
    }), this);
    g_signal_connect(app, "activate", gcallback([](GApplication*, gpointer data) {
        auto* self = static_cast<GtkPlatformApplication*>(data);
        if (self->m_launched)
            self->m_delegate->applicationShouldHandleReopen(self->hasVisibleWindows());
    }), this);
    g_signal_connect(app, "open", gcallback([](GApplication*, GFile** files, int count, const char*, gpointer data) {
        auto* self = static_cast<GtkPlatformApplication*>(data);
        std::vector<Url> urls;
        for (int i = 0; i < count; ++i) {
            GText uri(g_file_get_uri(files[i]));
            if (auto url = uri ? Url::parse(uri.get()) : std::nullopt)
                urls.push_back(std::move(*url));
        }
        self->m_delegate->openURLs(urls);
    }), this);
    // GTK names X11 windows' WM_CLASS after the program; the desktop ties them to the entry named after the id.
    g_set_prgname(g_application_get_application_id(G_APPLICATION(app)));
    GtkApplicationIcon::useFor(app);
    // The name notification services show as the sender; without one they show the id.
    g_set_application_name("Pelmir");
    chooseRenderer();
#if PELMIR_TESTING
    GtkStallProbe::startIfAsked();
#endif
    return g_application_run(G_APPLICATION(app), m_argc, m_argv);
}

void GtkPlatformApplication::finishLaunching()
{
    m_delegate->applicationDidFinishLaunching();
    m_launched = true;
}

bool GtkPlatformApplication::hasVisibleWindows() const
{
    for (auto* list = gtk_application_get_windows(m_application.get()); list; list = list->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(list->data)))
            return true;
    }
    return false;
}

void GtkPlatformApplication::addApplicationAction(const std::string& name, std::function<void()> perform)
{
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
    g_signal_connect_data(action.get(), "activate", gcallback([](GSimpleAction*, GVariant*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
    }), new std::function<void()>(std::move(perform)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(m_application.get()), G_ACTION(action.get()));
}

void GtkPlatformApplication::setMainMenu(const std::vector<Menu>& menus, std::size_t)
{
    // GTK has no windows menu: the desktop's own window switcher lists the windows.
    auto bar = GObjectPtr<GMenu>::adopt(g_menu_new());
    std::vector<GtkMenuKeys::Key> pageFirst;
    for (auto& menu : menus) {
        auto submenu = GObjectPtr<GMenu>::adopt(g_menu_new());
        for (auto& item : menu.items) {
            std::string detailed;
            if (item.target == MenuItem::Target::Application) {
                addApplicationAction(item.action, [this, action = item.action] { m_delegate->performAction(action); });
                detailed = "app." + item.action;
            } else if (item.target == MenuItem::Target::Updater) {
                addApplicationAction(item.action, [this] { m_updater->checkForUpdates(); });
                detailed = "app." + item.action;
            } else if (item.action == "terminate") {
                // Quit must work with no window open, so it is the application's own action.
                addApplicationAction(item.action, [this] { terminate(); });
                detailed = "app." + item.action;
            } else {
                detailed = "win." + item.action;
            }
            auto menuItem = GObjectPtr<GMenuItem>::adopt(g_menu_item_new(_(item.title.c_str()), detailed.c_str()));
            if (auto accel = accelerator(item.key); !accel.empty()) {
                if (appKeepsKey(item.action)) {
                    const char* accels[] = {accel.c_str(), nullptr};
                    gtk_application_set_accels_for_action(m_application.get(), detailed.c_str(), accels);
                } else {
                    // Shown in the menu like an accelerator; the windows run it after the page (GtkMenuKeys).
                    g_menu_item_set_attribute(menuItem.get(), "accel", "s", accel.c_str());
                    pageFirst.push_back({GObjectPtr<GtkShortcutTrigger>::adopt(gtk_shortcut_trigger_parse_string(accel.c_str())), detailed});
                }
            }
            g_menu_append_item(submenu.get(), menuItem.get());
        }
        g_menu_append_submenu(bar.get(), menu.localized ? _(menu.title.c_str()) : menu.title.c_str(), G_MENU_MODEL(submenu.get()));
    }
    GtkMenuKeys::set(m_application.get(), std::move(pageFirst));
    gtk_application_set_menubar(m_application.get(), G_MENU_MODEL(bar.get()));
}

// Presenting a window already raises it above other programs' windows; there is nothing more to ask for.
void GtkPlatformApplication::activateIgnoringOtherApps() { }

void GtkPlatformApplication::terminate() { g_application_quit(G_APPLICATION(m_application.get())); }

std::unique_ptr<Window> GtkPlatformApplication::makeWindow(int contentWidth, int contentHeight)
{
    return std::make_unique<GtkPlatformWindow>(m_application.get(), contentWidth, contentHeight);
}

void GtkPlatformApplication::declareScriptChannels(const std::vector<std::string>& names)
{
    GtkEngine::declareChannels(names);
}

std::unique_ptr<WebView> GtkPlatformApplication::makeWebView(WebViewConfiguration configuration)
{
    return std::make_unique<GtkWorkspaceWebView>(std::move(configuration));
}

void GtkPlatformApplication::runModalAlert(const Error& error)
{
    GtkDialogs::show(gtk_application_get_active_window(m_application.get()),
        AlertSpec {error.description, {}, {}, std::nullopt}, Once<AlertResponse>([](AlertResponse) { }));
}

Updater& GtkPlatformApplication::updater() { return *m_updater; }
