/*
 * Stands in for the app's windows, web views, updater and application object, so that logic can be
 * tested without a display or an engine. Calls are recorded in public members, as lists, counters
 * or last values, which a test reads afterwards. Some of those members also work the other way: a
 * test sets them beforehand to choose what the app will be told. Script calls finish before they
 * return, while sheets and bar buttons wait until the test acts as the user. The application
 * double creates the windows and views, hands over ownership and keeps plain pointers for the
 * test.
 */
#pragma once

#include "platform/Application.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

// Test doubles of the app's platform objects; they record what the logic asked of them.

class FakeWebView final : public WebView {
public:
    explicit FakeWebView(WebViewConfiguration configuration) : m_configuration(std::move(configuration)) { }

    // The address changes at once and no navigation delegate is called; a test that needs the
    // steps of a navigation calls `navigationDelegate` itself.
    void load(const URLRequest& request) override
    {
        loads.push_back(request);
        currentURL = request.url;
    }
    std::optional<Url> url() const override { return currentURL; }
    std::string title() const override { return pageTitle; }
    // `backCount` is the test's to set: neither `load` nor `goBack` changes it, so with a count of
    // 1 this stays true after any number of `goBack` calls.
    bool canGoBack() const override { return backCount > 0; }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    void reload() override { ++reloads; }
    // Succeeds with a JSON null before returning, so the caller's completion runs inside its own
    // call.
    void evaluateJavaScript(const std::string& script, Once<Result<nlohmann::json>> done) override
    {
        scripts.push_back(script);
        done(nlohmann::json());
    }
    void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
        Once<Result<nlohmann::json>> done) override
    {
        asyncCalls.push_back({body, arguments});
        if (asyncResults.empty()) {
            done(nlohmann::json());
            return;
        }
        // The result leaves the queue before `done` runs, because the completion may make another
        // call at once. With two results queued, such a nested call gets the second, not the first
        // again.
        auto result = std::move(asyncResults.front());
        asyncResults.pop_front();
        done(std::move(result));
    }
    void setAllowsBackForwardNavigationGestures(bool allowed) override { gestures = allowed; }
    void setNavigationDelegate(NavigationDelegate* delegate) override { navigationDelegate = delegate; }
    void setUIDelegate(UIDelegate* delegate) override { uiDelegate = delegate; }
    const WebViewConfiguration& configuration() const override { return m_configuration; }

    std::vector<URLRequest> loads;
    std::optional<Url> currentURL;
    std::string pageTitle;
    int backCount = 0, backs = 0, forwards = 0, reloads = 0;
    std::vector<std::string> scripts;
    std::vector<std::pair<std::string, nlohmann::json>> asyncCalls;
    std::deque<Result<nlohmann::json>> asyncResults; // what the next calls finish with; a success when empty
    bool gestures = false;
    NavigationDelegate* navigationDelegate = nullptr;
    UIDelegate* uiDelegate = nullptr;

private:
    WebViewConfiguration m_configuration;
};

class FakeWindow final : public Window {
public:
    FakeWindow(int width, int height) : contentWidth(width), contentHeight(height) { }
    void setDelegate(WindowDelegate* d) override { delegate = d; }
    void setTitle(const std::string& t) override { windowTitle = t; }
    std::string title() const override { return windowTitle; }
    void setContentSize(int w, int h) override { contentWidth = w, contentHeight = h; }
    void setMinContentSize(int w, int h) override { minWidth = w, minHeight = h; }
    void setContentView(WebView& view) override { content = &view; }
    void makeFirstResponder(WebView& view) override { firstResponder = &view; }
    void setFullScreenAllowed(bool allowed) override { fullScreenAllowed = allowed; }
    void center() override { ++centred; }
    void cascadeFrom(const Window& other) override { cascadedFrom = &other; }
    void setFrameAutosaveName(const std::string& name) override { autosaveName = name; }
    void makeKeyAndOrderFront() override
    {
        ++broughtToFront;
        visible = true;
    }
    bool isVisible() const override { return visible; }
    // `visible` is cleared first, so the delegate already sees a closed window. The delegate call
    // stays last, so nothing here touches the window after the delegate has had its turn. A second
    // `close` notifies again.
    void close() override
    {
        visible = false;
        if (delegate)
            delegate->windowWillClose(*this);
    }
    // A second action under the same name replaces the first.
    void addAction(const std::string& name, std::function<void()> perform) override { actions[name] = std::move(perform); }
    // `sheets` keeps every request, while a test answers by taking the completion from
    // `pendingSheets`; once one is removed there, the indexes of the two no longer match.
    void beginSheet(const AlertSpec& spec, Once<AlertResponse> done) override
    {
        sheets.push_back(spec);
        pendingSheets.push_back(std::move(done));
    }
    void presentError(const Error& error) override { errors.push_back(error); }
    void showContentBar(const ContentBar& bar, std::function<void()> pressed) override
    {
        bars.push_back(bar);
        barShown = true;
        barPressed = std::move(pressed);
    }
    void hideContentBar() override
    {
        barShown = false;
        barPressed = nullptr;
    }
    // The bar's button, as the user presses it: the bar goes, then its action runs.
    void pressBarButton()
    {
        // The action is moved out first because `hideContentBar` clears it. Hiding before running
        // lets the action show a new bar that stays up. Without a bar there is no action, and
        // nothing runs.
        auto pressed = std::move(barPressed);
        hideContentBar();
        if (pressed)
            pressed();
    }

    WindowDelegate* delegate = nullptr;
    std::string windowTitle;
    int contentWidth, contentHeight, minWidth = 0, minHeight = 0;
    WebView* content = nullptr;
    WebView* firstResponder = nullptr;
    bool fullScreenAllowed = false, visible = false;
    int centred = 0, broughtToFront = 0;
    const Window* cascadedFrom = nullptr;
    std::string autosaveName;
    std::map<std::string, std::function<void()>> actions;
    std::vector<AlertSpec> sheets;
    std::deque<Once<AlertResponse>> pendingSheets;
    std::vector<Error> errors;
    std::vector<ContentBar> bars; // every bar shown, in order
    bool barShown = false;
    std::function<void()> barPressed;
};

class FakeUpdater final : public Updater {
public:
    void start() override { ++starts; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
    void checkForUpdates() override { ++checks; }
    int starts = 0, backgroundChecks = 0, checks = 0;
    bool automatic = false;
};

class FakeApplication final : public Application {
public:
    // Returns at once without calling the delegate, so a test drives the delegate's methods
    // directly.
    int run(ApplicationDelegate&) override { return 0; }
    void setMainMenu(const std::vector<Menu>& m, std::size_t windows) override
    {
        menus = m;
        windowsMenu = windows;
    }
    void activateIgnoringOtherApps() override { ++activations; }
    void terminate() override { ++terminations; }
    std::unique_ptr<Window> makeWindow(int w, int h) override
    {
        auto window = std::make_unique<FakeWindow>(w, h);
        // The caller owns the window; this pointer is valid only as long as the caller keeps it,
        // and closing a window does not remove it from the list.
        windows.push_back(window.get());
        return window;
    }
    void declareScriptChannels(const std::vector<std::string>& names) override { declaredChannels.push_back(names); }
    std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) override
    {
        auto view = std::make_unique<FakeWebView>(std::move(configuration));
        webViews.push_back(view.get());
        return view;
    }
    void runModalAlert(const Error& error) override { alerts.push_back(error); }
    Updater& updater() override { return fakeUpdater; }

    std::vector<Menu> menus;
    std::size_t windowsMenu = 0;
    int activations = 0, terminations = 0;
    std::vector<FakeWindow*> windows;
    std::vector<FakeWebView*> webViews;
    // Each declaration of the script channels, in order.
    std::vector<std::vector<std::string>> declaredChannels;
    std::vector<Error> alerts;
    FakeUpdater fakeUpdater;
};
