#pragma once

// The harness of the navigation end-to-end tests: the app's own PelmirApp, PelmirWindow, GTK window and web view
// with our web process extension, against the local test workspace. What reaches the desktop is seen twice:
// where the window hands it over, and in the file a recording handler (a desktop entry in the session's private
// data folder, the default for https, http, mailto, tel, ftp and text files) appends to. Dialogs and panels are
// answered by the scripted responders; everything else is the engine's.

#include "main/PelmirApp.h"
#include "platform/gtk/engine/GtkEngine.h"
#include "platform/gtk/windows/GtkPlatformApplication.h"
#include "platform/gtk/windows/GtkPlatformWindow.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"
#include "support/MainLoop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

// From gdk/x11/gdkx.h, which would bring in Xlib and its `Window`, a name the app has for itself.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface*);

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr const char* workspace = "https://workspace.pelmir.test";
inline constexpr const char* policyPage = "https://workspace.pelmir.test/fixtures/nav-policy.html";
inline const std::string ssoStart = "https://idp.pelmir.test/authorize?response_type=code&client_id=pelmir"
                             "&redirect_uri=https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback&state=s1";

// Tells when the engine's view is finalized, and so its page closed.
class WeakView {
public:
    explicit WeakView(WebKitWebView* view) : m_view(view) { g_object_add_weak_pointer(G_OBJECT(view), &m_view); }
    ~WeakView()
    {
        if (m_view)
            g_object_remove_weak_pointer(G_OBJECT(m_view), &m_view);
    }
    WeakView(const WeakView&) = delete;
    WeakView& operator=(const WeakView&) = delete;
    bool gone() const { return !m_view; }

private:
    gpointer m_view;
};

inline fs::path sessionFolder(const char* variable)
{
    auto* value = std::getenv(variable);
    return value ? fs::path(value) : fs::path();
}

inline std::vector<json> readLines(const fs::path& path)
{
    std::vector<json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        auto record = json::parse(line, nullptr, false);
        if (!record.is_discarded())
            lines.push_back(std::move(record));
    }
    return lines;
}

// Lines a JSON-lines log of the test site gained since the mark.
class SiteLog {
public:
    explicit SiteLog(const char* name) : m_path(sessionFolder("PELMIR_TEST_SITE_DIR") / name) { mark(); }
    void mark() { m_start = readLines(m_path).size(); }
    std::vector<json> entries() const
    {
        auto all = readLines(m_path);
        return std::vector<json>(all.begin() + std::min(m_start, all.size()), all.end());
    }

private:
    fs::path m_path;
    std::size_t m_start = 0;
};

// The application object of the test: real GTK windows and web views, no event loop of its own.
class TestApplication final : public Application {
public:
    TestApplication()
        : m_application(GObjectPtr<GtkApplication>::adopt(gtk_application_new("org.pelmir.NavigationTest", G_APPLICATION_NON_UNIQUE)))
    {
        // GTK starts when the application registers: its renderer is chosen as the app chooses it.
        GtkPlatformApplication::chooseRenderer();
        g_application_register(G_APPLICATION(m_application.get()), nullptr, nullptr);
    }
    int run(ApplicationDelegate&) override { return 0; }
    void setMainMenu(const std::vector<Menu>&, std::size_t) override { }
    void activateIgnoringOtherApps() override { }
    void terminate() override { }
    std::unique_ptr<Window> makeWindow(int width, int height) override
    {
        return std::make_unique<GtkPlatformWindow>(m_application.get(), width, height);
    }
    void declareScriptChannels(const std::vector<std::string>& names) override { GtkEngine::declareChannels(names); }
    std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) override
    {
        return std::make_unique<GtkWorkspaceWebView>(std::move(configuration));
    }
    void runModalAlert(const Error& error) override { alerts.push_back(error); }
    Updater& updater() override { return m_updater; }

    std::vector<Error> alerts;

private:
    class NoUpdater final : public Updater {
    public:
        void start() override { }
        bool automaticallyChecksForUpdates() const override { return false; }
        void checkForUpdatesInBackground() override { }
        void checkForUpdates() override { }
    };
    GObjectPtr<GtkApplication> m_application;
    NoUpdater m_updater;
};

// What the session gives every test: the recording desktop handler, the dialog and panel responders, the app.
class Session : public testing::Environment {
public:
    static inline fs::path folder;
    static inline fs::path recorded;
    static inline fs::path dialogs;
    static inline TestApplication* application = nullptr;
    static inline PelmirApp* app = nullptr;

    // With an unreachable network every load fails: the proxy the engine is given refuses connections.
    explicit Session(bool unreachableNetwork = false) : m_unreachable(unreachableNetwork) { }

    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("PELMIR_TEST_SITE_DIR")) << "run through tests/e2e/session-run";
        if (m_unreachable)
            setenv("https_proxy", "http://127.0.0.1:9", 1);
        auto data = sessionFolder("XDG_DATA_HOME"), config = sessionFolder("XDG_CONFIG_HOME");
        ASSERT_FALSE(data.empty() || config.empty());
        auto* tmp = std::getenv("TMPDIR");
        std::string templ = (tmp ? std::string(tmp) : std::string("/tmp")) + "/pelmir-navigation-e2e-XXXXXX";
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        ASSERT_TRUE(mkdtemp(buffer.data()));
        folder = buffer.data();
        recorded = folder / "opened.txt";
        dialogs = folder / "dialogs";
        fs::create_directories(dialogs);
        fs::create_directories(folder / "panels");
        setenv("PELMIR_TEST_DIALOGS", dialogs.c_str(), 1);
        setenv("PELMIR_TEST_PANELS", (folder / "panels").c_str(), 1);

        // The recording handler: appends each address it is started with to opened.txt.
        auto script = folder / "record-address";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << recorded.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(data / "applications");
        std::ofstream(data / "applications" / "pelmir-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recording handler\nExec=" << script.string() << " %u\n"
            << "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;x-scheme-handler/tel;"
               "x-scheme-handler/ftp;text/plain;\nNoDisplay=true\n";
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\n"
            << "x-scheme-handler/https=pelmir-test-handler.desktop\nx-scheme-handler/http=pelmir-test-handler.desktop\n"
            << "x-scheme-handler/mailto=pelmir-test-handler.desktop\nx-scheme-handler/tel=pelmir-test-handler.desktop\n"
            << "x-scheme-handler/ftp=pelmir-test-handler.desktop\ntext/plain=pelmir-test-handler.desktop\n";

        application = new TestApplication;
        app = new PelmirApp(*application);
    }

    void TearDown() override
    {
        delete app;
        delete application;
        while (g_main_context_iteration(nullptr, FALSE)) { }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

private:
    bool m_unreachable;
};

inline std::vector<std::string> recordedAddresses()
{
    std::vector<std::string> lines;
    std::ifstream file(Session::recorded);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<json> shownDialogs() { return readLines(Session::dialogs / "shown.jsonl"); }

inline void queueDialogAnswers(const std::vector<json>& answers)
{
    std::ofstream file(Session::dialogs / "answers.jsonl", std::ios::trunc);
    for (auto& answer : answers)
        file << answer.dump() << "\n";
}

class NavigationTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::remove(Session::dialogs / "shown.jsonl");
        fs::remove(Session::dialogs / "answers.jsonl");
        fs::remove(Session::recorded);
        handedOver.clear();
    }

    void TearDown() override
    {
        closeAll();
        EXPECT_TRUE(Session::application->alerts.empty());
    }

    // Every window a test made goes, and with it its pages.
    static void closeAll()
    {
        while (!Session::app->windows().empty()) {
            auto count = Session::app->windows().size();
            Session::app->windows().back()->close();
            runUntil([&] { return Session::app->windows().size() < count; }, 5s);
        }
    }

    // A new window at the address, once its page has loaded.
    PelmirWindow& open(const std::string& address)
    {
        auto* web = Session::app->makeWindow({});
        auto& window = *Session::app->windows().back();
        watch(window);
        LoadWatch loads(window);
        web->load({*Url::parse(address)});
        EXPECT_TRUE(runUntil([&] { return loads.finished > 0 && loads.committed == std::vector<std::string> {address}; }))
            << "the page did not load: " << address;
        return window;
    }

    // What the window hands to the desktop is recorded here, then handed over for real.
    void watch(PelmirWindow& window)
    {
        window.setDefaultHandler([this](const Url& address) {
            handedOver.push_back(address.text());
            return Workspace::openURL(address);
        });
    }

    static bool loaded(const SiteLog& reports, const std::string& href)
    {
        for (auto& entry : reports.entries()) {
            auto& body = entry["body"];
            if (body.is_object() && body.value("event", "") == "load" && body.value("href", "") == href)
                return true;
        }
        return false;
    }

    static json run(PelmirWindow& window, const std::string& script)
    {
        std::optional<Result<json>> result;
        window.web().evaluateJavaScript(script, Once<Result<json>>([&](Result<json> value) { result = std::move(value); }));
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << script;
        return result && *result ? **result : json();
    }

    static std::string shown(PelmirWindow& window)
    {
        auto url = window.web().url();
        return url ? url->text() : "";
    }

    static GtkWorkspaceWebView& engineView(PelmirWindow& window) { return static_cast<GtkWorkspaceWebView&>(window.web()); }

    // Top-level loads of the view that started and ended (a blocked one ends without committing).
    struct LoadWatch {
        explicit LoadWatch(PelmirWindow& window)
            : connection(engineView(window).view(), g_signal_connect(engineView(window).view(), "load-changed",
                  G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                      auto* self = static_cast<LoadWatch*>(data);
                      const char* uri = webkit_web_view_get_uri(view);
                      if (event == WEBKIT_LOAD_STARTED)
                          self->started.push_back(uri ? uri : "");
                      else if (event == WEBKIT_LOAD_COMMITTED)
                          self->committed.push_back(uri ? uri : "");
                      else if (event == WEBKIT_LOAD_FINISHED)
                          ++self->finished;
                  }), this))
        {
        }
        std::vector<std::string> started, committed;
        int finished = 0;
        SignalConnection connection;
    };

    static std::vector<std::string> requested(const SiteLog& requests, const std::string& host)
    {
        std::vector<std::string> paths;
        for (auto& entry : requests.entries()) {
            if (entry.value("host", "") == host)
                paths.push_back(entry.value("path", ""));
        }
        return paths;
    }

    static bool contains(const std::vector<std::string>& list, const std::string& item)
    {
        return std::ranges::find(list, item) != list.end();
    }

    // A real click of the pointer (the X server's, through xdotool) at a point of the window's page, in the
    // page's own coordinates, with the given button (3: the context menu's). Zero when xdotool ran.
    static int clickInPage(PelmirWindow& window, double x, double y, int button = 1)
    {
        auto* gtkWindow = static_cast<GtkPlatformWindow&>(window.window()).gtkWindow();
        graphene_point_t inView = GRAPHENE_POINT_INIT(float(x), float(y)), inWindow;
        if (!gtk_widget_compute_point(engineView(window).widget(), GTK_WIDGET(gtkWindow), &inView, &inWindow))
            return -1;
        double surfaceX = 0, surfaceY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(gtkWindow), &surfaceX, &surfaceY);
        auto xid = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(gtkWindow))));
        auto point = std::to_string(int(inWindow.x + surfaceX)) + " " + std::to_string(int(inWindow.y + surfaceY));
        // Moved off first: a move that waits for the pointer to arrive waits long when it is there already.
        auto command = "xdotool mousemove 0 0 windowraise " + xid + " mousemove --sync --window " + xid + " " + point
            + " click " + std::to_string(button);
        return std::system(command.c_str());
    }

    std::vector<std::string> handedOver;
};

// The window's navigation decisions as the engine receives them: the view's navigation delegate for as long as
// it lives, handing every call on to the window.
class DecisionLog final : public NavigationDelegate {
public:
    explicit DecisionLog(PelmirWindow& window) : m_window(window) { m_window.web().setNavigationDelegate(this); }
    ~DecisionLog() override { m_window.web().setNavigationDelegate(&m_window); }
    DecisionLog(const DecisionLog&) = delete;
    DecisionLog& operator=(const DecisionLog&) = delete;

    // The decision on the latest navigation action to the address, if one was made.
    std::optional<NavigationActionPolicy> decided(const std::string& address) const
    {
        for (auto it = m_actions.rbegin(); it != m_actions.rend(); ++it) {
            if (it->first == address)
                return it->second;
        }
        return std::nullopt;
    }

    // Navigations to the address are let through without asking the window, as if its policy allowed them.
    void allow(std::string address) { m_allowed.push_back(std::move(address)); }

    void decidePolicyForNavigationAction(WebView& web, const NavigationAction& action, Once<NavigationActionPolicy> decide) override
    {
        auto address = action.request ? action.request->text() : std::string();
        if (std::ranges::find(m_allowed, address) != m_allowed.end()) {
            m_actions.emplace_back(address, NavigationActionPolicy::Allow);
            decide(NavigationActionPolicy::Allow);
            return;
        }
        m_window.decidePolicyForNavigationAction(web, action, Once<NavigationActionPolicy>(
            [this, address, decide = std::make_shared<Once<NavigationActionPolicy>>(std::move(decide))](NavigationActionPolicy policy) mutable {
                m_actions.emplace_back(address, policy);
                (*decide)(policy);
            }));
    }
    void decidePolicyForNavigationResponse(WebView& web, const NavigationResponse& response, Once<NavigationResponsePolicy> decide) override
    {
        m_window.decidePolicyForNavigationResponse(web, response, std::move(decide));
    }
    void didStartProvisionalNavigation(WebView& web) override { m_window.didStartProvisionalNavigation(web); }
    void didCommitNavigation(WebView& web) override { m_window.didCommitNavigation(web); }
    void didFailProvisionalNavigation(WebView& web, const Error& error, const std::optional<Url>& failing) override
    {
        m_window.didFailProvisionalNavigation(web, error, failing);
    }
    void webContentProcessDidTerminate(WebView& web) override { m_window.webContentProcessDidTerminate(web); }
    void navigationDidBecomeDownload(WebView& web, std::shared_ptr<Download> download) override
    {
        m_window.navigationDidBecomeDownload(web, std::move(download));
    }
    void titleDidChange(WebView& web) override { m_window.titleDidChange(web); }
    bool mainFrameMayLoad(const Url& url) override { return m_window.mainFrameMayLoad(url); }

private:
    PelmirWindow& m_window;
    std::vector<std::pair<std::string, NavigationActionPolicy>> m_actions;
    std::vector<std::string> m_allowed;
};

