#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "platform/Once.h"
#include "platform/ScriptMessage.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Download;
class WebView;

// A request the native side loads: the default cache policy and a time-out.
struct URLRequest {
    Url url;
    int timeoutSeconds = 60;
};

// The channels of one window, in the order they were registered.
class UserContentController {
public:
    void addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, std::string name);
    ScriptMessageHandler* handler(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<std::pair<std::string, std::shared_ptr<ScriptMessageHandler>>> m_handlers;
};

// What a web view is made from. A popup's configuration also carries the engine's tie to its opener.
struct WebViewConfiguration {
    std::string applicationNameForUserAgent;
    bool elementFullscreenEnabled = false;
    std::shared_ptr<UserContentController> userContentController = std::make_shared<UserContentController>();
    std::shared_ptr<void> engineRelation;
    // Origins whose pages may show desktop notifications without asking; the engine is told them before its first
    // page loads. Which frame's notifications reach the desktop is still the UI delegate's to decide.
    std::vector<SecurityOrigin> notificationOrigins;
};

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationAction {
    std::optional<Url> request;
    std::optional<FrameInfo> targetFrame; // none: a request for a new window
    FrameInfo sourceFrame;
    NavigationType navigationType = NavigationType::Other;
    bool shouldPerformDownload = false;
    // Started by the user's click or key, not by script alone.
    bool userGesture = false;
    bool isRedirect = false; // a server redirect of a navigation already under way
};

struct NavigationResponse {
    std::optional<Url> url;
    bool isForMainFrame = false;
    bool canShowMIMEType = false;
    bool isHTTP = false;
    int statusCode = 0;
    std::string mimeType;
    std::optional<std::string> suggestedFilename;
    std::map<std::string, std::string> headers; // names in lower case
};

enum class NavigationActionPolicy { Cancel, Allow, Download };
enum class NavigationResponsePolicy { Cancel, Allow, Download };

// A failure to reach an address (network, name resolution, secure connection, time-out) has this domain,
// whatever engine library raised it; a load or a download that was cancelled has the code below, whatever
// its domain.
inline constexpr const char* urlLoadingErrorDomain = "URLLoading";
inline constexpr int cancelledLoadingCode = -999;

class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    virtual void decidePolicyForNavigationAction(WebView&, const NavigationAction&, Once<NavigationActionPolicy> decide)
    {
        decide(NavigationActionPolicy::Allow);
    }
    virtual void decidePolicyForNavigationResponse(
        WebView&, const NavigationResponse&, Once<NavigationResponsePolicy> decide)
    {
        decide(NavigationResponsePolicy::Allow);
    }
    virtual void didStartProvisionalNavigation(WebView&) { }
    virtual void didCommitNavigation(WebView&) { }
    // A failure before the page committed; the address that failed, when the engine names it.
    virtual void didFailProvisionalNavigation(WebView&, const Error&, const std::optional<Url>& /*failingURL*/) { }
    virtual void webContentProcessDidTerminate(WebView&) { }
    virtual void navigationDidBecomeDownload(WebView&, std::shared_ptr<Download>) { }
    virtual void titleDidChange(WebView&) { }
    // Whether a navigation whose initiating frame is not known may load this address into the main frame.
    // The engine asks this for navigations it let through without knowing their frames, and stops at the last
    // moment those that turn out to be top-level when the answer is no.
    virtual bool mainFrameMayLoad(const Url&) { return false; }
};

enum class MediaCaptureType { Camera, Microphone, CameraAndMicrophone };
enum class PermissionDecision { Prompt, Grant, Deny };

struct OpenPanelParameters {
    bool allowsMultipleSelection = false;
    bool allowsDirectories = false;
};

class UIDelegate {
public:
    virtual ~UIDelegate() = default;
    // A new web view for a page popup, made with the given configuration, or none.
    virtual WebView* createWebView(WebView&, WebViewConfiguration, const NavigationAction&) { return nullptr; }
    virtual void webViewDidClose(WebView&) { }
    virtual void runJavaScriptAlertPanel(WebView&, const std::string&, const FrameInfo&, Once<> done) { done(); }
    virtual void runJavaScriptConfirmPanel(WebView&, const std::string&, const FrameInfo&, Once<bool> done)
    {
        done(false);
    }
    virtual void runJavaScriptTextInputPanel(WebView&, const std::string& /*prompt*/,
        const std::optional<std::string>& /*defaultText*/, const FrameInfo&, Once<std::optional<std::string>> done)
    {
        done(std::nullopt);
    }
    virtual void runOpenPanel(WebView&, const OpenPanelParameters&, const FrameInfo&,
        Once<std::optional<std::vector<Url>>> done)
    {
        done(std::nullopt);
    }
    // Whether a notification the frame made may reach the desktop, and whether its origin may ask to notify.
    virtual bool allowsNotifications(WebView&, const FrameInfo&) { return false; }
    // Whether the frame's print() may show the engine's print dialog over the window (refused, the call returns).
    virtual bool allowsPrinting(WebView&, const FrameInfo&) { return false; }
    virtual void requestMediaCapturePermission(
        WebView&, const SecurityOrigin&, const FrameInfo&, MediaCaptureType, Once<PermissionDecision> decide)
    {
        decide(PermissionDecision::Deny);
    }
    // The frame's page reached for calls (RTCPeerConnection) on an engine built without them; told once per
    // document, at its first reach.
    virtual void pageReachedForMissingCalls(WebView&, const FrameInfo&) { }
};

// The engine's web view holding one page.
class WebView {
public:
    virtual ~WebView() = default;

    virtual void load(const URLRequest&) = 0;
    virtual std::optional<Url> url() const = 0;
    virtual std::string title() const = 0;
    virtual bool canGoBack() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    // Runs a script in the page; the completion gets its result as JSON.
    virtual void evaluateJavaScript(const std::string& script, Once<Result<nlohmann::json>> done) = 0;
    // Runs a function body with named arguments passed as values (never pasted into the script text).
    virtual void callAsyncJavaScript(
        const std::string& functionBody, const nlohmann::json& arguments, Once<Result<nlohmann::json>> done) = 0;
    virtual void setAllowsBackForwardNavigationGestures(bool) = 0;

    virtual void setNavigationDelegate(NavigationDelegate*) = 0;
    virtual void setUIDelegate(UIDelegate*) = 0;
    virtual const WebViewConfiguration& configuration() const = 0;

    // Files dropped on the view, as local file URLs; the page still receives the drop.
    std::function<void(const std::vector<Url>&)> didDropFiles;
};
