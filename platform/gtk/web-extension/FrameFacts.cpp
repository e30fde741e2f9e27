/*
 * Finds a page's main frame again and reads a frame's security origin. The frame hangs on the page
 * object as a weak pointer, so a lookup succeeds only after it was remembered and while it lives.
 * The origin comes from a script run in the caller's world, and a failure there gives a default
 * Origin.
 */
#include "FrameFacts.h"

#include "ScriptWorldTools.h"
namespace FrameFacts {
namespace {

using ScriptWorldTools::adopt;
using ScriptWorldTools::clearException;

const GQuark mainFrameQuark = g_quark_from_static_string("pelmir-main-frame");

} // namespace

void rememberMainFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    // Remembering again replaces the former pointer; the destroy function frees it then, or when
    // the page goes.
    g_object_set_qdata_full(G_OBJECT(page), mainFrameQuark, new GWeakPtr<WebKitFrame>(frame),
        [](gpointer data) { delete static_cast<GWeakPtr<WebKitFrame>*>(data); });
}

GObjectPtr<WebKitFrame> mainFrame(WebKitWebPage* page)
{
    auto* kept = static_cast<GWeakPtr<WebKitFrame>*>(g_object_get_qdata(G_OBJECT(page), mainFrameQuark));
    return kept ? kept->get() : GObjectPtr<WebKitFrame> {};
}

Origin frameOrigin(WebKitFrame* frame, WebKitScriptWorld* world)
{
    // An https origin on port 8443 gives "https", the host and 8443; a default port reads as ""
    // and gives 0.
    static constexpr const char* script = R"((() => {
        const origin = self.origin;
        if (typeof origin !== "string" || origin === "null")
            return ["", "", 0];
        const url = new URL(origin);
        return [url.protocol.slice(0, -1), url.hostname, url.port === "" ? 0 : Number(url.port)];
    })())";
    Origin origin;
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context)
        return origin;
    auto result = adopt(jsc_context_evaluate(context.get(), script, -1));
    if (jsc_context_get_exception(context.get()) || !result || !jsc_value_is_array(result.get())) {
        clearException(context.get());
        return origin;
    }
    auto protocol = adopt(jsc_value_object_get_property_at_index(result.get(), 0));
    auto host = adopt(jsc_value_object_get_property_at_index(result.get(), 1));
    auto port = adopt(jsc_value_object_get_property_at_index(result.get(), 2));
    if (!jsc_value_is_string(protocol.get()) || !jsc_value_is_string(host.get()) || !jsc_value_is_number(port.get()))
        return origin;
    GText protocolText(jsc_value_to_string(protocol.get()));
    GText hostText(jsc_value_to_string(host.get()));
    double portNumber = jsc_value_to_double(port.get());
    clearException(context.get());
    origin.protocol = protocolText.get();
    origin.host = hostText.get();
    // The range is checked before the cast, as converting a double too large for guint16 is
    // undefined; NaN fails the check and gives 0.
    origin.port = portNumber > 0 && portNumber <= 65535 ? static_cast<guint16>(portNumber) : 0;
    return origin;
}

} // namespace FrameFacts
