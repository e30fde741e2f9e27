#include "platform/Workspace.h"

#include <gio/gio.h>

namespace Workspace {

bool openURL(const Url& url)
{
    // Asynchronous: the desktop starts the handler and nothing waits for it.
    auto text = url.text();
    g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, nullptr, nullptr);
    return true;
}

} // namespace Workspace
