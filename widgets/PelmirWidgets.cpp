/*
 * Builds the widget declarations in listing order and finds one by its identifier; each call
 * builds the set afresh, and an unknown identifier gives nullopt.
 */
#include "widgets/PelmirWidgets.h"

namespace PelmirWidgets {

std::vector<StaticConfiguration> body()
{
    return {TodayWidget.configuration(), MeetingsWidget.configuration(), InboxWidget.configuration(),
        QuickActionsWidget.configuration()};
}

std::optional<StaticConfiguration> configuration(std::string_view kind)
{
    for (auto& widget : body()) {
        if (widget.kind == kind)
            return widget;
    }
    return std::nullopt;
}

} // namespace PelmirWidgets
