/*
 * Reduces a GAppInfo to an id and a desktop file path, copied so the result outlives it.
 */
#include "platform/gtk/windows/GtkFileApplication.h"

#include <gio/gdesktopappinfo.h>

std::optional<FileApplication> fileApplicationOf(GAppInfo* info)
{
    if (!info)
        return std::nullopt;
    FileApplication application;
    // Null for an application without an id, which leaves the field empty.
    if (auto* id = g_app_info_get_id(info))
        application.id = id;
    if (G_IS_DESKTOP_APP_INFO(info)) {
        if (auto* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)))
            application.location = file;
    }
    return application;
}
