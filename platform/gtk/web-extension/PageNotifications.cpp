/*
 * Puts the UI's consent in front of a page's notification permission and service worker requests,
 * and fetches notification icons for the UI. start() creates the script world that everything else
 * depends on, and until then setUpFrame() does nothing. For each new document, a script run in the
 * page's world replaces the entry points, and the functions that need consent wait on ask(), which
 * sends the frame's identity to the UI and resolves with its yes or no. Icons take the opposite
 * path: a message from the UI starts a fetch in our world of the main frame, and its bytes go back
 * as the reply to that message. withoutIcon() stands apart from both, splitting the icon address
 * from a notification's constructor arguments.
 */
#include "PageNotifications.h"

#include "FrameFacts.h"
#include "platform/gtk/protocol/NotificationProtocol.h"
#include "ScriptWorldTools.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <cstring>
#include <memory>
#include <string>

namespace PageNotifications {
namespace {

using ScriptWorldTools::FrameBinding;
using ScriptWorldTools::adopt;
using ScriptWorldTools::clearException;
using ScriptWorldTools::firstInDocument;
using ScriptWorldTools::releaseBinding;
using ScriptWorldTools::stringAt;
using ScriptWorldTools::text;

// Where the frame's origin is read and icons are fetched: page script can neither reach nor change this world.
WebKitScriptWorld* ourWorld = nullptr;
constexpr const char* installedMark = "pelmirPageNotificationsInstalled";

// Run in the page's world before any page script: replaces the three entry points with functions that hold what
// they use from the engine. `ask(kind)` is ours: a promise of the UI's answer for this frame. The page's
// Notification is already the app's wrapper (FrameRequests), which reports the frame of each notification.
constexpr const char* installScript = R"((ask => {
    'use strict';
    const P = Promise, apply = Reflect.apply, construct = Reflect.construct, then = P.prototype.then;
    const define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor, DE = DOMException;
    const replace = (owner, name, value) => define(owner, name, {value, writable: true, enumerable: true, configurable: true});
    const allowed = kind => apply(then, ask(kind), [yes => yes === true, () => false]);

    const Made = self.Notification;
    const Engine = typeof Made === 'function' && Made.prototype ? Made.prototype.constructor : undefined;
    // The engine's permission is a value it keeps current; the answer is "granted" only where the UI said yes.
    if (Engine && describe(Engine, 'requestPermission')) {
        const current = () => Engine.permission;
        // On the engine's constructor itself, so the wrapper and the constructor reached past it answer alike.
        replace(Engine, 'requestPermission', function requestPermission(callback) {
            const answer = apply(then, allowed('permission'), [yes => yes && current() === 'granted' ? 'granted' : 'denied']);
            if (typeof callback === 'function')
                apply(then, answer, [value => { apply(callback, undefined, [value]); }]);
            return answer;
        });
    }

    const Container = self.ServiceWorkerContainer ? self.ServiceWorkerContainer.prototype : undefined;
    const register = Container ? describe(Container, 'register') : undefined;
    if (register && typeof register.value === 'function') {
        const original = register.value;
        replace(Container, 'register', function register() {
            const container = this, args = arguments;
            return apply(then, allowed('service-worker'), [yes => {
                if (!yes)
                    throw new DE('This frame may not register a service worker', 'SecurityError');
                return apply(original, container, args);
            }]);
        });
    }

    const Registration = self.ServiceWorkerRegistration ? self.ServiceWorkerRegistration.prototype : undefined;
    if (Registration && Engine && describe(Registration, 'showNotification')) {
        replace(Registration, 'showNotification', function showNotification(title, options) {
            return new P(resolve => {
                construct(Made, [title, options === undefined ? {} : options]);
                resolve(undefined);
            });
        });
    }
}))";

// Run in our world of the page's main frame: the icon, fetched as the page fetches, within the bounds; then
// done(type, bytes or null), exactly once.
constexpr const char* fetchScript = R"((async (url, max, ms, done) => {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), ms);
    let type = '';
    try {
        if (!['https:', 'data:', 'blob:'].includes(new URL(url).protocol))
            return done(type, null);
        const response = await fetch(url, {signal: controller.signal, credentials: 'same-origin'});
        type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
        const declared = Number(response.headers.get('Content-Length') || 0);
        if (!response.ok || !type.startsWith('image/') || declared > max || !response.body) {
            controller.abort();
            return done(type, null);
        }
        const reader = response.body.getReader();
        const parts = [];
        let size = 0;
        for (;;) {
            const {done: end, value} = await reader.read();
            if (end)
                break;
            size += value.length;
            if (size > max) {
                controller.abort();
                return done(type, null);
            }
            parts.push(value);
        }
        const bytes = new Uint8Array(size);
        let at = 0;
        for (const part of parts) {
            bytes.set(part, at);
            at += part.length;
        }
        done(type, bytes);
    } catch (e) {
        done(type, null);
    } finally {
        clearTimeout(timer);
    }
}))";

// The options the engine's Notification takes, less the icon; the engine reads them from the copy as it would
// from the page's object.
constexpr const char* withoutIconScript = R"((args => {
    const options = args[1];
    if (options === null || typeof options !== 'object' || !('icon' in options))
        return [args, ''];
    const copy = {};
    for (const key of ['body', 'data', 'dir', 'lang', 'renotify', 'requireInteraction', 'silent', 'tag'])
        if (key in options)
            copy[key] = options[key];
    let icon = '';
    try {
        const given = String(options.icon);
        icon = given === '' ? '' : new URL(given, document.baseURI).href;
    } catch (e) { }
    return [[args[0], copy], icon];
}))";

// Owned by ask() until the message is sent, then by answered(). There is no reject function
// because a refusal or a failure is a promise resolved with false, so the page's script has one
// outcome to handle.
struct PendingAsk {
    GObjectPtr<JSCValue> resolve;
};

// The engine runs this while jsc_value_new_promise is still executing, so resolve is filled in by
// the time ask() has its promise, and the raw pointer need not outlive that call.
void takeResolve(JSCValue* resolve, JSCValue*, gpointer data)
{
    static_cast<PendingAsk*>(data)->resolve = GObjectPtr<JSCValue>::retain(resolve);
}

void settle(PendingAsk& pending, bool allowed)
{
    // Resolve stays empty if the promise could not be made, and then there is nothing to call.
    if (!pending.resolve)
        return;
    JSCContext* context = jsc_value_get_context(pending.resolve.get());
    auto value = adopt(jsc_value_new_boolean(context, allowed));
    auto result = adopt(jsc_value_function_call(pending.resolve.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
    clearException(context);
}

void answered(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the ownership that ask() released, so the pending call is freed on every way out.
    std::unique_ptr<PendingAsk> pending(static_cast<PendingAsk*>(data));
    GErrorPtr error;
    auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
    // Stays FALSE unless a reply of the expected type says otherwise, so a failed send, a reply
    // without parameters and one of another type all count as a refusal. The type is checked first
    // because g_variant_get requires a format that matches the value.
    gboolean allowed = FALSE;
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(NotificationProtocol::askReplyType)))
        g_variant_get(parameters, "(b)", &allowed);
    settle(*pending, allowed);
}

// ask(kind): a promise of whether the UI lets this frame do it. No to a frame that is gone or a kind unknown.
JSCValue* ask(GPtrArray* arguments, gpointer data)
{
    // The binding belongs to the script function made in install() and is released with it, so it
    // may be used here but not kept for later.
    auto& binding = *static_cast<FrameBinding*>(data);
    JSCContext* context = jsc_context_get_current();
    auto kind = stringAt(arguments, 0);
    auto pending = std::make_unique<PendingAsk>();
    // Made before the checks, so that a refusal is also a promise: the install script applies the
    // engine's own then to whatever comes back, and that throws on anything else.
    JSCValue* promise = jsc_value_new_promise(context, takeResolve, pending.get());
    auto frame = binding.frame.get();
    auto page = binding.page.get();
    if (!frame || !page || (kind != NotificationProtocol::permissionKind && kind != NotificationProtocol::serviceWorkerKind)) {
        // Nothing was sent, so answered() will not run. The promise is settled here and the
        // pending call is freed on return.
        settle(*pending, false);
        return promise;
    }
    auto origin = FrameFacts::frameOrigin(frame.get(), ourWorld);
    const char* uri = webkit_frame_get_uri(frame.get());
    auto message = GObjectPtr<WebKitUserMessage>::sink(webkit_user_message_new(NotificationProtocol::askName,
        g_variant_new(NotificationProtocol::askType, kind.c_str(), webkit_frame_is_main_frame(frame.get()),
            static_cast<guint64>(webkit_frame_get_id(frame.get())), uri ? uri : "", origin.protocol.c_str(),
            origin.host.c_str(), origin.port)));
    // From here answered() owns the pending call and frees it, whether the send succeeds or fails.
    webkit_web_page_send_message_to_view(page.get(), message.get(), nullptr, answered, pending.release());
    return promise;
}

void install(WebKitWebPage* page, WebKitFrame* frame)
{
    auto ourContext = adopt(webkit_frame_get_js_context_for_script_world(frame, ourWorld));
    auto pageContext = adopt(webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
    if (!ourContext || !pageContext)
        return;
    // The mark is kept in our world, while the script below changes the page's. Installing twice
    // in one document would wrap register around its own replacement, so one registration would
    // ask the UI twice.
    if (!firstInDocument(ourContext.get(), installedMark))
        return;

    // Evaluating the script only yields a function. Passing ask as its argument, rather than
    // setting it on the window, keeps it out of the page's global names.
    auto installer = adopt(jsc_context_evaluate(pageContext.get(), installScript, -1));
    if (installer && jsc_value_is_function(installer.get())) {
        auto askFunction = adopt(jsc_value_new_function_variadic(pageContext.get(), "ask", G_CALLBACK(ask),
            new FrameBinding(frame, page), releaseBinding<FrameBinding>,
            JSC_TYPE_VALUE));
        auto done = adopt(jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, askFunction.get(), G_TYPE_NONE));
    }
    clearException(pageContext.get());
    clearException(ourContext.get());
}

// One icon request of the UI, answered once: by the fetch, or empty when the document went before it ended.
struct IconRequest {
    explicit IconRequest(WebKitUserMessage* message, guint64 max)
        : message(GObjectPtr<WebKitUserMessage>::retain(message)), max(max)
    {
    }
    // Answers for every path that has not replied yet: the early returns in pageMessage(), and a
    // done function that the engine destroys before the fetch has called it.
    ~IconRequest() { reply("", nullptr); }
    // A copy would hold the same message and answer it a second time when destroyed.
    IconRequest(const IconRequest&) = delete;
    IconRequest& operator=(const IconRequest&) = delete;

    void reply(const char* type, GBytes* bytes)
    {
        if (!message)
            return;
        // The reply's type has no room for null, so a missing icon travels as zero bytes. The
        // variant takes its own reference, so this one can go at the end of the call.
        GOwned<GBytes, g_bytes_unref> empty(bytes ? nullptr : g_bytes_new(nullptr, 0));
        auto* answer = webkit_user_message_new(NotificationProtocol::iconName, g_variant_new("(s@ay)", type,
            g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes ? bytes : empty.get(), TRUE)));
        webkit_user_message_send_reply(message.get(), answer);
        // Marks the request as answered: a later call, the destructor's included, returns at the
        // top.
        message = {};
    }

    GObjectPtr<WebKitUserMessage> message;
    guint64 max;
};

void iconFetched(GPtrArray* arguments, gpointer data)
{
    auto& request = *static_cast<IconRequest*>(data);
    if (!arguments || arguments->len < 2)
        return request.reply("", nullptr);
    auto* bytes = static_cast<JSCValue*>(arguments->pdata[1]);
    auto type = text(static_cast<JSCValue*>(arguments->pdata[0]));
    // The script passes null when it has no icon. The type still goes back with the empty bytes:
    // an answer of text/html gives "text/html" and zero bytes, while a fetch that failed before
    // any headers gives an empty type. Insisting on Uint8 also makes the element count below a
    // byte count.
    if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
        return request.reply(type.c_str(), nullptr);
    gsize length = 0;
    auto* start = jsc_value_typed_array_get_data(bytes, &length);
    if (!start || length > request.max)
        return request.reply(type.c_str(), nullptr);
    // Copied because the memory belongs to the script's array, which the engine may collect once
    // this call is over.
    GOwned<GBytes, g_bytes_unref> copy(g_bytes_new(start, length));
    request.reply(type.c_str(), copy.get());
}

// Returning FALSE leaves a message of another name to other handlers. Once the name matches, each
// path returns TRUE, and the request object sees to the reply, which may come long after this
// handler has returned.
gboolean pageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, NotificationProtocol::iconName))
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // Created before the parameters are checked, so that a malformed request gets an empty reply
    // too. The limit of 0 holds only until the real one is read below.
    auto request = std::make_unique<IconRequest>(message, 0);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(NotificationProtocol::iconType)))
        return TRUE;
    const char* url = nullptr;
    // The address is borrowed from the message's parameters, not copied. It stays valid here
    // because the message outlives this handler.
    g_variant_get(parameters, "(&st)", &url, &request->max);
    auto frame = FrameFacts::mainFrame(page);
    auto context = frame ? adopt(webkit_frame_get_js_context_for_script_world(frame.get(), ourWorld)) : GObjectPtr<JSCContext>();
    if (!context)
        return TRUE;
    auto fetcher = adopt(jsc_context_evaluate(context.get(), fetchScript, -1));
    if (!fetcher || !jsc_value_is_function(fetcher.get())) {
        clearException(context.get());
        return TRUE;
    }
    // Script numbers are doubles, exact for whole numbers up to 2^53. iconFetched() compares the
    // length again with the integer itself.
    auto max = static_cast<double>(request->max);
    // Ownership passes to the script function, so request must not be used after this line. The
    // running fetch keeps the function alive, and the request is destroyed with it.
    auto done = adopt(jsc_value_new_function_variadic(context.get(), "done", G_CALLBACK(iconFetched), request.release(),
        releaseBinding<IconRequest>, G_TYPE_NONE));
    // Returns as soon as the script first waits, with a promise that is not needed: the result
    // arrives through done.
    auto started = adopt(jsc_value_function_call(fetcher.get(), G_TYPE_STRING, url, G_TYPE_DOUBLE, max, G_TYPE_UINT,
        NotificationProtocol::iconMilliseconds, JSC_TYPE_VALUE, done.get(), G_TYPE_NONE));
    clearException(context.get());
    return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), nullptr);
}

} // namespace

IconlessArguments withoutIcon(JSCContext* pageContext, JSCValue* arguments)
{
    // The fallback for every failure below: the caller's own arguments and no icon.
    IconlessArguments result {GObjectPtr<JSCValue>::retain(arguments), {}};
    auto helper = adopt(jsc_context_evaluate(pageContext, withoutIconScript, -1));
    // The helper returns a pair. For ['Hi', {body: 'x', icon: 'a.png'}] it is [['Hi', {body:
    // 'x'}], the full address of a.png against the document's base]. Without an icon option the
    // first item is the given array itself and the second is empty. An icon that cannot be read or
    // resolved is still left out of the copy, with an empty address.
    auto split = helper && jsc_value_is_function(helper.get())
        ? adopt(jsc_value_function_call(helper.get(), JSC_TYPE_VALUE, arguments, G_TYPE_NONE)) : GObjectPtr<JSCValue>();
    // Options whose reading throws go to the engine as they are: it throws the same for the page.
    if (jsc_context_get_exception(pageContext) || !split || !jsc_value_is_array(split.get())) {
        clearException(pageContext);
        return result;
    }
    auto iconless = adopt(jsc_value_object_get_property_at_index(split.get(), 0));
    auto icon = adopt(jsc_value_object_get_property_at_index(split.get(), 1));
    // Both fields change together, so an icon address is handed over only with arguments that no
    // longer carry it.
    if (iconless && jsc_value_is_array(iconless.get())) {
        result.arguments = iconless;
        result.icon = text(icon.get());
    }
    clearException(pageContext);
    return result;
}

void start(WebKitWebProcessExtension* extension)
{
    // A second call would replace the world that holds the documents' marks and connect the signal
    // again.
    if (ourWorld)
        return;
    ourWorld = webkit_script_world_new_with_name("pelmir-page-notifications");
    // Icon messages are received per page, so each page needs its own handler. Pages created
    // before this call get none.
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

void setUpFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    if (ourWorld)
        install(page, frame);
}

} // namespace PageNotifications
