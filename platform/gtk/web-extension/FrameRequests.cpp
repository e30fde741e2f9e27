#include "FrameRequests.h"

#include "FrameFacts.h"
#include "platform/gtk/protocol/FrameRequestProtocol.h"
#include "PageNotifications.h"
#include "ScriptWorldTools.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace FrameRequests {
namespace {

using ScriptWorldTools::adopt;
using ScriptWorldTools::clearException;
using ScriptWorldTools::firstInDocument;
using ScriptWorldTools::releaseBinding;
using ScriptWorldTools::text;

// Where the engine's own functions are kept and the frame's origin is read: page script can neither reach nor
// change this world's objects.
WebKitScriptWorld* ourWorld = nullptr;
guint64 lastCall = 0;

constexpr const char* installedMark = "pelmirFrameRequestsInstalled";
// The window's functions that make the engine ask the UI, with the kind of request each makes.
constexpr std::pair<const char*, const char*> askingFunctions[] = {{"alert", FrameRequestProtocol::dialogKind},
    {"confirm", FrameRequestProtocol::dialogKind}, {"prompt", FrameRequestProtocol::dialogKind},
    {"print", FrameRequestProtocol::printKind}};
// The engine's getUserMedia with what calling it needs, taken before any page script ran.
constexpr const char* getUserMediaName = "pelmirGetUserMedia";
constexpr const char* mediaDevicesName = "pelmirMediaDevices";
constexpr const char* applyName = "pelmirApply";
constexpr const char* thenName = "pelmirThen";
// The engine's Notification constructor and Reflect.construct, taken before any page script ran.
constexpr const char* notificationName = "pelmirNotification";
constexpr const char* constructName = "pelmirConstruct";

std::string originalName(const char* name) { return std::string("pelmirOriginal_") + name; }

// The frame's binding with what a replaced function is: the original's name, the request's number, its kind.
struct RequestBinding : ScriptWorldTools::FrameBinding {
    RequestBinding(WebKitFrame* frame, WebKitWebPage* page, std::string name = {}, guint64 call = 0,
        const char* kind = nullptr)
        : FrameBinding(frame, page), name(std::move(name)), call(call), kind(kind)
    {
    }
    std::string name;
    guint64 call;
    const char* kind;
};

// Sent on the page's one connection to the UI, so it arrives before any request the engine makes for the call.
void send(WebKitFrame* frame, WebKitWebPage* page, const char* kind, const char* phase, guint64 call)
{
    if (!frame || !page)
        return;
    auto origin = FrameFacts::frameOrigin(frame, ourWorld);
    const char* uri = webkit_frame_get_uri(frame);
    auto* message = webkit_user_message_new(FrameRequestProtocol::reportName,
        g_variant_new(FrameRequestProtocol::reportType, kind, phase, call, webkit_frame_is_main_frame(frame),
            static_cast<guint64>(webkit_frame_get_id(frame)), uri ? uri : "", origin.protocol.c_str(),
            origin.host.c_str(), origin.port));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

GObjectPtr<JSCValue> ours(WebKitFrame* frame, const std::string& name)
{
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, ourWorld));
    if (!context)
        return {};
    auto global = adopt(jsc_context_get_global_object(context.get()));
    return adopt(jsc_value_object_get_property(global.get(), name.c_str()));
}

// alert, confirm, prompt and print, replaced in the page's world: the engine's own, run between the two reports.
// The engine's request comes while it runs. A frame reaches only these functions of frames of its own origin.
JSCValue* asking(GPtrArray* arguments, gpointer data)
{
    auto& binding = *static_cast<RequestBinding*>(data);
    JSCContext* pageContext = jsc_context_get_current();
    auto frame = binding.frame.get();
    auto page = binding.page.get();
    if (!frame)
        return jsc_value_new_undefined(pageContext);
    // The engine's print dialog would hold the whole page and speak for its window: no frame inside the page gets
    // it. Refused here, before the engine: the engine would otherwise put off the print of a frame that still loads
    // and ask later, with nothing left to say whose it is.
    if (!std::strcmp(binding.kind, FrameRequestProtocol::printKind) && !webkit_frame_is_main_frame(frame.get())) {
        g_message("A print() of a frame inside the page was refused.");
        return jsc_value_new_undefined(pageContext);
    }
    auto original = ours(frame.get(), originalName(binding.name.c_str()));
    if (!original || !jsc_value_is_function(original.get()))
        return jsc_value_new_undefined(pageContext);
    auto call = ++lastCall;
    send(frame.get(), page.get(), binding.kind, FrameRequestProtocol::beginPhase, call);
    auto count = arguments ? arguments->len : 0;
    auto** values = count ? reinterpret_cast<JSCValue**>(arguments->pdata) : nullptr;
    // An exception of the engine's function stays on the page's context and reaches the caller.
    JSCValue* result = jsc_value_function_callv(original.get(), count, values);
    send(frame.get(), page.get(), binding.kind, FrameRequestProtocol::endPhase, call);
    return result;
}

void captureSettled(GPtrArray*, gpointer data)
{
    auto& binding = *static_cast<RequestBinding*>(data);
    auto frame = binding.frame.get();
    auto page = binding.page.get();
    send(frame.get(), page.get(), FrameRequestProtocol::captureKind, FrameRequestProtocol::endPhase, binding.call);
}

// MediaDevices.prototype.getUserMedia, replaced in the page's world: the engine's own, called on the frame's own
// navigator.mediaDevices, after the report that its frame begins a capture request; its promise reports the end.
JSCValue* getUserMedia(GPtrArray* arguments, gpointer data)
{
    auto& binding = *static_cast<RequestBinding*>(data);
    JSCContext* pageContext = jsc_context_get_current();
    auto frame = binding.frame.get();
    auto page = binding.page.get();
    if (!frame)
        return jsc_value_new_undefined(pageContext);
    auto original = ours(frame.get(), getUserMediaName), devices = ours(frame.get(), mediaDevicesName);
    auto apply = ours(frame.get(), applyName), then = ours(frame.get(), thenName);
    if (!original || !devices || !apply || !then || !jsc_value_is_function(original.get()) || !jsc_value_is_function(apply.get()))
        return jsc_value_new_undefined(pageContext);
    auto call = ++lastCall;
    send(frame.get(), page.get(), FrameRequestProtocol::captureKind, FrameRequestProtocol::beginPhase, call);
    GOwned<GPtrArray, g_ptr_array_unref> empty(g_ptr_array_new());
    auto argumentList = adopt(jsc_value_new_array_from_garray(pageContext, arguments ? arguments : empty.get()));
    JSCValue* promise = jsc_value_function_call(apply.get(), JSC_TYPE_VALUE, original.get(), JSC_TYPE_VALUE,
        devices.get(), JSC_TYPE_VALUE, argumentList.get(), G_TYPE_NONE);
    if (jsc_context_get_exception(pageContext) || !promise || !jsc_value_is_object(promise)
        || !jsc_value_is_function(then.get())) {
        send(frame.get(), page.get(), FrameRequestProtocol::captureKind, FrameRequestProtocol::endPhase, call);
        return promise ? promise : jsc_value_new_undefined(pageContext);
    }
    auto settled = adopt(jsc_value_new_function_variadic(pageContext, nullptr, G_CALLBACK(captureSettled),
        new RequestBinding(frame.get(), page.get(), {}, call), releaseBinding<RequestBinding>, G_TYPE_NONE));
    GOwned<GPtrArray, g_ptr_array_unref> pair(g_ptr_array_new());
    g_ptr_array_add(pair.get(), settled.get());
    g_ptr_array_add(pair.get(), settled.get());
    auto handlers = adopt(jsc_value_new_array_from_garray(pageContext, pair.get()));
    auto chained = adopt(jsc_value_function_call(apply.get(), JSC_TYPE_VALUE, then.get(), JSC_TYPE_VALUE, promise,
        JSC_TYPE_VALUE, handlers.get(), G_TYPE_NONE));
    clearException(pageContext);
    return promise;
}

// The construct trap of the page's Notification, a proxy of the engine's own: makes the notification with the
// engine's constructor and, when the frame may notify (so the engine is about to show it), reports the frame.
JSCValue* constructNotification(GPtrArray* arguments, gpointer data)
{
    auto& binding = *static_cast<RequestBinding*>(data);
    JSCContext* pageContext = jsc_context_get_current();
    auto frame = binding.frame.get();
    auto page = binding.page.get();
    if (!frame || !arguments || arguments->len < 3)
        return jsc_value_new_undefined(pageContext);
    auto original = ours(frame.get(), notificationName), construct = ours(frame.get(), constructName);
    if (!original || !construct || !jsc_value_is_function(construct.get()))
        return jsc_value_new_undefined(pageContext);
    auto** values = reinterpret_cast<JSCValue**>(arguments->pdata);
    // The trap's arguments: the target, the argument list and new.target, passed on as they came but the icon.
    auto iconless = PageNotifications::withoutIcon(pageContext, values[1]);
    JSCValue* made = jsc_value_function_call(construct.get(), JSC_TYPE_VALUE, original.get(), JSC_TYPE_VALUE,
        iconless.arguments.get(), JSC_TYPE_VALUE, values[2], G_TYPE_NONE);
    if (jsc_context_get_exception(pageContext) || !made || !jsc_value_is_object(made))
        return made ? made : jsc_value_new_undefined(pageContext);
    auto permission = text(adopt(jsc_value_object_get_property(original.get(), "permission")).get());
    if (permission == "granted" && page) {
        auto property = [&](const char* name) { return text(adopt(jsc_value_object_get_property(made, name)).get()); };
        auto title = property("title"), body = property("body"), tag = property("tag");
        clearException(pageContext);
        auto origin = FrameFacts::frameOrigin(frame.get(), ourWorld);
        const char* uri = webkit_frame_get_uri(frame.get());
        auto* message = webkit_user_message_new(FrameRequestProtocol::notificationName,
            g_variant_new(FrameRequestProtocol::notificationType, ++lastCall, webkit_frame_is_main_frame(frame.get()),
                static_cast<guint64>(webkit_frame_get_id(frame.get())), uri ? uri : "", origin.protocol.c_str(),
                origin.host.c_str(), origin.port, title.c_str(), body.c_str(), tag.c_str(), iconless.icon.c_str()));
        webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
    }
    return made;
}

void keep(JSCValue* global, const char* name, JSCValue* value)
{
    if (value)
        jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, value);
}

void replace(JSCContext* pageContext, JSCValue* owner, const char* name, JSCValue* replacement)
{
    jsc_value_object_define_property_data(owner, name,
        JSCValuePropertyFlags(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE | JSC_VALUE_PROPERTY_WRITABLE),
        replacement);
    clearException(pageContext);
}

void install(WebKitWebPage* page, WebKitFrame* frame)
{
    auto ourContext = adopt(webkit_frame_get_js_context_for_script_world(frame, ourWorld));
    auto pageContext = adopt(webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
    if (!ourContext || !pageContext)
        return;
    if (!firstInDocument(ourContext.get(), installedMark))
        return;
    auto global = adopt(jsc_context_get_global_object(ourContext.get()));

    // Nothing of the page has run yet: what is read here is the engine's own. The originals are kept in our
    // world, where the page cannot reach them; the replacements hold no strong reference to them.
    auto pageGlobal = adopt(jsc_context_get_global_object(pageContext.get()));
    for (auto [name, kind] : askingFunctions) {
        auto original = adopt(jsc_value_object_get_property(pageGlobal.get(), name));
        if (!original || !jsc_value_is_function(original.get()))
            continue;
        keep(global.get(), originalName(name).c_str(), original.get());
        auto replacement = adopt(jsc_value_new_function_variadic(pageContext.get(), name, G_CALLBACK(asking),
            new RequestBinding(frame, page, name, 0, kind), releaseBinding<RequestBinding>, JSC_TYPE_VALUE));
        replace(pageContext.get(), pageGlobal.get(), name, replacement.get());
    }

    // Capture exists only in secure contexts.
    auto navigator = adopt(jsc_value_object_get_property(pageGlobal.get(), "navigator"));
    auto devices = navigator && jsc_value_is_object(navigator.get())
        ? adopt(jsc_value_object_get_property(navigator.get(), "mediaDevices")) : GObjectPtr<JSCValue>();
    auto constructor = adopt(jsc_context_get_value(pageContext.get(), "MediaDevices"));
    auto prototype = constructor && jsc_value_is_object(constructor.get())
        ? adopt(jsc_value_object_get_property(constructor.get(), "prototype")) : GObjectPtr<JSCValue>();
    auto original = prototype && jsc_value_is_object(prototype.get())
        ? adopt(jsc_value_object_get_property(prototype.get(), "getUserMedia")) : GObjectPtr<JSCValue>();
    auto apply = adopt(jsc_context_evaluate(pageContext.get(), "Reflect.apply", -1));
    auto then = adopt(jsc_context_evaluate(pageContext.get(), "Promise.prototype.then", -1));
    clearException(pageContext.get());
    if (devices && jsc_value_is_object(devices.get()) && original && jsc_value_is_function(original.get()) && apply
        && jsc_value_is_function(apply.get()) && then && jsc_value_is_function(then.get())) {
        keep(global.get(), getUserMediaName, original.get());
        keep(global.get(), mediaDevicesName, devices.get());
        keep(global.get(), applyName, apply.get());
        keep(global.get(), thenName, then.get());
        auto replacement = adopt(jsc_value_new_function_variadic(pageContext.get(), "getUserMedia",
            G_CALLBACK(getUserMedia), new RequestBinding(frame, page), releaseBinding<RequestBinding>, JSC_TYPE_VALUE));
        replace(pageContext.get(), prototype.get(), "getUserMedia", replacement.get());
    }

    // Notifications exist only in secure contexts. The page gets a proxy of the engine's constructor: statics,
    // prototype and instanceof stay the engine's; only making one goes through the trap.
    auto notification = adopt(jsc_value_object_get_property(pageGlobal.get(), "Notification"));
    auto construct = adopt(jsc_context_evaluate(pageContext.get(), "Reflect.construct", -1));
    auto proxy = adopt(jsc_context_evaluate(pageContext.get(), "Proxy", -1));
    clearException(pageContext.get());
    if (notification && jsc_value_is_constructor(notification.get()) && construct && jsc_value_is_function(construct.get())
        && proxy && jsc_value_is_constructor(proxy.get())) {
        keep(global.get(), notificationName, notification.get());
        keep(global.get(), constructName, construct.get());
        auto handler = adopt(jsc_value_new_object(pageContext.get(), nullptr, nullptr));
        auto trap = adopt(jsc_value_new_function_variadic(pageContext.get(), "construct", G_CALLBACK(constructNotification),
            new RequestBinding(frame, page), releaseBinding<RequestBinding>, JSC_TYPE_VALUE));
        jsc_value_object_set_property(handler.get(), "construct", trap.get());
        auto wrapped = adopt(jsc_value_constructor_call(proxy.get(), JSC_TYPE_VALUE, notification.get(), JSC_TYPE_VALUE,
            handler.get(), G_TYPE_NONE));
        if (wrapped && jsc_value_is_object(wrapped.get()))
            replace(pageContext.get(), pageGlobal.get(), "Notification", wrapped.get());
        clearException(pageContext.get());
    }
    clearException(ourContext.get());
}

} // namespace

void start(WebKitWebProcessExtension*)
{
    if (ourWorld)
        return;
    ourWorld = webkit_script_world_new_with_name("pelmir-frame-requests");
}

void setUpFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    if (ourWorld)
        install(page, frame);
}

} // namespace FrameRequests
