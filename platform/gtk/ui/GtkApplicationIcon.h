#pragma once

#include "Config.h"

#include <gtk/gtk.h>

#include <string>

// The app's icon on every window of a program: the task bar, the window switcher and the window manager draw
// it from the icon each X11 window carries (_NET_WM_ICON), which GTK fills from the icon theme by this name.
// Header-only, so the three programs share it without sharing a library.
namespace GtkApplicationIcon {

// The application id's name, under which the icon is installed in the hicolor theme.
inline constexpr const char* name = "org.pelmir.Pelmir";

// Call before the application runs: once GTK has its display, every window the program makes gets the icon.
inline void useFor(GtkApplication* application)
{
    g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication*, gpointer) {
#if PELMIR_TESTING
        // A testing build runs from its build folder, whose theme folder holds the icon before any install.
        if (auto* display = gdk_display_get_default()) {
            auto folder = std::string(Config::buildResourcesDirectory) + "/icons";
            gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), folder.c_str());
        }
#endif
        gtk_window_set_default_icon_name(name);
    }), nullptr);
}

} // namespace GtkApplicationIcon
