#pragma once

#include "platform/Once.h"
#include "widgets/CardEntry.h"
#include "widgets/CardKind.h"
#include "widgets/WidgetFamily.h"

#include <functional>
#include <vector>

// What the host tells the provider about the widget it asks for.
struct TimelineContext {
    bool isPreview = false; // the gallery
    WidgetFamily family = WidgetFamily::systemSmall;
};

// The widgets never ask for a refresh themselves: new timelines come when the app reloads them.
enum class TimelineReloadPolicy { never };

struct Timeline {
    std::vector<CardEntry> entries;
    TimelineReloadPolicy policy = TimelineReloadPolicy::never;
};

// Answers the host's questions for the widgets of one kind. Keeps nothing between calls: every
// answer reads the snapshot file afresh.
struct CardProvider {
    CardKind kind;
    // The current time; tests put their own clock here.
    std::function<WidgetClock::time_point()> now = [] { return WidgetClock::now(); };

    // At once and without reading the file: sample content.
    CardEntry placeholder(const TimelineContext&) const;
    void getSnapshot(const TimelineContext&, Once<CardEntry> completion) const;
    // The current entry, and a second one at the instant this kind's card expires when that is still ahead.
    void getTimeline(const TimelineContext&, Once<Timeline> completion) const;
};
