#pragma once

#include "base/Error.h"

#include <functional>
#include <string>
#include <vector>

struct WidgetInfo {
    std::string kind;
    std::string family; // "small" or "medium"
};

// The desktop's widget host, as the app sees it.
class WidgetCenter {
public:
    virtual ~WidgetCenter() = default;
    // Asks every placed widget for a new timeline soon.
    virtual void reloadAllTimelines() = 0;
    // The widgets the user has placed; the completion may run on another thread.
    virtual void getCurrentConfigurations(std::function<void(Result<std::vector<WidgetInfo>>)> completion) = 0;
};
