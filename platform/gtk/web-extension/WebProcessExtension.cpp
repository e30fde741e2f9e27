#include "CallsReports.h"
#include "ChannelProtocol.h"
#include "FileChooserReports.h"
#include "FrameRequests.h"
#include "NavigationReports.h"
#include "PageChannels.h"
#include "PageKeyReports.h"
#include "PageNotifications.h"
#include "platform/gtk/GObjectPtr.h"

#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <vector>

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* userData)
{
    NavigationReports::start(extension, userData);
    FileChooserReports::start(extension);
    FrameRequests::start(extension);
    PageKeyReports::start(extension);
    CallsReports::start(extension);
    PageNotifications::start(extension);
    std::vector<std::string> channelNames;
    if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE_VARDICT)) {
        if (GVariantPtr names { g_variant_lookup_value(userData, ChannelProtocol::channelsKey, G_VARIANT_TYPE_STRING_ARRAY) }) {
            gsize count = 0;
            // The array is ours, the strings stay the variant's.
            GOwned<const gchar*, g_free> strings(g_variant_get_strv(names.get(), &count));
            for (gsize index = 0; index < count; ++index)
                channelNames.emplace_back(strings.get()[index]);
        }
    }
    PageChannels::start(std::move(channelNames));
}
