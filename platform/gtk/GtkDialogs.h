#pragma once

#include "platform/Window.h"

#include <gtk/gtk.h>

namespace GtkDialogs {
// A message dialog modal for `parent` (or for the whole application when there is none).
void show(GtkWindow* parent, const AlertSpec&, Once<AlertResponse> done);
}
