#include "SnapshotFixture.h"
#include "ViewTreeQueries.h"
#include "widgets/CardView.h"
#include "widgets/host/WidgetSchedule.h"

#include <gtest/gtest.h>

namespace {

using namespace SnapshotFixture;
using namespace std::chrono_literals;

// The provider's timeline for a today card that turns stale ten minutes after now().
Timeline freshForTenMinutes()
{
    auto file = snapshot();
    file["cards"]["today"]["validUntil"] = nowMs + 600'000;
    auto kept = decoded(file);
    return Timeline {{CardEntry {now(), kept, false}, CardEntry {now() + 10min, kept, false}}};
}

std::string shownFigure(const WidgetSchedule& schedule)
{
    auto tree = CardView {CardKind::today, *schedule.current(), WidgetFamily::systemSmall, "en"}.body();
    auto* figure = ViewTreeQueries::first(tree, "figure");
    return figure ? figure->text : "(stale: " + ViewTreeQueries::first(tree, "label")->text + ")";
}

// The machine sleeps through a card's expiry: no timer fired, the wall clock moved on. Whatever asks next
// (the wake-up signal, the coarse tick, a late timer) must find the card stale, and a clock set back must
// not bring the old figures back.
TEST(WidgetSchedule, StaleAfterTheWallClockJumpsPastTheExpiry)
{
    struct Step {
        const char* what;
        std::chrono::system_clock::duration clock; // the wall clock, from now()
        bool changed;
        const char* figure;
        std::optional<std::chrono::milliseconds> wait;
    };
    const Step steps[] = {
        {"awake, before the expiry", 4min, false, "5", 6min},
        {"woken an hour later", 64min, true, "(stale: Reopen the app)", std::nullopt},
        {"asked again", 65min, false, "(stale: Reopen the app)", std::nullopt},
        {"the clock set back before the expiry", 1min, false, "(stale: Reopen the app)", std::nullopt},
    };
    WidgetSchedule schedule;
    schedule.replace(freshForTenMinutes(), now());
    ASSERT_EQ(shownFigure(schedule), "5");
    ASSERT_EQ(schedule.wait(now()), 10min);
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(schedule.catchUp(now() + step.clock), step.changed);
        EXPECT_EQ(shownFigure(schedule), step.figure);
        EXPECT_EQ(schedule.wait(now() + step.clock), step.wait);
    }
}

TEST(WidgetSchedule, NewTimelineStartsAtTheEntryDueNow)
{
    WidgetSchedule schedule;
    EXPECT_FALSE(schedule.current());
    // A timeline made before a suspend and handed over after it: its second entry is already due.
    schedule.replace(freshForTenMinutes(), now() + 2h);
    EXPECT_EQ(shownFigure(schedule), "(stale: Reopen the app)");
    schedule.replace(freshForTenMinutes(), now());
    EXPECT_EQ(shownFigure(schedule), "5");
    // A timer that fires a little early changes nothing and waits for the rest.
    EXPECT_FALSE(schedule.catchUp(now() + 10min - 1ms));
    EXPECT_EQ(schedule.wait(now() + 10min - 1ms), 1ms);
    EXPECT_TRUE(schedule.catchUp(now() + 10min));
}

} // namespace
