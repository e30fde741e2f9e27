/*
 * Builds the view tree of a card and checks the name and description derived from it for assistive
 * technology. Each row sets the card kind, size and presence of a snapshot, then gives the exact
 * words expected.
 */
#include "SnapshotFixture.h"
#include "widgets/CardView.h"
#include "widgets/host/CardAccessibility.h"

#include <gtest/gtest.h>

namespace {

using namespace SnapshotFixture;

TEST(CardAccessibility, NameIsTheHeadingAndDescriptionTheMainFigure)
{
    struct Case {
        CardKind kind;
        WidgetFamily family;
        bool withSnapshot;
        const char* name;
        const char* description;
    };
    // The inbox rows show where the heading comes from: "Mail" with the snapshot, "Inbox" without
    // it. The quick rows show that the description follows the size, with three shortcuts in
    // medium and one in small.
    const Case cases[] = {
        {CardKind::today, WidgetFamily::systemSmall, true, "My day", "5 Due"},
        {CardKind::meetings, WidgetFamily::systemMedium, true, "Coming up", "10:30 Design review"},
        {CardKind::inbox, WidgetFamily::systemSmall, true, "Mail", "12 Unread"},
        {CardKind::quick, WidgetFamily::systemMedium, true, "Shortcuts", "Write, Tasks, Days"},
        {CardKind::quick, WidgetFamily::systemSmall, true, "Shortcuts", "Write"},
        {CardKind::inbox, WidgetFamily::systemSmall, false, "Inbox", "Open Pelmir to refresh"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(textValue(c.kind)) + (c.withSnapshot ? "" : " without snapshot"));
        CardEntry entry {now(), c.withSnapshot ? std::optional(decoded(snapshot())) : std::nullopt, false};
        auto spoken = CardAccessibility::of(CardView {c.kind, entry, c.family, "en"}.body());
        EXPECT_EQ(spoken.name, c.name);
        EXPECT_EQ(spoken.description, c.description);
    }
}

} // namespace
