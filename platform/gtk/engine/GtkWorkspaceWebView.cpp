#include "platform/gtk/engine/GtkWorkspaceWebView.h"

#include "platform/Localization.h"
#include "platform/gtk/engine/GtkEngine.h"
#include "platform/gtk/engine/PageAddresses.h"
#include "platform/gtk/engine/PolicyAnswer.h"
#include "platform/gtk/engine/ViewCalls.h"
#include "platform/gtk/engine/ViewDownloads.h"
#include "platform/gtk/engine/ViewDrops.h"
#include "platform/gtk/engine/ViewFileChooser.h"
#include "platform/gtk/engine/ViewMediaCapture.h"
#include "platform/gtk/engine/ViewNotifications.h"
#include "platform/gtk/engine/ScriptChannelHost.h"
#include "platform/gtk/protocol/FrameRequestProtocol.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <string_view>

namespace {

const GQuark selfQuark = g_quark_from_static_string("pelmir-web-view");

Error errorFrom(const GError* error)
{
    return Error {g_quark_to_string(error->domain), error->code, error->message ? error->message : ""};
}

Result<nlohmann::json> jsonFrom(JSCValue* value)
{
    if (!value || jsc_value_is_undefined(value))
        return nlohmann::json();
    GText text(jsc_value_to_json(value, 0));
    if (!text)
        return nlohmann::json();
    auto parsed = nlohmann::json::parse(text.get(), nullptr, false);
    if (parsed.is_discarded())
        return failWith(Error {"JSON", 1, "The script's result could not be read."});
    return parsed;
}

GVariant* variantFrom(const nlohmann::json& arguments)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (arguments.is_object()) {
        for (auto& [key, value] : arguments.items()) {
            GVariant* item = nullptr;
            if (value.is_string())
                item = g_variant_new_string(value.get<std::string>().c_str());
            else if (value.is_boolean())
                item = g_variant_new_boolean(value.get<bool>());
            else if (value.is_number_integer())
                item = g_variant_new_int64(value.get<std::int64_t>());
            else if (value.is_number())
                item = g_variant_new_double(value.get<double>());
            if (item)
                g_variant_builder_add(&builder, "{sv}", key.c_str(), item);
        }
    }
    return g_variant_builder_end(&builder);
}

// Lets a script dialog go from the main loop, closed.
void closeLater(WebKitScriptDialog* dialog)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) {
        auto* dialog = static_cast<WebKitScriptDialog*>(data);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
        return G_SOURCE_REMOVE;
    }, dialog, nullptr);
}

void finishScript(GObject* source, GAsyncResult* result, gpointer data, bool callAsync)
{
    std::unique_ptr<Once<Result<nlohmann::json>>> done(static_cast<Once<Result<nlohmann::json>>*>(data));
    GErrorPtr error;
    auto* view = WEBKIT_WEB_VIEW(source);
    auto value = GObjectPtr<JSCValue>::adopt(callAsync
            ? webkit_web_view_call_async_javascript_function_finish(view, result, error.out())
            : webkit_web_view_evaluate_javascript_finish(view, result, error.out()));
    if (error) {
        (*done)(failWith(errorFrom(error.get())));
        return;
    }
    (*done)(jsonFrom(value.get()));
}

} // namespace

GtkWorkspaceWebView::GtkWorkspaceWebView(WebViewConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_self(std::make_shared<GtkWorkspaceWebView*>(this))
{
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_fullscreen(settings.get(), m_configuration.elementFullscreenEnabled);
    // Pages may open windows without a click (after a request returns, say); what each one may load is
    // still the navigation policy's to decide.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // Calls need it; an engine built without WebRTC keeps RTCPeerConnection undefined whatever this says.
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    if (!m_configuration.applicationNameForUserAgent.empty()) {
        std::string agent = webkit_settings_get_user_agent(settings.get());
        agent += " " + m_configuration.applicationNameForUserAgent;
        webkit_settings_set_user_agent(settings.get(), agent.c_str());
    }
    // Without a GPU the pages' layers would be composited by a software GL, which doubles the web process's
    // memory; painted in software from the start, pages keep their frame rate.
    if (!GtkEngine::machineHasGpu())
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    NavigationFrames::prepareSettings(settings.get());
    NavigationFrames::prepareEngine(GtkEngine::context());
    ViewNotifications::grantOrigins(GtkEngine::context(), m_configuration.notificationOrigins);
    auto* related = static_cast<WebKitWebView*>(m_configuration.engineRelation.get());
    GtkWidget* widget = related
        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings.get(), nullptr))
        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", GtkEngine::context(), "network-session",
              GtkEngine::networkSession(), "settings", settings.get(), nullptr));
    m_view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(widget));
    // The opener is needed only to make the view; held longer, it would outlive its own window.
    m_configuration.engineRelation.reset();
    g_object_set_qdata(G_OBJECT(widget), selfQuark, this);
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    m_frames = std::make_unique<NavigationFrames>(m_view.get());
    m_requests = std::make_unique<FrameRequestQueue>(m_view.get());

    // The channels are the ones the controller serves: the window registers them after making the view.
    m_channels = std::make_unique<ScriptChannelHost>(m_view.get(), m_configuration.userContentController, this);
    connectSignals();
    m_connections.push_back(connectFileChooser(*this));
    connectDrops(*this);
    watchDownloads();
    m_connections.push_back(connectMediaCapture(*this));
    m_connections.push_back(connectCallsReports(*this));
    m_notifications = std::make_unique<ViewNotifications>(*this);
}

GtkWorkspaceWebView::~GtkWorkspaceWebView()
{
    *m_self = nullptr;
    stopLoadTimeout();
    m_connections.clear();
    m_channels.reset();
    m_notifications.reset();
    g_object_set_qdata(G_OBJECT(m_view.get()), selfQuark, nullptr);
    if (auto* parent = gtk_widget_get_parent(widget()); parent && GTK_IS_WINDOW(parent))
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
}

GtkWorkspaceWebView* GtkWorkspaceWebView::from(WebKitWebView* view)
{
    return static_cast<GtkWorkspaceWebView*>(g_object_get_qdata(G_OBJECT(view), selfQuark));
}

void GtkWorkspaceWebView::connectSignals()
{
    auto connect = [&](const char* signal, GCallback callback) {
        m_connections.emplace_back(m_view.get(), g_signal_connect(m_view.get(), signal, callback, this));
    };
    connect("decide-policy", G_CALLBACK(decidePolicy));
    connect("create", G_CALLBACK(create));
    connect("load-changed", G_CALLBACK(loadChanged));
    connect("load-failed", G_CALLBACK(loadFailed));
    connect("script-dialog", G_CALLBACK(scriptDialog));
    connect("print", G_CALLBACK(print));
    connect("notify::title", gcallback([](WebKitWebView*, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        if (self->m_navigationDelegate)
            self->m_navigationDelegate->titleDidChange(*self);
    }));
    connect("web-process-terminated", gcallback([](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        self->m_pageProcessGone = true;
        if (self->m_navigationDelegate)
            self->m_navigationDelegate->webContentProcessDidTerminate(*self);
    }));
    connect("close", gcallback([](WebKitWebView*, gpointer data) {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        if (self->m_uiDelegate)
            self->m_uiDelegate->webViewDidClose(*self);
    }));
}

void GtkWorkspaceWebView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
        self->stopLoadTimeout();
    if (event == WEBKIT_LOAD_COMMITTED)
        self->m_frames->mainFrameLoadEnded();
    if (event == WEBKIT_LOAD_STARTED)
        self->m_pageProcessGone = false;
    if (!self->m_navigationDelegate)
        return;
    if (event == WEBKIT_LOAD_STARTED)
        self->m_navigationDelegate->didStartProvisionalNavigation(*self);
    else if (event == WEBKIT_LOAD_COMMITTED)
        self->m_navigationDelegate->didCommitNavigation(*self);
}

// The engine's errors as the window knows them. Errors of reaching the address (GIO's input/output,
// name resolution and TLS errors, libsoup's session errors and WebKit's network errors) are the URL-loading
// kind, a cancelled load among them (WebKit's or GIO's cancellation); WebKit's policy errors (a navigation
// cancelled by policy or turned into a download: "Frame load interrupted"), download, plug-in and media
// errors and our own blocked-navigation error keep their domains.
static Error loadError(const GError* error)
{
    bool urlLoading = error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR
        || error->domain == SOUP_SESSION_ERROR || error->domain == WEBKIT_NETWORK_ERROR;
    bool cancelled = (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        || (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED);
    return Error {urlLoading ? urlLoadingErrorDomain : g_quark_to_string(error->domain),
        cancelled ? cancelledLoadingCode : error->code, error->message ? error->message : ""};
}

gboolean GtkWorkspaceWebView::loadFailed(WebKitWebView*, WebKitLoadEvent event, const char* failingURI, GError* error, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    self->m_frames->mainFrameLoadEnded();
    bool timedOut = std::exchange(self->m_loadTimedOut, false);
    self->stopLoadTimeout();
    auto timedOutText = Localization::text("The request timed out.");
    GErrorPtr timeout(timedOut ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, timedOutText.c_str()) : nullptr);
    if (timeout)
        error = timeout.get();
    if (!self->m_navigationDelegate)
        return FALSE;
    // A failure after the page committed leaves the page as it is.
    if (event != WEBKIT_LOAD_COMMITTED)
        self->m_navigationDelegate->didFailProvisionalNavigation(*self, loadError(error), urlOf(failingURI));
    // The window tells the user or not; the engine's own error page would replace what the window shows.
    return TRUE;
}

gboolean GtkWorkspaceWebView::scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    auto* delegate = self->m_uiDelegate;
    if (!delegate)
        return FALSE;
    // Anything but these three (a page asking before it unloads) is the engine's own to show.
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_PROMPT)
        return FALSE;
    std::string message = webkit_script_dialog_get_message(dialog);
    // Closed from the main loop once answered: the engine still uses the dialog after this signal returns, and an
    // answer can come before that (a sheet answered at once); the page waits until then.
    GOwned<WebKitScriptDialog, closeLater> held(webkit_script_dialog_ref(dialog));
    // The frame whose alert, confirm or prompt is running; one that cannot be told is nobody the window trusts.
    auto frame = self->m_requests->take(FrameRequestProtocol::dialogKind).value_or(unknownFrame());
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->runJavaScriptAlertPanel(*self, message, frame, Once<>([held = std::move(held)] { }));
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->runJavaScriptConfirmPanel(*self, message, frame, Once<bool>([held = std::move(held)](bool confirmed) {
            webkit_script_dialog_confirm_set_confirmed(held.get(), confirmed);
        }));
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        std::optional<std::string> defaultText;
        if (auto* text = webkit_script_dialog_prompt_get_default_text(dialog))
            defaultText = text;
        delegate->runJavaScriptTextInputPanel(*self, message, defaultText, frame,
            Once<std::optional<std::string>>([held = std::move(held)](std::optional<std::string> text) {
                if (text)
                    webkit_script_dialog_prompt_set_text(held.get(), text->c_str());
            }));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// The engine starts a decided download at once; one that never started belongs to nothing after a while.
constexpr gint64 decidedDownloadLifetime = 10 * G_USEC_PER_SEC;
constexpr std::size_t maxDecidedDownloads = 64;

static std::string withoutFragment(const char* address)
{
    std::string_view text = address ? address : "";
    return std::string(text.substr(0, text.find('#')));
}

void GtkWorkspaceWebView::decidedDownload(const char* address, FrameInfo frame)
{
    m_decidedDownloads.push_back({withoutFragment(address), std::move(frame), g_get_monotonic_time()});
    if (m_decidedDownloads.size() > maxDecidedDownloads)
        m_decidedDownloads.pop_front();
}

std::optional<FrameInfo> GtkWorkspaceWebView::takeDecidedDownload(const char* address)
{
    auto now = g_get_monotonic_time();
    std::erase_if(m_decidedDownloads, [&](auto& decided) { return decided.time + decidedDownloadLifetime < now; });
    auto found = std::ranges::find(m_decidedDownloads, withoutFragment(address), &DecidedDownload::address);
    if (found == m_decidedDownloads.end())
        return std::nullopt;
    auto frame = std::move(found->frame);
    m_decidedDownloads.erase(found);
    return frame;
}

// The engine's print dialog holds the page's script until it closes, and would speak for the window: only a frame
// the delegate allows gets it. Our extension lets no frame inside the page reach the engine's print() (a frame's
// print is refused there, so the engine never puts one off either), so the request is the main frame's: the one
// the extension reported calling it, or, when that report comes late or the engine asks for a print it put off
// until the page loaded, the main frame as the view shows it.
gboolean GtkWorkspaceWebView::print(WebKitWebView*, WebKitPrintOperation*, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    auto frame = self->m_requests->take(FrameRequestProtocol::printKind);
    if (!frame) {
        auto page = self->url();
        frame = FrameInfo {true, page, securityOriginOf(page)};
    }
    if (self->m_uiDelegate && self->m_uiDelegate->allowsPrinting(*self, *frame))
        return FALSE;
    auto& origin = frame->securityOrigin;
    auto from = origin.host.empty() ? std::string("a frame that could not be told") : origin.protocol + "://" + origin.host;
    g_message("A print() the window does not trust was refused (%s).", from.c_str());
    return TRUE;
}

void GtkWorkspaceWebView::load(const URLRequest& request)
{
    auto text = request.url.text();
    auto uriRequest = GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(text.c_str()));
    m_frames->appWillLoad(text);
    webkit_web_view_load_request(m_view.get(), uriRequest.get());
    stopLoadTimeout();
    m_loadTimeout = g_timeout_add_seconds(request.timeoutSeconds, [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        self->m_loadTimeout = 0;
        self->m_loadTimedOut = true;
        webkit_web_view_stop_loading(self->m_view.get());
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkWorkspaceWebView::stopLoadTimeout()
{
    if (m_loadTimeout)
        g_source_remove(std::exchange(m_loadTimeout, 0));
    m_loadTimedOut = false;
}

std::optional<Url> GtkWorkspaceWebView::url() const { return urlOf(webkit_web_view_get_uri(m_view.get())); }

std::string GtkWorkspaceWebView::title() const
{
    auto* title = webkit_web_view_get_title(m_view.get());
    return title ? title : "";
}

bool GtkWorkspaceWebView::canGoBack() const { return webkit_web_view_can_go_back(m_view.get()); }

void GtkWorkspaceWebView::goBack() { webkit_web_view_go_back(m_view.get()); }

void GtkWorkspaceWebView::goForward() { webkit_web_view_go_forward(m_view.get()); }

void GtkWorkspaceWebView::reload() { webkit_web_view_reload(m_view.get()); }

void GtkWorkspaceWebView::evaluateJavaScript(const std::string& script, Once<Result<nlohmann::json>> done)
{
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) { finishScript(source, result, data, false); },
        new Once<Result<nlohmann::json>>(std::move(done)));
}

void GtkWorkspaceWebView::callAsyncJavaScript(
    const std::string& functionBody, const nlohmann::json& arguments, Once<Result<nlohmann::json>> done)
{
    webkit_web_view_call_async_javascript_function(m_view.get(), functionBody.c_str(), gssize(functionBody.size()),
        variantFrom(arguments), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) { finishScript(source, result, data, true); },
        new Once<Result<nlohmann::json>>(std::move(done)));
}

void GtkWorkspaceWebView::setAllowsBackForwardNavigationGestures(bool allowed)
{
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(m_view.get()), allowed);
}

// The engine drops the keys of a page whose process is gone, and a hung page answers none: the menu's keys then
// must not wait for it (Reload is the way out of both).
bool GtkWorkspaceWebView::pageAnswersKeys() const
{
    return !m_pageProcessGone && webkit_web_view_get_is_web_process_responsive(m_view.get());
}

void GtkWorkspaceWebView::executeEditingCommand(const char* command)
{
    webkit_web_view_execute_editing_command(m_view.get(), command);
}

gboolean GtkWorkspaceWebView::decidePolicy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    auto* delegate = self->m_navigationDelegate;
    if (!delegate)
        return FALSE;
    auto answer = std::make_shared<PolicyAnswer>(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto navigation = self->m_frames->action(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        GOwned<WebKitNavigationAction, webkit_navigation_action_free> held(webkit_navigation_action_copy(action));
        delegate->decidePolicyForNavigationAction(*self, navigation,
            Once<NavigationActionPolicy>([answer, held = std::move(held), navigation, view = self->m_self](NavigationActionPolicy policy) {
                switch (policy) {
                case NavigationActionPolicy::Allow:
                    // Listed before the engine goes on, so the web process finds it when the request leaves.
                    if (auto* self = *view; self && self->m_frames) {
                        bool anyone = navigation.request && self->m_navigationDelegate
                            && self->m_navigationDelegate->mainFrameMayLoad(*navigation.request);
                        self->m_frames->allowed(held.get(), navigation, anyone);
                    }
                    answer->use();
                    break;
                case NavigationActionPolicy::Download:
                    if (auto* self = *view)
                        self->decidedDownload(requestURI(held.get()), navigation.sourceFrame);
                    answer->download();
                    break;
                case NavigationActionPolicy::Cancel: answer->ignore(); break;
                }
            }));
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        auto* response = webkit_response_policy_decision_get_response(responseDecision);
        NavigationResponse navigation;
        navigation.url = urlOf(webkit_uri_response_get_uri(response));
        navigation.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
        navigation.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(responseDecision);
        navigation.statusCode = int(webkit_uri_response_get_status_code(response));
        if (auto* mime = webkit_uri_response_get_mime_type(response))
            navigation.mimeType = mime;
        if (auto* name = webkit_uri_response_get_suggested_filename(response))
            navigation.suggestedFilename = name;
        if (auto* headers = webkit_uri_response_get_http_headers(response)) {
            navigation.isHTTP = true;
            soup_message_headers_foreach(headers, [](const char* name, const char* value, gpointer map) {
                auto& headerMap = *static_cast<std::map<std::string, std::string>*>(map);
                auto key = asciiLower(name);
                if (!headerMap.contains(key))
                    headerMap[key] = value;
            }, &navigation.headers);
        }
        // A download made of the response is the frame's whose navigation it answers: the main frame's is that of
        // the frame that started the main frame's navigation; a subframe's frame is not known here.
        auto frame = navigation.isForMainFrame ? self->m_frames->mainNavigationSource().value_or(unknownFrame())
                                               : unknownFrame();
        const char* uri = webkit_uri_response_get_uri(response);
        std::string address = uri ? uri : "";
        delegate->decidePolicyForNavigationResponse(*self, navigation,
            Once<NavigationResponsePolicy>([answer, view = self->m_self, frame, address](NavigationResponsePolicy policy) {
                switch (policy) {
                case NavigationResponsePolicy::Allow: answer->use(); break;
                case NavigationResponsePolicy::Download:
                    if (auto* self = *view)
                        self->decidedDownload(address.c_str(), frame);
                    answer->download();
                    break;
                case NavigationResponsePolicy::Cancel: answer->ignore(); break;
                }
            }));
        return TRUE;
    }
    return FALSE;
}

GtkWidget* GtkWorkspaceWebView::create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    if (!self->m_uiDelegate)
        return nullptr;
    WebViewConfiguration configuration;
    configuration.engineRelation = std::shared_ptr<void>(g_object_ref(view), g_object_unref);
    auto navigation = self->m_frames->newWebViewAction(action);
    navigation.userGesture = webkit_navigation_action_is_user_gesture(action);
    auto* created = self->m_uiDelegate->createWebView(*self, std::move(configuration), navigation);
    if (!created)
        return nullptr;
    static_cast<GtkWorkspaceWebView*>(created)->m_frames->openedBy(navigation.sourceFrame);
    // The engine only borrows the view: the wrapper and its window own it, and a reference handed over here
    // would never be dropped, keeping the page running after its window closed.
    return GTK_WIDGET(static_cast<GtkWorkspaceWebView*>(created)->view());
}
