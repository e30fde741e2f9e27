#include "platform/Workspace.h"

#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <vector>

namespace Workspace {

bool openURL(const Url& url)
{
    // Asynchronous: the desktop starts the handler and nothing waits for it; how that went is nobody's
    // business here, so the outcome is only collected.
    auto text = url.text();
    if (!url.scheme || text.empty())
        return false;
    g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
        g_app_info_launch_default_for_uri_finish(result, nullptr);
    }, nullptr);
    return true;
}

bool openPrivacySettings(std::string_view anchor)
{
    // The desktop's settings panels are desktop entries; a desktop without one for the device (or without
    // privacy settings at all) has nothing to open. The general privacy panel stands in for a missing page.
    std::vector<const char*> panels;
    if (anchor == "Privacy_Microphone")
        panels = {"gnome-microphone-panel.desktop", "gnome-privacy-panel.desktop"};
    else if (anchor == "Privacy_Camera")
        panels = {"gnome-camera-panel.desktop", "gnome-privacy-panel.desktop"};
    for (auto* id : panels) {
        auto panel = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(id));
        if (panel && g_app_info_launch(G_APP_INFO(panel.get()), nullptr, nullptr, nullptr))
            return true;
    }
    return false;
}

} // namespace Workspace
