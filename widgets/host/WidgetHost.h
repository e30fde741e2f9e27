#pragma once

#include <string>

// pelmir-widgets on the desktop: one instance per session holding the board of the widgets the user placed,
// kept in the widget centre's record, reloaded when the app asks. The host is a GTK program: this file, the
// board, tiles, desktop widgets, desktop layer and wake watch use GTK and GLib directly, holding what they own
// with platform/gtk/glib/GObjectPtr.h; its schedule, places, autostart entry and spoken names are toolkit-free logic.
namespace WidgetHost {

int run(int argc, char** argv);
// The user's language as the widgets' built-in texts know it: "fa" for Persian, else "en".
std::string systemLanguage();

} // namespace WidgetHost
