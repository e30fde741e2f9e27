// Navigation decisions on WebKitGTK, and the frame facts they rest on.
//
// What the engine itself says, in the UI process:
// - decide-policy gives the request, the navigation type and whether it is a redirect hop; for a new-window
//   action (a link with a target that names no frame) the type of the decision says so, and window.open()
//   goes straight to create. It names neither the frame being navigated nor the one that started it.
// - The request of a redirect hop already carries the fetch metadata: Sec-Fetch-Dest "document" is the main
//   frame, "iframe" (or "frame", "embed", "object") a subframe. First requests do not carry it yet.
// - A response decision says reliably whether it is the main frame's main resource.
// What our web process extension adds (NavigationReports.cpp), each message arriving before the decision it
// belongs to (the messages and the engine's request travel the same connection, in that order):
// - "link" and "form": the frame whose link was followed or form submitted, and where its target points;
// - "open": the frame whose window.open was called;
// - "navigate": the frame being navigated (the Navigation API's navigate event), which fires only when the
//   navigation comes from that frame or one of its origin, so the frame also stands for the initiator.
// Where the frames stay unknown the navigation is taken as coming from an untrusted subframe, and the web
// process stops a top-level request this side did not allow (see allowed() and the extension's sendRequest).

#include "platform/gtk/engine/NavigationFrames.h"

#include "platform/gtk/engine/GtkNavigationClearances.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"
#include "platform/gtk/engine/PageAddresses.h"
#include "platform/gtk/protocol/NavigationProtocol.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Reports arrive a few milliseconds before their decision; older ones belong to nothing any more.
constexpr gint64 reportLifetime = 2 * G_USEC_PER_SEC;
constexpr std::size_t maxReports = 64;

std::string withoutFragment(std::string_view address) { return std::string(address.substr(0, address.find('#'))); }

std::string withoutQuery(std::string_view address) { return std::string(address.substr(0, address.find_first_of("?#"))); }

std::string_view header(SoupMessageHeaders* headers, const char* name)
{
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

// "https://host" or "https://host:port" of an address, or nothing.
std::string originOf(std::string_view address)
{
    auto url = Url::parse(address);
    if (!url || !url->scheme || !url->host || url->host->empty())
        return {};
    auto origin = asciiLower(*url->scheme) + "://" + asciiLower(*url->host);
    if (url->port)
        origin += ":" + std::to_string(*url->port);
    return origin;
}

NavigationType navigationTypeOf(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
    }
}

SoupMessageHeaders* requestHeaders(WebKitNavigationAction* action)
{
    auto* request = webkit_navigation_action_get_request(action);
    return request ? webkit_uri_request_get_http_headers(request) : nullptr;
}

GQuark blockedNavigationQuark() { return g_quark_from_static_string("pelmir-blocked-navigation"); }

} // namespace

FrameInfo unknownFrame() { return FrameInfo {false, std::nullopt, {}}; }

NavigationFrames::NavigationFrames(WebKitWebView* view)
    : m_view(view)
    , m_messages(view, g_signal_connect(view, "user-message-received", G_CALLBACK(messageReceived), this))
    , m_commits(view, g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
          if (event == WEBKIT_LOAD_COMMITTED)
              static_cast<NavigationFrames*>(self)->m_committed = true;
      }), this))
    , m_failures(view, g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), this))
    , m_pending(GObjectPtr<GCancellable>::adopt(g_cancellable_new()))
{
}

NavigationFrames::~NavigationFrames() { g_cancellable_cancel(m_pending.get()); }

void NavigationFrames::prepareEngine(WebKitWebContext* context)
{
    static bool prepared = false;
    if (std::exchange(prepared, true))
        return;
    auto& clearances = NavigationClearances::shared();
    // The web processes run sandboxed and would not see the folder otherwise.
    if (!clearances.folder().empty())
        webkit_web_context_add_path_to_sandbox(context, clearances.folder().c_str(), TRUE);
    webkit_web_context_register_uri_scheme(context, NavigationProtocol::blockedScheme,
        [](WebKitURISchemeRequest* request, gpointer) {
            GErrorPtr error(g_error_new_literal(blockedNavigationQuark(), 1, "The navigation was not allowed."));
            webkit_uri_scheme_request_finish_error(request, error.get());
        }, nullptr, nullptr);
}

void NavigationFrames::prepareSettings(WebKitSettings* settings)
{
    GOwned<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    for (gsize index = 0; index < webkit_feature_list_get_length(features.get()); ++index) {
        auto* feature = webkit_feature_list_get(features.get(), index);
        if (!std::strcmp(webkit_feature_get_identifier(feature), "NavigationAPI"))
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
}

gboolean NavigationFrames::messageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    const char* name = webkit_user_message_get_name(message);
    auto* self = static_cast<NavigationFrames*>(data);
    if (!name || std::strcmp(name, NavigationProtocol::reportName))
        return FALSE;
    self->received(message, false);
    return TRUE;
}

// Asks the page the view shows who may have sent its main frame to the address; the answer is a report.
void NavigationFrames::askWhoLeaves(const std::string& address)
{
    auto* question = webkit_user_message_new(NavigationProtocol::attributeName,
        g_variant_new(NavigationProtocol::attributeType, address.c_str()));
    webkit_web_view_send_message_to_page(m_view, question, m_pending.get(),
        [](GObject* view, GAsyncResult* result, gpointer data) {
            GErrorPtr error;
            auto answer = GObjectPtr<WebKitUserMessage>::adopt(
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
            // Cancelled when the view's frames went first.
            if (error)
                return;
            const char* name = answer ? webkit_user_message_get_name(answer.get()) : nullptr;
            if (name && !std::strcmp(name, NavigationProtocol::reportName))
                static_cast<NavigationFrames*>(data)->received(answer.get(), true);
        }, this);
}

// The main frame's load failed: one of a mail or phone address was stopped where its request left.
gboolean NavigationFrames::loadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingURI, GError*, gpointer data)
{
    std::string_view address = failingURI ? failingURI : "";
    std::string_view blocked = NavigationProtocol::blockedScheme;
    if (address.starts_with(blocked) && address.substr(blocked.size()).starts_with(":"))
        address.remove_prefix(blocked.size() + 1);
    auto scheme = asciiLower(address.substr(0, address.find(':')));
    if (address.find(':') != std::string_view::npos && (scheme == "mailto" || scheme == "tel"))
        static_cast<NavigationFrames*>(data)->askWhoLeaves(std::string(address));
    // The view's own handler decides what the failure shows.
    return FALSE;
}

// A report the extension sent before a decision, or its answer to a question of ours (`answer`).
void NavigationFrames::received(WebKitUserMessage* message, bool answer)
{
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(NavigationProtocol::reportType)))
        return;
    const char *kind = nullptr, *url = nullptr, *target = nullptr, *frameURL = nullptr, *protocol = nullptr, *host = nullptr;
    gboolean download = FALSE, isMainFrame = FALSE;
    guint16 port = 0;
    g_variant_get(parameters, "(&s&s&sbb&s&s&sq)", &kind, &url, &target, &download, &isMainFrame, &frameURL, &protocol,
        &host, &port);
    Report report {kind, withoutFragment(url), target, bool(download),
        FrameInfo {bool(isMainFrame), urlOf(frameURL), SecurityOrigin {protocol, host, port}}, g_get_monotonic_time()};
    bool leave = report.kind == "leave" || report.kind == "leave-unattributed";
    if (leave != answer)
        return;
    if (leave) {
        leaving(report, url);
        return;
    }
    m_reports.push_back(std::move(report));
    if (m_reports.size() > maxReports)
        m_reports.pop_front();
}

std::optional<NavigationFrames::Report> NavigationFrames::take(const std::string& url, bool initiator)
{
    auto now = g_get_monotonic_time();
    std::erase_if(m_reports, [&](const Report& report) { return report.time + reportLifetime < now; });
    for (auto it = m_reports.rbegin(); it != m_reports.rend(); ++it) {
        bool matches = initiator
            ? ((it->kind == "link" || it->kind == "open") && it->url == url)
                || (it->kind == "form" && withoutQuery(it->url) == withoutQuery(url)) // a GET form adds its query
            : (it->kind == "navigate" || it->kind == "navigate-unattributed") && it->url == url;
        if (!matches)
            continue;
        auto report = std::move(*it);
        m_reports.erase(std::next(it).base());
        return report;
    }
    return std::nullopt;
}

FrameInfo NavigationFrames::mainFrame() const
{
    auto url = urlOf(webkit_web_view_get_uri(m_view));
    return FrameInfo {true, url, securityOriginOf(url)};
}

void NavigationFrames::appWillLoad(const std::string& address)
{
    m_appLoad = withoutFragment(address);
    // The app's own load is the app's to decide: the web process lets it go, plain http included (which carries
    // no fetch metadata to say who started it).
    auto url = Url::parse(address);
    auto scheme = url && url->scheme ? asciiLower(*url->scheme) : std::string();
    if (scheme == "https" || scheme == "http")
        clear(*m_appLoad);
}

NavigationAction NavigationFrames::action(WebKitNavigationAction* action, bool newWindow)
{
    NavigationAction result;
    const char* uri = requestURI(action);
    result.request = urlOf(uri);
    result.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(action));
    result.sourceFrame = unknownFrame();
    if (!newWindow)
        result.targetFrame = unknownFrame();
    if (!uri)
        return result;
    auto url = withoutFragment(uri);

    if (webkit_navigation_action_is_redirect(action)) {
        result.isRedirect = true;
        // A hop of the main frame's navigation continues what its initiator started; it is that navigation's
        // when it carries the referrer origin that navigation had (another initiator's request shows its own
        // origin, or none when it hides it and so does the main frame's).
        auto* headers = requestHeaders(action);
        if (header(headers, "Sec-Fetch-Dest") == "document") {
            result.targetFrame = mainFrame();
            if (m_mainNavigation && m_mainNavigation->refererOrigin == originOf(header(headers, "Referer")))
                result.sourceFrame = m_mainNavigation->source;
        }
        return result;
    }

    if (!newWindow && m_appLoad && *std::exchange(m_appLoad, std::nullopt) == url
        && result.navigationType == NavigationType::Other) {
        // The app loads its own main frame: it stands for the page it loads.
        result.targetFrame = FrameInfo {true, result.request, securityOriginOf(result.request)};
        result.sourceFrame = *result.targetFrame;
        return result;
    }

    auto initiator = take(url, true);
    if (newWindow) {
        // Whatever its target said: the engine opens a new window for a target the frame may not navigate too
        // (a cross-origin frame's "_top" without the user's gesture).
        if (initiator)
            result.sourceFrame = initiator->frame;
        return result;
    }
    auto navigated = take(url, false);
    if (navigated)
        result.targetFrame = navigated->frame;
    else if (initiator && initiator->target == "main")
        result.targetFrame = mainFrame();
    if (initiator)
        result.sourceFrame = initiator->frame;
    else if (navigated && navigated->kind == "navigate")
        result.sourceFrame = navigated->frame;
    result.shouldPerformDownload = (initiator && initiator->download) || (navigated && navigated->download);
    return result;
}

// The main frame's load of a mail or phone address was let through without its frames known (no navigate event
// names them) and stopped where its request left: decided again now that they are, for what reaches the desktop.
// The load itself is over whatever the answer.
void NavigationFrames::leaving(const Report& report, const char* url)
{
    auto* web = GtkWorkspaceWebView::from(m_view);
    auto* delegate = web ? web->navigationDelegate() : nullptr;
    if (!delegate || !report.frame.isMainFrame)
        return;
    NavigationAction navigation;
    navigation.request = urlOf(url);
    navigation.targetFrame = report.frame;
    navigation.sourceFrame = report.kind == "leave" ? report.frame : unknownFrame();
    delegate->decidePolicyForNavigationAction(*web, navigation, Once<NavigationActionPolicy>([](NavigationActionPolicy) { }));
}

NavigationAction NavigationFrames::newWebViewAction(WebKitNavigationAction* action)
{
    auto newWindow = std::exchange(m_newWindow, std::nullopt);
    const char* uri = requestURI(action);
    if (newWindow && uri && newWindow->request && newWindow->request->text() == Url::parse(uri).value_or(Url {}).text())
        return *newWindow;
    return NavigationFrames::action(action, true);
}

void NavigationFrames::allowed(WebKitNavigationAction* action, const NavigationAction& navigation, bool mainFrameMayLoad)
{
    if (!navigation.targetFrame) {
        // The engine asks for a web view next.
        m_newWindow = navigation;
        return;
    }
    if (!navigation.request || !navigation.request->scheme)
        return;
    bool mainFrame = navigation.targetFrame->isMainFrame;
    if (mainFrame && !webkit_navigation_action_is_redirect(action))
        m_mainNavigation = MainNavigation {navigation.sourceFrame, originOf(header(requestHeaders(action), "Referer"))};
    auto scheme = asciiLower(*navigation.request->scheme);
    if (scheme != "https" && scheme != "http")
        return;
    if (mainFrame || mainFrameMayLoad)
        clear(withoutFragment(requestURI(action)));
    else
        // Let go as a subframe's: should it be the main frame's after all, in a page the engine makes in another
        // web process, that page must not find another view's entry for the address.
        NavigationClearances::shared().contest(withoutFragment(requestURI(action)));
}

// The address goes into this view's list, for its page and for a page the engine makes to carry on the view's
// navigation in another web process (a new window's first page; a page that goes to another site), whose id this
// side learns only once it commits.
void NavigationFrames::clear(const std::string& address)
{
    NavigationClearances::shared().grant(webkit_web_view_get_page_id(m_view), address);
}

void NavigationFrames::mainFrameLoadEnded()
{
    m_mainNavigation.reset();
    m_appLoad.reset();
}

std::optional<FrameInfo> NavigationFrames::mainNavigationSource() const
{
    if (m_mainNavigation)
        return m_mainNavigation->source;
    return m_committed ? std::nullopt : m_opener;
}
