#pragma once

#include <optional>
#include <string_view>

// The two sizes a widget comes in, in layout points.
enum class WidgetFamily { systemSmall, systemMedium };

struct WidgetSize {
    double width = 0;
    double height = 0;
};

WidgetSize widgetSize(WidgetFamily);
// "small" and "medium": the names the placement record and the command line use.
std::string_view familyName(WidgetFamily);
std::optional<WidgetFamily> widgetFamily(std::string_view name);
