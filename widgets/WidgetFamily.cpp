/*
 * Gives each widget size its layout points and its short name, and turns a name back into a size,
 * with nothing for a name it does not know.
 */
#include "widgets/WidgetFamily.h"

WidgetSize widgetSize(WidgetFamily family)
{
    return family == WidgetFamily::systemSmall ? WidgetSize {170, 170} : WidgetSize {364, 170};
}

std::string_view familyName(WidgetFamily family) { return family == WidgetFamily::systemSmall ? "small" : "medium"; }

std::optional<WidgetFamily> widgetFamily(std::string_view name)
{
    if (name == "small")
        return WidgetFamily::systemSmall;
    if (name == "medium")
        return WidgetFamily::systemMedium;
    return std::nullopt;
}
