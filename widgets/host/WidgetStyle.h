#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <gtk/gtk.h>

// The host's own look on top of the theme: desktop widgets' windows without a background, and the focus ring
// of a card, round or square as the card is drawn.
namespace WidgetStyle {
// Applies to every window of the display while the provider lives; nothing without a display.
GObjectPtr<GtkCssProvider> applyTo(GdkDisplay*);
}
