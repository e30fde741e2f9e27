#pragma once

#include "base/Error.h"
#include "platform/WidgetCenter.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// The widget centre on Linux: two files in the shared container, kept between the app and pelmir-widgets.
//
// "WidgetPlacements.json" is the record of the widgets the user has placed. Only the widget host writes it,
// atomically, whenever the user adds or removes a widget; the app reads it to answer which kinds are in use.
// It is a JSON object with one array, in the order the widgets were placed:
//
//     {"widgets": [{"kind": "today", "family": "small"}, {"kind": "quick", "family": "medium"}]}
//
// "kind" is a widget kind identifier, "family" is "small" or "medium"; other keys are ignored. No file means
// no widget is placed. A file that cannot be read, is larger than maxPlacementsSize or is not of this form
// is a failure: the app then cannot tell.
//
// "WidgetReload" is the app's request to reload every widget's timeline. The app replaces it atomically (a
// new file renamed over the old) with the request's time in milliseconds since 1970 as text; the content is
// only for people reading it. A running host watches the container folder and reloads as soon as a file
// arrives under this name, so no one polls. A host that starts later reads the current snapshot anyway.
class LinuxWidgetCenter final : public WidgetCenter {
public:
    static constexpr const char* placementsFileName = "WidgetPlacements.json";
    static constexpr const char* reloadFileName = "WidgetReload";
    static constexpr std::size_t maxPlacementsSize = 65536;
    static constexpr const char* errorDomain = "PelmirWidgetCenter";

    // The app's side.
    void reloadAllTimelines() override;
    // Reading the small record is cheap: the completion runs before this returns.
    void getCurrentConfigurations(std::function<void(Result<std::vector<WidgetInfo>>)> completion) override;

    // The record and the request, with their outcomes.
    static Result<std::vector<WidgetInfo>> placements();
    static Status setPlacements(const std::vector<WidgetInfo>&);
    static Status requestReload();

    // The host's side: calls back on the thread-default main context of its creation each time the app
    // asks for a reload, until it is destroyed.
    class ReloadWatch {
    public:
        static Result<std::unique_ptr<ReloadWatch>> start(std::function<void()> onReload);
        ~ReloadWatch();
        ReloadWatch(const ReloadWatch&) = delete;
        ReloadWatch& operator=(const ReloadWatch&) = delete;

        struct Monitor;

    private:
        explicit ReloadWatch(std::unique_ptr<Monitor>);
        std::unique_ptr<Monitor> m_monitor;
    };
};
