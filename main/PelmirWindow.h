#pragma once

#include "base/Url.h"
#include "main/AppLinkDestination.h"
#include "main/FileRecords.h"
#include "main/IncomingSharesBridge.h"
#include "main/SavedFiles.h"
#include "main/TransferActivity.h"
#include "main/WidgetBridge.h"
#include "main/WorkspaceOrigins.h"
#include "platform/Application.h"
#include "platform/Download.h"
#include "platform/WebView.h"
#include "platform/Window.h"
#include "platform/Workspace.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// A window holding one web view with the workspace page; the view's navigation and UI delegate.
class PelmirWindow final : public NavigationDelegate, public UIDelegate {
public:
    static constexpr const char* userAgentSuffix = "PelmirDesktopFiles/1 PelmirMediaAccess/1";
    static constexpr int contentWidth = 1160, contentHeight = 760;
    static constexpr int minContentWidth = 360, minContentHeight = 300;

    // Makes a new workspace window for a page popup, trusted or not (see hasTrustedLineage); none when it
    // cannot.
    using WindowOpener = std::function<WebView*(WebViewConfiguration, bool trustedLineage)>;
    // Hands an address to the desktop's default handler without waiting.
    using DefaultHandler = std::function<bool(const Url&)>;

    // A window opened by another window's frame that may not speak for the workspace starts with
    // `trustedLineage` false.
    PelmirWindow(Application&, WebViewConfiguration, WindowOpener = {}, bool trustedLineage = true);
    ~PelmirWindow() override;
    PelmirWindow(const PelmirWindow&) = delete;
    PelmirWindow& operator=(const PelmirWindow&) = delete;

    WebView& web() { return *m_web; }
    Window& window() { return *m_window; }

    // Whether the window's page may speak for the workspace at all. Not when a frame other than the trusted main
    // frame of a trusted window opened it, for that frame can script the page it opened: such a window, and every
    // window it opens, stays untrusted for its whole life.
    bool hasTrustedLineage() const { return m_trustedLineage; }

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
    bool allowsNotifications(WebView&, const FrameInfo&) override;
    // Calls on an engine without them: the workspace page's first reach for them offers the page to the browser.
    static constexpr const char* callsNeedNewerEngine = "Calls need a newer web engine. Open this page in your browser?";
    static constexpr const char* openInBrowser = "Open in Browser";
    void pageReachedForMissingCalls(WebView&, const FrameInfo&) override;
    bool allowsPrinting(WebView&, const FrameInfo&) override;
    // The origins the engine lets notify without asking: the link hosts on https.
    static std::vector<SecurityOrigin> notificationOrigins();

    // Navigation policy and page lifecycle
    // Set when a sign-in through an outside identity provider starts; cleared when a workspace page commits, and
    // when the sign-in's load fails, becomes a download or gives way to a load the sign-in did not start.
    bool signingInWithProvider() const { return m_signingInWithProvider; }
    // Where addresses for the desktop go: the desktop's default handler unless another is set, once, before the
    // window's page loads.
    void setDefaultHandler(DefaultHandler handler) { m_openWithDefaultHandler = std::move(handler); }
    void decidePolicyForNavigationAction(WebView&, const NavigationAction&, Once<NavigationActionPolicy>) override;
    void decidePolicyForNavigationResponse(WebView&, const NavigationResponse&, Once<NavigationResponsePolicy>) override;
    bool mainFrameMayLoad(const Url&) override;
    void didStartProvisionalNavigation(WebView&) override;
    void didCommitNavigation(WebView&) override;
    void didFailProvisionalNavigation(WebView&, const Error&, const std::optional<Url>& failingURL) override;
    void webContentProcessDidTerminate(WebView&) override;
    void webViewDidClose(WebView&) override;
    void runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo&, Once<> done) override;
    void runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo&, Once<bool> done) override;
    void runJavaScriptTextInputPanel(WebView&, const std::string& prompt, const std::optional<std::string>& defaultText,
        const FrameInfo&, Once<std::optional<std::string>> done) override;

    // Files and downloads
    // The picked files, saved-files requests, chat saves, downloads and opened documents of this window.
    SavedFiles& files() { return *m_files; }
    void navigationDidBecomeDownload(WebView&, std::shared_ptr<Download>) override;
    void runOpenPanel(WebView&, const OpenPanelParameters&, const FrameInfo&,
        Once<std::optional<std::vector<Url>>> done) override;

private:
    void registerChannels(UserContentController&);
    // What this window's channels ask of it per message; false once the window is gone.
    WorkspaceOrigins::Lineage lineage() const;

    // Navigation policy
    bool isInternal(const Url&) const;
    bool isProviderURL(const Url&) const;
    bool startsCompanySSO(const NavigationAction&, const Url&) const;
    bool isTrustedSource(const FrameInfo&) const;
    static bool takesMakersOrigin(const Url&);
    void rememberOwnPage(const Url&);
    void openExternal(const Url&, const NavigationAction&);
    bool continuesSignIn(const NavigationAction&) const;
    void endSignIn();

    // An https address on a workspace host, default port, no user or password.
    bool isWorkspace(const Url&) const;

    // Calls: the bar that offers the page to the browser is shown at most once for each page the window commits,
    // and goes with that page.
    bool m_callsOffered = false;
    void withdrawCallsOffer();
    void openPageInBrowser();
    // The sheet for a page's alert, confirm or prompt, or none when the frame that asked may not ask the user.
    std::optional<AlertSpec> dialogSheet(const std::string& message, const FrameInfo&) const;
    // The frame is the main frame showing the provider's page that this window's own sign-in brought in.
    bool showsSignInProvider(const FrameInfo&) const;

    // Files and downloads
    void rememberDroppedFiles(const std::vector<Url>&);
    void closeFiles();

    // The sign-in's own main-frame load: none in flight, allowed but not yet started, or loading. A failure
    // that comes before the allowed load starts is that of the load it replaces.
    enum class SignInLoad { None, Allowed, Loading };
    SignInLoad m_signInLoad = SignInLoad::None;
    // The main frame shows a page the sign-in loaded (a provider's), whose own navigations go on with it.
    bool m_signInPageShown = false;

    WindowOpener m_openWindow;
    DefaultHandler m_openWithDefaultHandler = Workspace::openURL;
    bool m_signingInWithProvider = false;
    std::unique_ptr<WebView> m_web;
    bool m_trustedLineage = true;
    // Pages of the workspace page's own making (blob: addresses) it sent to the main frame, until they answer.
    std::set<std::string> m_ownPages;
    std::shared_ptr<TransferActivity> m_transferActivity;
    std::shared_ptr<WidgetBridge> m_widgetsBridge;
    std::shared_ptr<IncomingSharesBridge> m_incomingSharesBridge;
    std::unique_ptr<Window> m_window;
    // Goes before the rest of the window (closeFiles), with the downloads and saves it holds. Shared only so that
    // the bridge and late panels can tell that it is gone.
    std::shared_ptr<SavedFiles> m_files;
    // What panels, scripts and applications finishing later use to learn that the window is gone.
    std::shared_ptr<PelmirWindow*> m_weakSelf = std::make_shared<PelmirWindow*>(this);
};
