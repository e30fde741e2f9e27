#pragma once

#include "base/Url.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The pages a widget may open and the pelmir-widget links that stand for them.
namespace WidgetDestination {

inline constexpr std::array<const char*, 6> paths = {
    "/MyTasks",
    "/MyTasks?tab=today-overdue",
    "/MyTasks?widgetAction=new-task",
    "/Meet",
    "/Inbox",
    "/Calendar",
};

// Any text not in the list opens the inbox.
Url url(std::string_view path);
std::optional<Url> workspaceURL(const Url& url);

} // namespace WidgetDestination
