#pragma once

#include "platform/Window.h"

#include <gtk/gtk.h>

#include <string>

namespace GtkDialogs {
// A message dialog modal for `parent` (or for the whole application when there is none). Its title is what the
// task bar and the window switcher show of it: the one given, or the app's name.
void show(GtkWindow* parent, const AlertSpec&, Once<AlertResponse> done, const std::string& title = {});
}
