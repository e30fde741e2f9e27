#include "PageChannels.h"

#include "platform/gtk/protocol/ChannelProtocol.h"
#include "FrameFacts.h"
#include "ScriptWorldTools.h"
#include "base/Base64.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit-web-process-extension.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace PageChannels {
namespace {

using ScriptWorldTools::adopt;
using ScriptWorldTools::clearException;
using ScriptWorldTools::releaseBinding;

template <typename T>
GObjectPtr<T> retain(T* object) { return GObjectPtr<T>::retain(object); }

constexpr const char* bodyNotJSON = "The message body cannot be sent: it is not a JSON value";
constexpr const char* documentGone = "The page this channel belonged to is gone";
constexpr const char* unreadableReply = "The reply could not be read";

struct State {
    std::vector<std::string> channelNames;
    // Where the sender's origin is read: page script cannot reach or change this world.
    WebKitScriptWorld* originWorld = nullptr;
    std::uintptr_t lastInstallation = 0;
};

State& state()
{
    static State instance;
    return instance;
}

// Each installation in a frame gets a number, kept with the document in our own world, where page script cannot
// reach it. A function from another document of the frame no longer matches, so a script that kept it cannot
// speak for the document shown now; a document the engine brings back from its back/forward cache comes back
// with its own number, and its functions with it.
constexpr const char* installationName = "pelmirChannelInstallation";

void markDocument(WebKitFrame* frame, std::uintptr_t installation)
{
    GObjectPtr<JSCContext> context = adopt(webkit_frame_get_js_context_for_script_world(frame, state().originWorld));
    if (!context)
        return;
    GObjectPtr<JSCValue> value = adopt(jsc_value_new_number(context.get(), static_cast<double>(installation)));
    jsc_context_set_value(context.get(), installationName, value.get());
}

// The installation of the document the frame shows now; 0 when it has none.
std::uintptr_t installationShown(WebKitFrame* frame)
{
    GObjectPtr<JSCContext> context = adopt(webkit_frame_get_js_context_for_script_world(frame, state().originWorld));
    if (!context)
        return 0;
    GObjectPtr<JSCValue> value = adopt(jsc_context_get_value(context.get(), installationName));
    double number = value && jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : 0;
    return number >= 1 ? static_cast<std::uintptr_t>(number) : 0;
}

struct Binding {
    Binding(std::string channel, WebKitFrame* frame, WebKitWebPage* page, std::uintptr_t installation, JSCWeakValue* errorConstructor)
        : channel(std::move(channel))
        , frame(frame)
        , page(page)
        , installation(installation)
        , errorConstructor(retain(errorConstructor))
    {
    }

    std::string channel;
    GWeakPtr<WebKitFrame> frame;
    GWeakPtr<WebKitWebPage> page;
    std::uintptr_t installation;
    // The document's own Error, taken before any page script could replace window.Error.
    GObjectPtr<JSCWeakValue> errorConstructor;
};

struct PendingCall {
    GObjectPtr<JSCValue> resolve;
    GObjectPtr<JSCValue> reject;
    GObjectPtr<JSCValue> errorConstructor;
};

void settle(JSCValue* function, JSCValue* argument)
{
    GObjectPtr<JSCValue> result = adopt(jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE));
    clearException(jsc_value_get_context(function));
}

void rejectWithText(PendingCall& call, const char* text)
{
    JSCContext* context = jsc_value_get_context(call.reject.get());
    GObjectPtr<JSCValue> error;
    if (call.errorConstructor)
        error = adopt(jsc_value_constructor_call(call.errorConstructor.get(), G_TYPE_STRING, text, G_TYPE_NONE));
    clearException(context);
    if (!error || !jsc_value_is_object(error.get()))
        error = adopt(jsc_value_new_string(context, text));
    settle(call.reject.get(), error.get());
}

void resolveWithJSON(PendingCall& call, const char* json)
{
    JSCContext* context = jsc_value_get_context(call.resolve.get());
    GObjectPtr<JSCValue> value = adopt(jsc_value_new_from_json(context, json));
    clearException(context);
    if (!value) {
        rejectWithText(call, unreadableReply);
        return;
    }
    settle(call.resolve.get(), value.get());
}

// {name: the bytes' Base64 text}, made as the page's JSON.parse would make it: an ordinary object whose own
// field is defined, so that nothing the page put on Object.prototype runs or takes the value.
void resolveWithBase64Field(PendingCall& call, const char* name, const unsigned char* bytes, std::size_t size)
{
    JSCContext* context = jsc_value_get_context(call.resolve.get());
    std::string text(Base64::encodedSize(size), '\0');
    Base64::encodeInto(std::span(bytes, size), text.data());
    // From bytes, not a C string: the engine takes ASCII text as it is, where jsc_value_new_string widens all of it
    // to UTF-16 first (1.3 ms for a chunk's 699,052 characters, against 0.33).
    GOwned<GBytes, g_bytes_unref> wrapped(g_bytes_new_static(text.data(), text.size()));
    GObjectPtr<JSCValue> data = adopt(jsc_value_new_string_from_bytes(context, wrapped.get()));
    GObjectPtr<JSCValue> object = adopt(jsc_value_new_object(context, nullptr, nullptr));
    jsc_value_object_define_property_data(object.get(), name,
        static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE | JSC_VALUE_PROPERTY_WRITABLE),
        data.get());
    clearException(context);
    settle(call.resolve.get(), object.get());
}

void takeSettlers(JSCValue* resolve, JSCValue* reject, gpointer data)
{
    auto* call = static_cast<PendingCall*>(data);
    call->resolve = retain(resolve);
    call->reject = retain(reject);
}

using FrameFacts::Origin;

void didReply(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GErrorPtr error;
    GObjectPtr<WebKitUserMessage> reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
    if (!reply) {
        rejectWithText(*call, error ? error->message : unreadableReply);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    const char* name = webkit_user_message_get_name(reply.get());
    if (name && !std::strcmp(name, ChannelProtocol::base64FieldReplyName) && parameters
        && g_variant_is_of_type(parameters, G_VARIANT_TYPE(ChannelProtocol::base64FieldReplyType))) {
        const char* field = nullptr;
        GVariant* bytes = nullptr;
        g_variant_get(parameters, "(&s@ay)", &field, &bytes);
        GOwned<GVariant, g_variant_unref> owned(bytes);
        gsize size = 0;
        auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &size, 1));
        resolveWithBase64Field(*call, field, data, size);
        return;
    }
    if (!name || std::strcmp(name, ChannelProtocol::replyName) || !parameters
        || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ChannelProtocol::replyType))) {
        rejectWithText(*call, unreadableReply);
        return;
    }
    gboolean succeeded = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &succeeded, &text);
    if (succeeded)
        resolveWithJSON(*call, text);
    else
        rejectWithText(*call, text);
}

JSCValue* newPromise(JSCContext* context, PendingCall& call)
{
    return jsc_value_new_promise(context, takeSettlers, &call);
}

JSCValue* rejectedPromise(JSCContext* context, GObjectPtr<JSCValue> errorConstructor, const char* text)
{
    PendingCall call;
    call.errorConstructor = std::move(errorConstructor);
    JSCValue* promise = newPromise(context, call);
    if (call.reject)
        rejectWithText(call, text);
    return promise;
}

JSCValue* postMessage(GPtrArray* arguments, gpointer data)
{
    auto& binding = *static_cast<Binding*>(data);
    JSCContext* context = jsc_context_get_current();
    GObjectPtr<JSCValue> errorConstructor;
    if (binding.errorConstructor)
        errorConstructor = adopt(jsc_weak_value_get_value(binding.errorConstructor.get()));

    // JSON the engine can carry; BigInt and cycles throw, functions, symbols and undefined give nothing.
    // Reading the body runs page code (getters, toJSON), which may take the frame away: it comes first, and
    // nothing of the page runs between the frame check below and reading the frame's origin.
    GText body;
    if (arguments && arguments->len) {
        auto* value = static_cast<JSCValue*>(arguments->pdata[0]);
        body.reset(jsc_value_to_json(value, 0));
        clearException(jsc_value_get_context(value));
    }

    GObjectPtr<WebKitFrame> frame = binding.frame.get();
    GObjectPtr<WebKitWebPage> page = binding.page.get();
    if (!frame || !page || installationShown(frame.get()) != binding.installation) {
        // Thrown rather than rejected: a promise of a document that is gone would never settle.
        jsc_context_throw(context, documentGone);
        return jsc_value_new_undefined(context);
    }
    if (!body)
        return rejectedPromise(context, std::move(errorConstructor), bodyNotJSON);
    if (std::strlen(body.get()) > ChannelProtocol::maxBodyBytes)
        return rejectedPromise(context, std::move(errorConstructor), ChannelProtocol::bodyTooLarge);

    Origin origin = FrameFacts::frameOrigin(frame.get(), state().originWorld);
    const char* uri = webkit_frame_get_uri(frame.get());
    GVariant* parameters = g_variant_new(ChannelProtocol::messageType, binding.channel.c_str(),
        webkit_frame_is_main_frame(frame.get()), static_cast<guint64>(webkit_frame_get_id(frame.get())),
        origin.protocol.c_str(), origin.host.c_str(), origin.port, uri ? uri : "", body.get());
    // Floating until sent: sinking it here owns it on both paths, and sending takes a reference of its own.
    auto message = GObjectPtr<WebKitUserMessage>::sink(webkit_user_message_new(ChannelProtocol::messageName, parameters));

    auto call = std::make_unique<PendingCall>();
    call->errorConstructor = std::move(errorConstructor);
    JSCValue* promise = newPromise(context, *call);
    if (!call->resolve || !call->reject)
        return promise;
    webkit_web_page_send_message_to_view(page.get(), message.get(), nullptr, didReply, call.release());
    return promise;
}

void freeze(JSCValue* freezeFunction, JSCValue* object)
{
    GObjectPtr<JSCValue> result = adopt(jsc_value_function_call(freezeFunction, JSC_TYPE_VALUE, object, G_TYPE_NONE));
}

void install(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame)
{
    GObjectPtr<JSCContext> context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context)
        return;
    GObjectPtr<JSCValue> window = adopt(jsc_context_get_global_object(context.get()));
    // A document that takes over its frame's window (the initial empty document's) keeps what is there.
    if (jsc_value_object_has_property(window.get(), "webkit"))
        return;

    auto installation = ++state().lastInstallation;
    markDocument(frame, installation);

    // Nothing of the page has run yet: Object.freeze and Error are the document's own.
    GObjectPtr<JSCValue> objectConstructor = adopt(jsc_context_get_value(context.get(), "Object"));
    GObjectPtr<JSCValue> freezeFunction = adopt(jsc_value_object_get_property(objectConstructor.get(), "freeze"));
    GObjectPtr<JSCValue> errorConstructor = adopt(jsc_context_get_value(context.get(), "Error"));
    GObjectPtr<JSCWeakValue> weakErrorConstructor = adopt(jsc_weak_value_new(errorConstructor.get()));

    GObjectPtr<JSCValue> handlers = adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
    for (const auto& name : state().channelNames) {
        auto* binding = new Binding(name, frame, page, installation, weakErrorConstructor.get());
        GObjectPtr<JSCValue> function = adopt(jsc_value_new_function_variadic(context.get(), "postMessage",
            G_CALLBACK(postMessage), binding, releaseBinding<Binding>, JSC_TYPE_VALUE));
        GObjectPtr<JSCValue> handler = adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
        jsc_value_object_define_property_data(handler.get(), "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, function.get());
        freeze(freezeFunction.get(), handler.get());
        jsc_value_object_define_property_data(handlers.get(), name.c_str(), JSC_VALUE_PROPERTY_ENUMERABLE, handler.get());
    }
    freeze(freezeFunction.get(), handlers.get());

    GObjectPtr<JSCValue> webkit = adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
    jsc_value_object_define_property_data(webkit.get(), "messageHandlers", JSC_VALUE_PROPERTY_ENUMERABLE, handlers.get());
    freeze(freezeFunction.get(), webkit.get());
    // Neither writable nor configurable: the page can neither replace nor redefine it.
    jsc_value_object_define_property_data(window.get(), "webkit", JSC_VALUE_PROPERTY_ENUMERABLE, webkit.get());
    clearException(context.get());
}

} // namespace

void start(std::vector<std::string> channelNames)
{
    auto& current = state();
    if (current.originWorld || channelNames.empty())
        return;
    current.channelNames = std::move(channelNames);
    current.originWorld = webkit_script_world_new_with_name("pelmir-frame-origin");
}

void setUpFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    if (state().originWorld)
        install(webkit_script_world_get_default(), page, frame);
}

} // namespace PageChannels
