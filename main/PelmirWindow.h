#pragma once

#include "base/Url.h"
#include "main/AppLinkDestination.h"
#include "main/IncomingSharesBridge.h"
#include "main/TransferActivity.h"
#include "main/WidgetBridge.h"
#include "platform/Application.h"
#include "platform/WebView.h"
#include "platform/Window.h"

#include <functional>
#include <memory>

// A window holding one web view with the workspace page; the view's navigation and UI delegate.
class PelmirWindow final : public NavigationDelegate, public UIDelegate {
public:
    static constexpr const char* userAgentSuffix = "PelmirDesktopFiles/1 PelmirMediaAccess/1";
    static constexpr int contentWidth = 1160, contentHeight = 760;
    static constexpr int minContentWidth = 360, minContentHeight = 300;

    // "https://" + workspace host + "/": the first page of every new window.
    static const Url& home();
    // The link hosts plus the workspace, sign-in and two API hosts.
    static const HostSet& workspaceHosts();

    PelmirWindow(Application&, WebViewConfiguration);
    ~PelmirWindow() override;
    PelmirWindow(const PelmirWindow&) = delete;
    PelmirWindow& operator=(const PelmirWindow&) = delete;

    WebView& web() { return *m_web; }
    Window& window() { return *m_window; }

    // Set by the application: makes a new workspace window for a page popup.
    std::function<WebView*(WebViewConfiguration)> openWindow;

    void goBackInWorkspace();
    void goForwardInWorkspace();
    void reloadWorkspace();
    void close();
    // Ends the page's transfer activity: on close, when a navigation starts and when the page closes the window.
    void resetTransferActivity();

    // UIDelegate
    WebView* createWebView(WebView&, WebViewConfiguration, const NavigationAction&) override;
    void requestMediaCapturePermission(
        WebView&, const SecurityOrigin&, const FrameInfo&, MediaCaptureType, Once<PermissionDecision>) override;

private:
    void registerChannels(UserContentController&);

    std::unique_ptr<WebView> m_web;
    std::shared_ptr<TransferActivity> m_transferActivity;
    std::shared_ptr<WidgetBridge> m_widgetsBridge;
    std::shared_ptr<IncomingSharesBridge> m_incomingSharesBridge;
    std::unique_ptr<Window> m_window;
};
