// Where each navigation of the page may go: the window, a download, a new window, the desktop, or nowhere.

#include "main/PelmirWindow.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Schemes the desktop may be handed, and whether their addresses name a host (and with it, any port).
struct ExternalScheme {
    std::string_view name;
    bool hasHost;
};
constexpr std::array<ExternalScheme, 4> externalSchemes {{{"https", true}, {"http", true}, {"mailto", false}, {"tel", false}}};

bool hasUser(const Url& url) { return url.user || url.password; }

// What the desktop may be handed beyond the scheme: nothing that a handler could read differently from us.
// No user information, no host on mailto and tel, no backslash (some handlers take it for a slash), and no
// control characters or spaces. A web address may name any port: chat links to a build server on 8443 or a
// local server on 3000 are ordinary, and the browser reads the port as we do.
bool isPlainExternalAddress(const Url& url, const ExternalScheme& scheme)
{
    if (hasUser(url))
        return false;
    if (scheme.hasHost ? !url.host || url.host->empty() : url.host.has_value())
        return false;
    if (url.port && *url.port == 0)
        return false;
    auto text = url.text();
    if (std::ranges::any_of(text, [](unsigned char c) { return c <= ' ' || c == 0x7f || c == '\\'; }))
        return false;
    auto path = asciiLower(url.path);
    return path.find("%5c") == std::string::npos;
}

// A mail link keeps only what writes a message: some mail programs also take fields such as "attach" and add
// the named file to the message, which would let a page pick files to send. The address and each kept field
// stay as written; field names are compared decoded and ignoring case, as mail programs read them.
Url mailMessageOnly(Url url)
{
    constexpr std::array<std::string_view, 5> messageFields {"to", "cc", "bcc", "subject", "body"};
    if (!url.query) {
        url.fragment.reset();
        return url;
    }
    const std::string query = *url.query;
    std::string kept;
    std::string_view rest = query;
    while (true) {
        auto end = rest.find('&');
        auto field = rest.substr(0, end);
        Url name;
        name.query = std::string(field.substr(0, field.find('=')));
        auto decoded = name.queryItems().front().first;
        if (std::ranges::find(messageFields, asciiLower(decoded)) != messageFields.end())
            kept += (kept.empty() ? "" : "&") + std::string(field);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    url.query = kept.empty() ? std::nullopt : std::optional<std::string>(kept);
    url.fragment.reset();
    return url;
}

} // namespace

bool PelmirWindow::isInternal(const Url& url) const
{
    if (isWorkspace(url))
        return true;
    auto text = url.text();
    if (text == "about:blank")
        return true;
    if (url.scheme == "blob") {
        auto inner = Url::parse(std::string_view(text).substr(5));
        return inner && isWorkspace(*inner);
    }
    return false;
}

// about:blank and blob: documents take the origin of the frame that loads them: in the main frame, such a page is
// its maker's, under the workspace's origin and with its channels.
bool PelmirWindow::takesMakersOrigin(const Url& url) { return url.scheme == "blob" || url.text() == "about:blank"; }

void PelmirWindow::rememberOwnPage(const Url& url)
{
    // Entries go when their response comes; a navigation stopped before it leaves one behind.
    if (m_ownPages.size() >= 64)
        m_ownPages.clear();
    m_ownPages.insert(url.textWithoutFragment());
}

bool PelmirWindow::isProviderURL(const Url& url) const
{
    return url.scheme == "https" && url.host && !url.host->empty() && !hasUser(url);
}

// A frame counts as a workspace page only with a workspace address and the origin of one: about:blank,
// about:srcdoc and blob: frames take their creator's origin, so the address alone would let any frame that
// makes one pass for the workspace.
bool PelmirWindow::isTrustedSource(const FrameInfo& frame) const
{
    // A page in a window of untrusted lineage is its opener's, whatever its address says.
    if (!m_trustedLineage || !frame.request || !isInternal(*frame.request))
        return false;
    return WorkspaceOrigins::isWorkspaceOrigin(frame.securityOrigin);
}

bool PelmirWindow::startsCompanySSO(const NavigationAction& action, const Url& url) const
{
    auto& source = action.sourceFrame;
    if (!source.isMainFrame || !source.request || !isWorkspace(*source.request) || !isTrustedSource(source))
        return false;
    auto items = url.queryItems();
    if (items.empty())
        return false;
    bool codeFlow = std::ranges::any_of(items, [](auto& item) { return item.first == "response_type" && item.second == "code"; });
    if (!codeFlow)
        return false;
    auto redirect = std::ranges::find_if(items, [](auto& item) { return item.first == "redirect_uri"; });
    if (redirect == items.end() || !redirect->second)
        return false;
    auto callback = Url::parse(*redirect->second);
    return callback && isWorkspace(*callback) && callback->decodedPath() == "/api/auth/sso/callback";
}

void PelmirWindow::openExternal(const Url& url, const NavigationAction& action)
{
    // Only pages of the workspace send the user elsewhere, and a subframe only by a link the user followed.
    if (!isTrustedSource(action.sourceFrame))
        return;
    if (!action.sourceFrame.isMainFrame && action.navigationType != NavigationType::LinkActivated)
        return;
    auto scheme = asciiLower(url.scheme.value_or(""));
    auto known = std::ranges::find(externalSchemes, scheme, &ExternalScheme::name);
    if (known == externalSchemes.end() || !isPlainExternalAddress(url, *known))
        return;
    if (m_openWithDefaultHandler)
        m_openWithDefaultHandler(scheme == "mailto" ? mailMessageOnly(url) : url);
}

// A main-frame navigation goes on with the sign-in under way only when the sign-in itself makes it: a server
// redirect of the sign-in's own load, or a navigation of the provider's page the sign-in brought into the main
// frame. The workspace page that started the sign-in, its subframes and frames nobody could name never ride on
// it, however long the provider takes to answer.
bool PelmirWindow::continuesSignIn(const NavigationAction& action) const
{
    if (!m_signingInWithProvider)
        return false;
    if (action.isRedirect)
        return m_signInLoad != SignInLoad::None;
    return action.sourceFrame.isMainFrame && m_signInPageShown;
}

void PelmirWindow::endSignIn()
{
    m_signingInWithProvider = false;
    m_signInLoad = SignInLoad::None;
    m_signInPageShown = false;
}

void PelmirWindow::decidePolicyForNavigationAction(
    WebView& webView, const NavigationAction& action, Once<NavigationActionPolicy> decide)
{
    if (!action.request) {
        decide(NavigationActionPolicy::Cancel);
        return;
    }
    const Url& url = *action.request;
    if (url.scheme && asciiLower(*url.scheme) == "pelmir") {
        decide(NavigationActionPolicy::Cancel);
        if (auto mapped = AppLinkDestination::workspaceURL(url))
            webView.load({*mapped});
        return;
    }
    // History and reloads bring back only such pages as were let in, and a new window's first page is its opener's
    // to choose (the window's lineage says whether it is trusted).
    bool letIn = action.navigationType == NavigationType::BackForward || action.navigationType == NavigationType::Reload
        || !webView.url();
    if (letIn && takesMakersOrigin(url) && !action.shouldPerformDownload)
        rememberOwnPage(url);
    if (action.targetFrame && !action.targetFrame->isMainFrame) {
        decide(NavigationActionPolicy::Allow);
        return;
    }
    bool mainFrame = action.targetFrame && action.targetFrame->isMainFrame;
    bool continuing = mainFrame && continuesSignIn(action);
    if (isInternal(url)) {
        // Only the workspace page itself may put a page of its own making in the main frame; a subframe (or a frame
        // nobody could name) doing so would become the main frame of a workspace origin. History keeps only such
        // pages that were let in.
        if (mainFrame && takesMakersOrigin(url) && !action.shouldPerformDownload && !letIn) {
            if (!(action.sourceFrame.isMainFrame && isTrustedSource(action.sourceFrame))) {
                decide(NavigationActionPolicy::Cancel);
                return;
            }
            rememberOwnPage(url);
        }
        // A new main-frame load takes the place of whatever the main frame was loading.
        if (mainFrame && !action.isRedirect && !action.shouldPerformDownload) {
            if (continuing)
                m_signInLoad = SignInLoad::Allowed;
            else
                endSignIn();
        }
        decide(action.shouldPerformDownload ? NavigationActionPolicy::Download : NavigationActionPolicy::Allow);
        return;
    }
    if (mainFrame && isProviderURL(url) && (continuing || startsCompanySSO(action, url))) {
        m_signingInWithProvider = true;
        m_signInLoad = action.isRedirect ? SignInLoad::Loading : SignInLoad::Allowed;
        decide(NavigationActionPolicy::Allow);
        return;
    }
    decide(NavigationActionPolicy::Cancel);
    openExternal(url, action);
}

void PelmirWindow::decidePolicyForNavigationResponse(
    WebView&, const NavigationResponse& response, Once<NavigationResponsePolicy> decide)
{
    if (response.isForMainFrame && response.url && !isInternal(*response.url)
        && !(m_signingInWithProvider && isProviderURL(*response.url))) {
        decide(NavigationResponsePolicy::Cancel);
        return;
    }
    // The backstop for navigations whose frames nobody could name: such a page reaches the main frame only when
    // the workspace page itself sent it there.
    if (response.isForMainFrame && response.url && takesMakersOrigin(*response.url)
        && !m_ownPages.erase(response.url->textWithoutFragment())) {
        decide(NavigationResponsePolicy::Cancel);
        return;
    }
    // A provider's answer that says nothing of its type is no file to save: a page the engine can make of it
    // shows, anything else (the refusal of a proxy that cannot reach the provider carries no headers at all) ends
    // the sign-in's load, and the window stays.
    if (response.isForMainFrame && response.isHTTP && m_signingInWithProvider && response.url && !isInternal(*response.url)
        && !response.headers.contains("content-type")) {
        decide(response.canShowMIMEType ? NavigationResponsePolicy::Allow : NavigationResponsePolicy::Cancel);
        return;
    }
    if (response.isHTTP) {
        auto disposition = response.headers.find("content-disposition");
        if (disposition != response.headers.end() && asciiLower(disposition->second).starts_with("attachment")) {
            decide(NavigationResponsePolicy::Download);
            return;
        }
    }
    decide(response.canShowMIMEType ? NavigationResponsePolicy::Allow : NavigationResponsePolicy::Download);
}

// What the action rules allow into the main frame from a frame nobody could name: an internal address that is not
// a page of the frame's own making (see above). Such a
// navigation is never the sign-in's own, so a sign-in under way lets no provider page in this way.
bool PelmirWindow::mainFrameMayLoad(const Url& url) { return isInternal(url) && !takesMakersOrigin(url); }

WebView* PelmirWindow::createWebView(WebView&, WebViewConfiguration configuration, const NavigationAction& action)
{
    if (action.targetFrame || !action.request)
        return nullptr;
    if (!isInternal(*action.request)) {
        openExternal(*action.request, action);
        return nullptr;
    }
    // Trust passes only from the trusted main frame of a trusted window. Any other frame opening a window could
    // script its page (an about:blank or blob: page takes the opener's origin) and reach the channels through
    // it as a main frame; such a frame gets a window only for the user's own click or key, never from script
    // alone, and that window is untrusted for good.
    bool trustedOpener = action.sourceFrame.isMainFrame && isTrustedSource(action.sourceFrame);
    if (!trustedOpener && !action.userGesture)
        return nullptr;
    return m_openWindow ? m_openWindow(std::move(configuration), trustedOpener) : nullptr;
}
