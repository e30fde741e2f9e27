#pragma once

#include "platform/WebView.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/engine/NavigationFrames.h"
#include "platform/gtk/engine/FrameRequestQueue.h"

#include <webkit/webkit.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ScriptChannelHost;
class ViewNotifications;

// The workspace page's web view on WebKitGTK.
class GtkWorkspaceWebView final : public WebView {
public:
    explicit GtkWorkspaceWebView(WebViewConfiguration);
    ~GtkWorkspaceWebView() override;

    GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }
    WebKitWebView* view() const { return m_view.get(); }
    static GtkWorkspaceWebView* from(WebKitWebView*);

    void load(const URLRequest&) override;
    std::optional<Url> url() const override;
    std::string title() const override;
    bool canGoBack() const override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void evaluateJavaScript(const std::string& script, Once<Result<nlohmann::json>> done) override;
    void callAsyncJavaScript(
        const std::string& functionBody, const nlohmann::json& arguments, Once<Result<nlohmann::json>> done) override;
    void setAllowsBackForwardNavigationGestures(bool) override;
    void setNavigationDelegate(NavigationDelegate* delegate) override { m_navigationDelegate = delegate; }
    void setUIDelegate(UIDelegate* delegate) override { m_uiDelegate = delegate; }
    const WebViewConfiguration& configuration() const override { return m_configuration; }

    void executeEditingCommand(const char* command);
    // Whether the page can be offered a key and hand it back: its process is running and responsive.
    bool pageAnswersKeys() const;

    NavigationDelegate* navigationDelegate() const { return m_navigationDelegate; }
    UIDelegate* uiDelegate() const { return m_uiDelegate; }
    FrameRequestQueue& frameRequests() { return *m_requests; }
    // A navigation the delegate turned into a download, with the frame it came from, kept for the download the
    // engine starts for it next; taken by the download's address (without its fragment), or nothing.
    void decidedDownload(const char* address, FrameInfo);
    std::optional<FrameInfo> takeDecidedDownload(const char* address);

private:
    void connectSignals();

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void loadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer);
    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer);

    WebViewConfiguration m_configuration;
    GObjectPtr<WebKitWebView> m_view;
    // Declared after the view: it goes first.
    std::unique_ptr<NavigationFrames> m_frames;
    std::unique_ptr<FrameRequestQueue> m_requests;
    std::unique_ptr<ScriptChannelHost> m_channels;
    std::unique_ptr<ViewNotifications> m_notifications;
    std::vector<SignalConnection> m_connections;
    // The engine has no per-request time-out: loads the app starts are stopped after theirs and reported as timed out.
    guint m_loadTimeout = 0;
    bool m_loadTimedOut = false;
    bool m_pageProcessGone = false;
    void stopLoadTimeout();
    NavigationDelegate* m_navigationDelegate = nullptr;
    UIDelegate* m_uiDelegate = nullptr;
    struct DecidedDownload {
        std::string address;
        FrameInfo frame;
        gint64 time = 0;
    };
    std::deque<DecidedDownload> m_decidedDownloads;
    // Answers handed out to the page's delegates find out here whether the view is still there.
    std::shared_ptr<GtkWorkspaceWebView*> m_self;
};
