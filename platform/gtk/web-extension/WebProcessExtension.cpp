/*
 * Wires the parts of the web-process extension to WebKit. The entry point starts the parts once,
 * passing the initialisation data or what it reads from it to those that need it, and then
 * connects one handler to the default script world. Each time a frame's window object is cleared
 * there, that handler sets the per-frame parts up in the frame.
 */
#include "CallsReports.h"
#include "platform/gtk/protocol/ChannelProtocol.h"
#include "FileChooserReports.h"
#include "FrameFacts.h"
#include "FrameRequests.h"
#include "NavigationReports.h"
#include "PageChannels.h"
#include "PageKeyReports.h"
#include "PageNotifications.h"
#include "RequestClearances.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <vector>

namespace {

// The one hook on the page's world: each part sets itself up in the frame in this order, which decides whose
// script runs first there.
void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (world != webkit_script_world_get_default())
        return;
    NavigationReports::setUpFrame(page, frame);
    if (webkit_frame_is_main_frame(frame))
        FrameFacts::rememberMainFrame(page, frame);
    FileChooserReports::setUpFrame(page, frame);
    FrameRequests::setUpFrame(page, frame);
    PageKeyReports::setUpFrame(page, frame);
    CallsReports::setUpFrame(page, frame);
    PageNotifications::setUpFrame(page, frame);
    PageChannels::setUpFrame(page, frame);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* userData)
{
    NavigationReports::start(extension);
    RequestClearances::start(extension, userData);
    FileChooserReports::start(extension);
    FrameRequests::start(extension);
    PageKeyReports::start(extension);
    CallsReports::start(extension);
    PageNotifications::start(extension);
    std::vector<std::string> channelNames;
    // Data of another type, or none, leaves the list empty, and PageChannels still starts with no
    // names.
    if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE_VARDICT)) {
        if (GVariantPtr names { g_variant_lookup_value(userData, ChannelProtocol::channelsKey, G_VARIANT_TYPE_STRING_ARRAY) }) {
            gsize count = 0;
            // The array is ours, the strings stay the variant's.
            GOwned<const gchar*, g_free> strings(g_variant_get_strv(names.get(), &count));
            // Copied into strings of our own, because the variant that owns the text is released
            // at the end of this block.
            for (gsize index = 0; index < count; ++index)
                channelNames.emplace_back(strings.get()[index]);
        }
    }
    PageChannels::start(std::move(channelNames));
    // Connected last, so no frame is set up by a part that has not started.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
}
