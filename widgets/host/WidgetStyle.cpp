/*
 * Loads a fixed style sheet into a new CSS provider, adds it to the display if there is one, and
 * hands the caller the reference.
 */
#include "widgets/host/WidgetStyle.h"

namespace WidgetStyle {
namespace {

// The offset of -3px cancels the 3px width, so the ring lies just inside the card's edge.
constexpr const char* styleSheet = R"(
window.pelmir-desktop-widget { background: none; box-shadow: none; }
.pelmir-widget-card:focus-visible { outline: 3px solid @theme_selected_bg_color; outline-offset: -3px; border-radius: 20px; }
.pelmir-widget-card.square:focus-visible { border-radius: 0; }
)";

} // namespace

GObjectPtr<GtkCssProvider> applyTo(GdkDisplay* display)
{
    auto style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), styleSheet, -1);
    if (display)
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return style;
}

} // namespace WidgetStyle
