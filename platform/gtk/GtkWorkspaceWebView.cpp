/*
 * Wraps one WebKitGTK view as the program's web view and translates between the engine's C signals
 * and the C++ delegates. The constructor builds the view and connects its signals with this object
 * as their data; the static handlers turn that pointer back into the wrapper, convert the engine's
 * values and call the delegate. Answers that may come later hold a reference to the engine's
 * object until they are given. A load runs against a timer that ends at commit, finish or failure.
 * Whatever carries the raw pointer has to be undone in the destructor, since the engine's view can
 * outlive the wrapper.
 */
#include "platform/gtk/GtkWorkspaceWebView.h"

#include "platform/gtk/GtkEngine.h"
#include "platform/gtk/GtkWorkspaceWebViewDownloads.h"
#include "platform/gtk/GtkWorkspaceWebViewDrops.h"
#include "platform/gtk/GtkWorkspaceWebViewFiles.h"
#include "platform/gtk/GtkWorkspaceWebViewDownloads.h"
#include "platform/gtk/GtkWorkspaceWebViewDrops.h"
#include "platform/gtk/GtkWorkspaceWebViewFiles.h"
#include "platform/gtk/GtkWorkspaceWebViewMedia.h"
#include "platform/gtk/ScriptChannels.h"

#include <libsoup/soup.h>

namespace {

// Key under which a view carries its wrapper, for from() to find.
const GQuark selfQuark = g_quark_from_static_string("pelmir-web-view");

std::optional<Url> urlOf(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    return Url::parse(text);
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

Error errorFrom(const GError* error)
{
    // Copies all it needs, so the GError may be freed afterwards. The domain travels as text, for
    // example g-io-error-quark for G_IO_ERROR.
    return Error {g_quark_to_string(error->domain), error->code, error->message ? error->message : ""};
}

Result<nlohmann::json> jsonFrom(JSCValue* value)
{
    // A script that returns nothing succeeds with JSON null, as does one whose value has no JSON
    // form, such as a function.
    if (!value || jsc_value_is_undefined(value))
        return nlohmann::json();
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), g_free);
    if (!text)
        return nlohmann::json();
    // Exceptions are off, so bad text comes back as a discarded value instead of throwing through
    // GLib's C callback.
    auto parsed = nlohmann::json::parse(text.get(), nullptr, false);
    if (parsed.is_discarded())
        return failWith(Error {"JSON", 1, "The script's result could not be read."});
    return parsed;
}

// Builds the dictionary whose keys become the script function's argument names. Only strings,
// booleans and numbers are carried: {"id": 7, "tags": [1]} yields just id, as an int64, and the
// script gets no tags. Arguments that are not an object give an empty dictionary.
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

// Shared end of both script calls. data is the heap-allocated callback they passed, owned here
// again so that it is freed on success and failure alike. callAsync must match the call that was
// started, because each has its own finish function.
void finishScript(GObject* source, GAsyncResult* result, gpointer data, bool callAsync)
{
    std::unique_ptr<Once<Result<nlohmann::json>>> done(static_cast<Once<Result<nlohmann::json>>*>(data));
    GError* error = nullptr;
    auto* view = WEBKIT_WEB_VIEW(source);
    JSCValue* value = callAsync ? webkit_web_view_call_async_javascript_function_finish(view, result, &error)
                                : webkit_web_view_evaluate_javascript_finish(view, result, &error);
    if (error) {
        auto failure = errorFrom(error);
        g_error_free(error);
        (*done)(failWith(failure));
        return;
    }
    auto json = jsonFrom(value);
    // The finish function hands over a reference to the value; it is released once the JSON copy
    // is made, before the callback runs.
    if (value)
        g_object_unref(value);
    (*done)(std::move(json));
}

} // namespace

FrameInfo unknownFrame()
{
    // Frames the UI process cannot tell count as an untrusted subframe with an opaque origin.
    return FrameInfo {false, std::nullopt, {}};
}

NavigationAction navigationActionFrom(WebKitNavigationAction* action, bool newWindow)
{
    NavigationAction result;
    auto* request = webkit_navigation_action_get_request(action);
    result.request = urlOf(request ? webkit_uri_request_get_uri(request) : nullptr);
    result.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(action));
    result.sourceFrame = unknownFrame();
    // An empty targetFrame marks a request for a new window; other navigations get the placeholder
    // frame.
    if (!newWindow)
        result.targetFrame = unknownFrame();
    return result;
}

GtkWorkspaceWebView::GtkWorkspaceWebView(WebViewConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_self(std::make_shared<GtkWorkspaceWebView*>(this))
{
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_fullscreen(settings.get(), m_configuration.elementFullscreenEnabled);
    if (!m_configuration.applicationNameForUserAgent.empty()) {
        std::string agent = webkit_settings_get_user_agent(settings.get());
        agent += " " + m_configuration.applicationNameForUserAgent;
        webkit_settings_set_user_agent(settings.get(), agent.c_str());
    }
    // A view opened by another page is built as related to it and takes the web context and
    // network session from that view, so neither is passed. These properties can only be set at
    // construction, which is why the choice is made inside g_object_new.
    auto* related = static_cast<WebKitWebView*>(m_configuration.engineRelation.get());
    GtkWidget* widget = related
        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings.get(), nullptr))
        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", GtkEngine::context(), "network-session",
              GtkEngine::networkSession(), "settings", settings.get(), nullptr));
    // A new widget's reference is floating. Sinking it makes it ours, so a window that later takes
    // the view adds a reference instead of claiming this one.
    m_view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(widget));
    g_object_set_qdata(G_OBJECT(widget), selfQuark, this);
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);

    m_channels = std::make_unique<ScriptChannelHost>(m_view.get(), [this](ScriptMessage message, ScriptReply reply) {
        dispatchScriptMessage(std::move(message), std::move(reply));
    });
    // The window registers its channels after making the view; the controller is asked per message.
    m_channels->setRegisteredChannels(GtkEngine::channelNames);
    connectSignals();
    m_connections.push_back(connectFileChooser(*this));
    connectDrops(*this);
    watchDownloads();
    m_connections.push_back(connectFileChooser(*this));
    connectDrops(*this);
    watchDownloads();
    m_connections.push_back(connectMediaCapture(*this));
}

// Whoever holds a copy of m_self finds null from the first step on. The steps after it need
// m_view, which gives up its reference only when the members are destroyed.
GtkWorkspaceWebView::~GtkWorkspaceWebView()
{
    *m_self = nullptr;
    // The timer carries a raw pointer to this object and would otherwise fire after it is freed.
    stopLoadTimeout();
    // Done while m_view still holds the view, since the connections keep no reference to it.
    m_connections.clear();
    m_channels.reset();
    // The view may live on through references held elsewhere; from() then answers null instead of
    // a dangling pointer.
    g_object_set_qdata(G_OBJECT(m_view.get()), selfQuark, nullptr);
    // Only a window that holds the view directly is made to let go of it; with another container
    // in between, nothing is detached here.
    if (auto* parent = gtk_widget_get_parent(widget()); parent && GTK_IS_WINDOW(parent))
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
}

GtkWorkspaceWebView* GtkWorkspaceWebView::from(WebKitWebView* view)
{
    return static_cast<GtkWorkspaceWebView*>(g_object_get_qdata(G_OBJECT(view), selfQuark));
}

void GtkWorkspaceWebView::dispatchScriptMessage(ScriptMessage message, ScriptReply reply)
{
    auto* handler = m_configuration.userContentController->handler(message.name);
    // The channel names are registered in the constructor, so the page can post to one that has no
    // handler yet. It is answered at once rather than left waiting.
    if (!handler) {
        reply(ScriptError {"Unknown channel"});
        return;
    }
    message.webView = this;
    handler->didReceiveScriptMessage(message, std::move(reply));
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
    connect("notify::title", gcallback([](WebKitWebView*, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        if (self->m_navigationDelegate)
            self->m_navigationDelegate->titleDidChange(*self);
    }));
    connect("web-process-terminated", gcallback([](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        if (self->m_navigationDelegate)
            self->m_navigationDelegate->webContentProcessDidTerminate(*self);
    }));
    connect("close", gcallback([](WebKitWebView*, gpointer data) {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        if (self->m_uiDelegate)
            self->m_uiDelegate->webViewDidClose(*self);
    }));
}

// Puts navigations, new windows and responses to the navigation delegate. TRUE tells WebKit that
// the decision is taken over and may be answered later; FALSE, without a delegate or for another
// type, leaves it to the engine's default.
gboolean GtkWorkspaceWebView::decidePolicy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    auto* delegate = self->m_navigationDelegate;
    if (!delegate)
        return FALSE;
    // The signal lends the decision only for this call, so the delegate's callback carries a
    // reference of its own.
    auto held = GObjectPtr<WebKitPolicyDecision>::retain(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto navigation = navigationActionFrom(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        delegate->decidePolicyForNavigationAction(*self, navigation,
            Once<NavigationActionPolicy>([held](NavigationActionPolicy policy) {
                switch (policy) {
                case NavigationActionPolicy::Allow: webkit_policy_decision_use(held.get()); break;
                case NavigationActionPolicy::Download: webkit_policy_decision_download(held.get()); break;
                case NavigationActionPolicy::Cancel: webkit_policy_decision_ignore(held.get()); break;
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
                // Keys are lowercased so that lookups need not care about case, and the first of
                // repeated headers wins: "X-A: 1" followed by "x-a: 2" leaves x-a as 1.
                if (!headerMap.contains(key))
                    headerMap[key] = value;
            }, &navigation.headers);
        }
        delegate->decidePolicyForNavigationResponse(*self, navigation,
            Once<NavigationResponsePolicy>([held](NavigationResponsePolicy policy) {
                switch (policy) {
                case NavigationResponsePolicy::Allow: webkit_policy_decision_use(held.get()); break;
                case NavigationResponsePolicy::Download: webkit_policy_decision_download(held.get()); break;
                case NavigationResponsePolicy::Cancel: webkit_policy_decision_ignore(held.get()); break;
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
    // Keeps the opener alive while the configuration exists, and sends the new wrapper's
    // constructor down its related-view branch.
    configuration.engineRelation = std::shared_ptr<void>(g_object_ref(view), g_object_unref);
    auto* created = self->m_uiDelegate->createWebView(*self, std::move(configuration), navigationActionFrom(action, true));
    if (!created)
        return nullptr;
    // The engine takes a reference of its own; ours stays with the wrapper.
    return GTK_WIDGET(g_object_ref(static_cast<GtkWorkspaceWebView*>(created)->view()));
}

void GtkWorkspaceWebView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    // Comes before the delegate test, because the timer runs with or without a delegate. The limit
    // covers the wait for a commit, not the rest of the load: with 30 seconds allowed, a page
    // committed after 5 may go on loading past 30.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
        self->stopLoadTimeout();
    if (!self->m_navigationDelegate)
        return;
    if (event == WEBKIT_LOAD_STARTED)
        self->m_navigationDelegate->didStartProvisionalNavigation(*self);
    else if (event == WEBKIT_LOAD_COMMITTED)
        self->m_navigationDelegate->didCommitNavigation(*self);
}

gboolean GtkWorkspaceWebView::loadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingURI, GError* error, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    // The timer ends a load by stopping it, which WebKit reports as a cancellation; the flag tells
    // that apart from other failures. It has to be read before stopLoadTimeout(), which clears it.
    bool timedOut = std::exchange(self->m_loadTimedOut, false);
    self->stopLoadTimeout();
    g_autoptr(GError) timeout = timedOut ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The request timed out.") : nullptr;
    if (timeout)
        error = timeout;
    if (self->m_navigationDelegate)
        self->m_navigationDelegate->didFailProvisionalNavigation(*self, errorFrom(error), urlOf(failingURI));
    return FALSE;
}

gboolean GtkWorkspaceWebView::scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto* self = static_cast<GtkWorkspaceWebView*>(data);
    auto* delegate = self->m_uiDelegate;
    if (!delegate)
        return FALSE;
    std::string message = webkit_script_dialog_get_message(dialog);
    // Closing the dialog lets the waiting script go on, so it is tied to the last copy of held:
    // the dialog closes when the delegate's callback is destroyed, whether or not it was called. A
    // confirm or prompt answer is set while the callback still holds the dialog.
    auto held = std::shared_ptr<WebKitScriptDialog>(webkit_script_dialog_ref(dialog), [](WebKitScriptDialog* dialog) {
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    });
    auto frame = unknownFrame();
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->runJavaScriptAlertPanel(*self, message, frame, Once<>([held] { }));
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->runJavaScriptConfirmPanel(*self, message, frame, Once<bool>([held](bool confirmed) {
            webkit_script_dialog_confirm_set_confirmed(held.get(), confirmed);
        }));
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        std::optional<std::string> defaultText;
        if (auto* text = webkit_script_dialog_prompt_get_default_text(dialog))
            defaultText = text;
        delegate->runJavaScriptTextInputPanel(*self, message, defaultText, frame,
            Once<std::optional<std::string>>([held](std::optional<std::string> text) {
                if (text)
                    webkit_script_dialog_prompt_set_text(held.get(), text->c_str());
            }));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

void GtkWorkspaceWebView::load(const URLRequest& request)
{
    auto text = request.url.text();
    auto uriRequest = GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(text.c_str()));
    webkit_web_view_load_request(m_view.get(), uriRequest.get());
    // A view has one timer at a time: the previous load's is removed, and its timeout flag
    // cleared, before the next one starts.
    stopLoadTimeout();
    m_loadTimeout = g_timeout_add_seconds(request.timeoutSeconds, [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWorkspaceWebView*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first;
        // stopLoadTimeout() would otherwise try to remove it again.
        self->m_loadTimeout = 0;
        // Set before the load is stopped, so that loadFailed() finds it however soon the failure
        // is reported.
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
    // The result arrives after this method has returned, so the callback moves to the heap and
    // finishScript() takes it back.
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) { finishScript(source, result, data, false); },
        new Once<Result<nlohmann::json>>(std::move(done)));
}

void GtkWorkspaceWebView::callAsyncJavaScript(
    const std::string& functionBody, const nlohmann::json& arguments, Once<Result<nlohmann::json>> done)
{
    // The body runs as an async function: it may use await, and a promise it returns is settled
    // before done is called. The keys of arguments are variables inside it.
    webkit_web_view_call_async_javascript_function(m_view.get(), functionBody.c_str(), gssize(functionBody.size()),
        variantFrom(arguments), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) { finishScript(source, result, data, true); },
        new Once<Result<nlohmann::json>>(std::move(done)));
}

void GtkWorkspaceWebView::setAllowsBackForwardNavigationGestures(bool allowed)
{
    // The constructor made these settings for this view alone, so other views keep theirs.
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(m_view.get()), allowed);
}

void GtkWorkspaceWebView::executeEditingCommand(const char* command)
{
    webkit_web_view_execute_editing_command(m_view.get(), command);
}
