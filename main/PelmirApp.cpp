#include "main/PelmirApp.h"

#include "Config.h"
#include "main/DownloadDestination.h"
#include "main/IncomingSharesBridge.h"
#include "main/WorkspaceChannels.h"
#include "main/WorkspaceOrigins.h"
#include "shared/IncomingShareStore.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "shared/WidgetDestination.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

// The saves on the worker that have not ended: the app waits for them as it quits, so that a save it started
// is either committed or, on its own error, gone from the container.
struct PelmirApp::SavesInFlight {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

PelmirApp::PelmirApp(Application& application)
    : m_application(application)
    , m_self(std::make_shared<PelmirApp*>(this))
    , m_saves(std::make_shared<SavesInFlight>())
{
    m_application.declareScriptChannels({WorkspaceChannels::all.begin(), WorkspaceChannels::all.end()});
}

PelmirApp::~PelmirApp()
{
    *m_self = nullptr;
    {
        std::unique_lock lock(m_saves->mutex);
        m_saves->ended.wait(lock, [&] { return m_saves->count == 0; });
    }
    for (auto& window : m_windows)
        window->window().setDelegate(nullptr);
}

std::vector<Menu> PelmirApp::mainMenu()
{
    using Target = MenuItem::Target;
    // The action strings are matched by text elsewhere: "newWindow" and "showDesktopWidgets" in
    // performAction, the three View actions in PelmirWindow's constructor. Rename them together.
    return {
        {"Pelmir", false,
            {{"Check for Updates…", "checkForUpdates", "", Target::Updater},
                {"Quit Pelmir", "terminate", "q", Target::FirstResponder}}},
        {"File", true,
            {{"New Window", "newWindow", "n", Target::Application},
                {"Close Window", "performClose", "w", Target::FirstResponder}}},
        {"Edit", true,
            {{"Undo", "undo", "z", Target::FirstResponder}, {"Redo", "redo", "Z", Target::FirstResponder},
                {"Cut", "cut", "x", Target::FirstResponder}, {"Copy", "copy", "c", Target::FirstResponder},
                {"Paste", "paste", "v", Target::FirstResponder},
                {"Select All", "selectAll", "a", Target::FirstResponder}}},
        {"View", true,
            {{"Back", "goBackInWorkspace", "[", Target::FirstResponder},
                {"Forward", "goForwardInWorkspace", "]", Target::FirstResponder},
                {"Reload", "reloadWorkspace", "r", Target::FirstResponder}}},
        {"Window", true,
            {{"Minimize", "performMiniaturize", "m", Target::FirstResponder},
                {"Desktop Widgets", "showDesktopWidgets", "", Target::Application}}},
    };
}

void PelmirApp::applicationDidFinishLaunching()
{
    m_application.setMainMenu(mainMenu(), 4);
    m_didLaunch = true;
    openWorkspaceWindow(m_launchDestination.value_or(WorkspaceOrigins::home()));
    m_launchDestination.reset();
    auto& updater = m_application.updater();
    updater.start();
    if (updater.automaticallyChecksForUpdates())
        updater.checkForUpdatesInBackground();
    // Copies an earlier run could not remove (it was killed, or a document was still open). The viewer's
    // folder keeps to its own sweep, when a download is opened: only its UUID-named entries go, a day old.
    constexpr std::string_view ownRules[] = {DownloadDestination::viewerFolderName};
    Files::removeLeftovers(std::chrono::system_clock::now(), ownRules);
}

void PelmirApp::openURLs(const std::vector<Url>& urls)
{
    // One file among the URLs turns the whole batch into a share: openFiles keeps the file URLs
    // and drops the links.
    if (std::ranges::any_of(urls, &Url::isFileURL)) {
        openFiles(urls);
        return;
    }
    // Only the last link that maps to a page is opened. With a good link, another good link and an
    // unknown one, the second is used.
    std::optional<Url> last;
    for (auto& url : urls) {
        if (auto mapped = WidgetDestination::workspaceURL(url))
            last = std::move(mapped);
        else if (auto mapped = AppLinkDestination::workspaceURL(url))
            last = std::move(mapped);
    }
    if (last)
        receive(*last);
}

void PelmirApp::openFiles(const std::vector<Url>& urls)
{
    std::vector<Url> files;
    std::ranges::copy_if(urls, std::back_inserter(files), &Url::isFileURL);
    // Before launch no page waits on the loop, and the first window is to open on the share: saved at once.
    if (!m_didLaunch) {
        didSave(IncomingShareStore::save(files, ""));
        return;
    }
    // The copy and its flushes take a second for 250 MB: on the worker. The root is opened here, as the page's
    // calls open it, and the worker reaches the store only through it.
    {
        std::lock_guard lock(m_saves->mutex);
        ++m_saves->count;
    }
    IncomingSharesBridge::onThread([self = std::weak_ptr<PelmirApp*>(m_self), saves = m_saves,
                                       root = IncomingShareStore::openRoot(), files = std::move(files)]() mutable {
        auto share = IncomingShareStore::save(root, files, "");
        MainThread::post([self = std::move(self), share = std::move(share)]() mutable {
            if (auto app = self.lock(); app && *app)
                (*app)->didSave(std::move(share));
        });
        std::lock_guard lock(saves->mutex);
        --saves->count;
        saves->ended.notify_all();
    });
}

void PelmirApp::didSave(Result<Share> share)
{
    if (!share) {
        m_application.runModalAlert(share.error());
        return;
    }
    receive(*Url::parse(std::string("https://") + Config::workspaceHost + "/Chat?incomingShare=1"));
}

void PelmirApp::receive(const Url& url)
{
    if (!m_didLaunch) {
        m_launchDestination = url;
        return;
    }
    auto items = url.queryItems();
    bool incomingShare = std::ranges::any_of(items, [](auto& item) {
        return item.first == "incomingShare" && item.second == "1";
    });
    if (incomingShare && url.decodedPath() == "/Chat") {
        for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
            auto current = (*it)->web().url();
            if (!current || !AppLinkDestination::workspaceURL(*current))
                continue;
            (*it)->window().makeKeyAndOrderFront();
            m_application.activateIgnoringOtherApps();
            (*it)->web().evaluateJavaScript(focusScript, Once<Result<nlohmann::json>>([](auto) { }));
            return;
        }
    }
    openWorkspaceWindow(url);
}

// The page starts loading before its window is shown: the engine starts its processes and the request while the
// window is drawn, instead of after.
void PelmirApp::openWorkspaceWindow(const Url& url)
{
    auto& window = addWindow({});
    window.web().load({url});
    window.window().makeKeyAndOrderFront();
}

WebView* PelmirApp::makeWindow(WebViewConfiguration configuration, bool trustedLineage)
{
    auto& window = addWindow(std::move(configuration), trustedLineage);
    window.window().makeKeyAndOrderFront();
    return &window.web();
}

PelmirWindow& PelmirApp::addWindow(WebViewConfiguration configuration, bool trustedLineage)
{
    auto openWindow = [self = std::weak_ptr<PelmirApp*>(m_self)](
                          WebViewConfiguration configuration, bool trustedLineage) -> WebView* {
        auto app = self.lock();
        if (!app || !*app)
            return nullptr;
        return (*app)->makeWindow(std::move(configuration), trustedLineage);
    };
    auto window = std::make_unique<PelmirWindow>(
        m_application, std::move(configuration), std::move(openWindow), trustedLineage);
    window->window().setDelegate(this);
    window->window().center();
    if (!m_windows.empty())
        window->window().cascadeFrom(m_windows.back()->window());
    else
        window->window().setFrameAutosaveName(frameAutosaveName);
    m_windows.push_back(std::move(window));
    return *m_windows.back();
}

PelmirWindow* PelmirApp::window(const WebView* view) const
{
    auto found = std::ranges::find_if(m_windows, [&](auto& window) { return view && &window->web() == view; });
    return found == m_windows.end() ? nullptr : found->get();
}

void PelmirApp::newWindow() { openWorkspaceWindow(WorkspaceOrigins::home()); }

bool PelmirApp::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        newWindow();
    return true;
}

void PelmirApp::performAction(const std::string& action)
{
    if (action == "newWindow")
        newWindow();
    else if (action == "showDesktopWidgets")
        Workspace::openDesktopWidgets();
}

void PelmirApp::windowWillClose(Window& closing)
{
    // The window object is still running its close; free it once that has returned.
    auto found = std::ranges::find_if(m_windows, [&](auto& window) { return &window->window() == &closing; });
    // A window already retired is no longer in the list, so a repeated notice does nothing.
    if (found == m_windows.end())
        return;
    // Ownership moves out first, so the erase removes an empty slot and destroys no window.
    m_retired.push_back(std::move(*found));
    m_windows.erase(found);
    MainThread::post([self = std::weak_ptr<PelmirApp*>(m_self)] {
        if (auto app = self.lock(); app && *app)
            (*app)->m_retired.clear();
    });
}
