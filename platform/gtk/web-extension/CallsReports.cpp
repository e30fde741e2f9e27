#include "CallsReports.h"

#include "platform/gtk/protocol/CallsProtocol.h"
#include "FrameFacts.h"
#include "ScriptWorldTools.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <string>

namespace CallsReports {
namespace {

using ScriptWorldTools::FrameBinding;
using ScriptWorldTools::adopt;
using ScriptWorldTools::clearException;
using ScriptWorldTools::firstInDocument;
using ScriptWorldTools::releaseBinding;

// Where the document's address and origin are read and the watch is marked: page script can neither reach nor
// change this world's objects.
WebKitScriptWorld* ourWorld = nullptr;

constexpr const char* installedMark = "pelmirCallsWatched";

GObjectPtr<JSCValue> pageGlobal(WebKitFrame* frame)
{
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
    return context ? adopt(jsc_context_get_global_object(context.get())) : GObjectPtr<JSCValue>();
}

// The document's address as our world sees it: the engine's frame address is that of a load under way.
std::string documentURL(WebKitFrame* frame)
{
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, ourWorld));
    if (!context)
        return {};
    auto value = adopt(jsc_context_evaluate(context.get(), "document.URL", -1));
    auto url = ScriptWorldTools::text(value.get());
    clearException(context.get());
    return url;
}

void send(WebKitFrame* frame, WebKitWebPage* page)
{
    auto origin = FrameFacts::frameOrigin(frame, ourWorld);
    auto url = documentURL(frame);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(CallsProtocol::reportName,
        g_variant_new(CallsProtocol::reportType, webkit_frame_is_main_frame(frame), url.c_str(), origin.protocol.c_str(),
            origin.host.c_str(), origin.port)), nullptr, nullptr, nullptr);
}

// The getter: the first read of the document reports and takes the property away; the read itself gets what an
// engine without calls gives a `typeof` or a feature test, undefined.
JSCValue* read(GPtrArray*, gpointer data)
{
    auto& binding = *static_cast<FrameBinding*>(data);
    JSCContext* current = jsc_context_get_current();
    auto frame = binding.frame.get();
    auto page = binding.page.get();
    if (frame) {
        if (auto global = pageGlobal(frame.get()))
            jsc_value_object_delete_property(global.get(), CallsProtocol::peerConnectionName);
        if (page)
            send(frame.get(), page.get());
    }
    return jsc_value_new_undefined(current);
}

// The setter: a page that brings a stand-in of its own gets a plain property holding it, as its assignment
// would have made, and no report.
JSCValue* write(GPtrArray* arguments, gpointer data)
{
    auto& binding = *static_cast<FrameBinding*>(data);
    JSCContext* current = jsc_context_get_current();
    auto frame = binding.frame.get();
    auto global = frame ? pageGlobal(frame.get()) : GObjectPtr<JSCValue>();
    if (global && arguments && arguments->len) {
        jsc_value_object_define_property_data(global.get(), CallsProtocol::peerConnectionName,
            JSCValuePropertyFlags(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE | JSC_VALUE_PROPERTY_WRITABLE),
            static_cast<JSCValue*>(arguments->pdata[0]));
    }
    return jsc_value_new_undefined(current);
}

void install(WebKitWebPage* page, WebKitFrame* frame)
{
    auto ours = adopt(webkit_frame_get_js_context_for_script_world(frame, ourWorld));
    auto pageContext = adopt(webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
    if (!ours || !pageContext)
        return;
    if (!firstInDocument(ours.get(), installedMark))
        return;

    // Nothing of the page has run yet: what the window holds is the engine's own.
    auto window = adopt(jsc_context_get_global_object(pageContext.get()));
    if (jsc_value_object_has_property(window.get(), CallsProtocol::peerConnectionName))
        return;
    auto defineProperty = adopt(jsc_context_evaluate(pageContext.get(), "Object.defineProperty", -1));
    clearException(pageContext.get());
    if (!defineProperty || !jsc_value_is_function(defineProperty.get()))
        return;
    auto getter = adopt(jsc_value_new_function_variadic(pageContext.get(), "get", G_CALLBACK(read),
        new FrameBinding(frame, page), releaseBinding, JSC_TYPE_VALUE));
    auto setter = adopt(jsc_value_new_function_variadic(pageContext.get(), "set", G_CALLBACK(write),
        new FrameBinding(frame, page), releaseBinding, JSC_TYPE_VALUE));
    // Not enumerable, as the engine's own interfaces are not; configurable, so that it can go again.
    auto descriptor = adopt(jsc_value_new_object(pageContext.get(), nullptr, nullptr));
    jsc_value_object_set_property(descriptor.get(), "get", getter.get());
    jsc_value_object_set_property(descriptor.get(), "set", setter.get());
    auto yes = adopt(jsc_value_new_boolean(pageContext.get(), TRUE));
    jsc_value_object_set_property(descriptor.get(), "configurable", yes.get());
    auto name = adopt(jsc_value_new_string(pageContext.get(), CallsProtocol::peerConnectionName));
    adopt(jsc_value_function_call(defineProperty.get(), JSC_TYPE_VALUE, window.get(), JSC_TYPE_VALUE, name.get(),
        JSC_TYPE_VALUE, descriptor.get(), G_TYPE_NONE));
    clearException(pageContext.get());
}

} // namespace

void start(WebKitWebProcessExtension*)
{
    if (ourWorld)
        return;
    ourWorld = webkit_script_world_new_with_name("pelmir-calls");
}

void setUpFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    // Calls are the workspace page's own: only its main frame is watched.
    if (ourWorld && webkit_frame_is_main_frame(frame))
        install(page, frame);
}

} // namespace CallsReports
