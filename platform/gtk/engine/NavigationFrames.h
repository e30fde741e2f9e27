#pragma once

#include "platform/WebView.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit.h>

#include <deque>
#include <optional>
#include <string>

// The frames of one view's navigations. WebKitGTK's navigation action names neither the frame that starts a
// navigation nor the frame it is for; our web process extension reports them (platform/gtk/web-extension/
// NavigationReports.cpp) just before the engine asks for a decision, and checks every top-level request
// (RequestClearances.cpp) against the main-frame loads this side allowed. Frames that stay unknown are an untrusted subframe.
// Lives no longer than its view.
class NavigationFrames {
public:
    explicit NavigationFrames(WebKitWebView*);
    ~NavigationFrames();
    NavigationFrames(const NavigationFrames&) = delete;
    NavigationFrames& operator=(const NavigationFrames&) = delete;

    // Before the engine's first web process: the folder of allowed main-frame loads, readable inside the
    // web processes' sandbox, and the scheme blocked top-level requests are sent to.
    static void prepareEngine(WebKitWebContext*);
    // The Navigation API, whose navigate event names the frame being navigated.
    static void prepareSettings(WebKitSettings*);

    // The action of a navigation decision (decide-policy), or of a request for a new web view (create).
    NavigationAction action(WebKitNavigationAction*, bool newWindow);
    NavigationAction newWebViewAction(WebKitNavigationAction*);
    // A load the app itself starts in the main frame.
    void appWillLoad(const std::string& address);
    // The decision was to load: remember a main-frame navigation's initiator for its redirects, and let the
    // web processes take the address into a main frame when it is for the main frame or the delegate allows it
    // from anyone.
    void allowed(WebKitNavigationAction*, const NavigationAction&, bool mainFrameMayLoad);
    // The main frame's provisional load committed or failed.
    void mainFrameLoadEnded();
    // The frame that started the main frame's navigation under way, when it is known. A new window's first page is
    // its opener's: the frame whose window.open or link made the window, handed over by openedBy.
    std::optional<FrameInfo> mainNavigationSource() const;
    void openedBy(FrameInfo opener) { m_opener = std::move(opener); }

private:
    struct Report {
        std::string kind;
        std::string url;
        std::string target;
        bool download = false;
        FrameInfo frame;
        gint64 time = 0;
    };
    struct MainNavigation {
        FrameInfo source;
        std::string refererOrigin;
    };

    static gboolean messageReceived(WebKitWebView*, WebKitUserMessage*, gpointer self);
    void received(WebKitUserMessage* report, bool answer);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingURI, GError*, gpointer self);
    void askWhoLeaves(const std::string& address);
    // Lets the web processes take the address into this view's main frame.
    void clear(const std::string& address);
    std::optional<Report> take(const std::string& url, bool initiator);
    void leaving(const Report&, const char* url);
    FrameInfo mainFrame() const;

    WebKitWebView* m_view;
    SignalConnection m_messages;
    SignalConnection m_commits;
    SignalConnection m_failures;
    // Whether the view's main frame ever committed a page: until then a new window's first page is its opener's.
    bool m_committed = false;
    // The questions to the page not answered yet; cancelled with these frames.
    GObjectPtr<GCancellable> m_pending;
    std::deque<Report> m_reports;
    std::optional<std::string> m_appLoad;
    std::optional<MainNavigation> m_mainNavigation;
    std::optional<FrameInfo> m_opener;
    // The action of the new-window decision just allowed, for the request for a web view that follows it.
    std::optional<NavigationAction> m_newWindow;
};

// Frames the UI process cannot tell count as an untrusted subframe with an opaque origin.
FrameInfo unknownFrame();
