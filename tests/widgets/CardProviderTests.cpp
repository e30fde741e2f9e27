/*
 * Tests how a card provider turns the snapshot file into dated entries, and the list of widgets
 * built on such providers. Tests that use the file first redirect the data home, then store JSON
 * at the location the provider reads, and ask a provider whose clock stands still. Expiry is
 * checked through the entries' dates and, in one test, through whether the card view still finds a
 * card to draw.
 */
#include "SnapshotFixture.h"
#include "base/FileSystem.h"
#include "platform/Container.h"
#include "shared/WidgetSnapshotFile.h"
#include "support/TemporaryFolder.h"
#include "widgets/CardProvider.h"
#include "widgets/CardView.h"
#include "widgets/PelmirWidgets.h"

#include <gtest/gtest.h>

namespace {

using namespace SnapshotFixture;

// The return type must be void, since ASSERT macros leave the function with a plain return. A
// failure here ends this helper, not the test that called it.
void store(const std::string& bytes)
{
    auto location = WidgetSnapshotFile::url();
    ASSERT_TRUE(location);
    ASSERT_TRUE(FileSystem::writeAtomically(*location, bytes));
}

CardProvider provider(CardKind kind, WidgetClock::time_point at = now())
{
    // The clock is replaced by a fixed instant, captured by value, so entry dates can be compared
    // for equality and a lifetime of one millisecond cannot run out during the test.
    CardProvider made {kind};
    made.now = [at] { return at; };
    return made;
}

Timeline timeline(const CardProvider& asked, bool preview = false)
{
    std::optional<Timeline> answer;
    // The callback writes to a local variable by reference, which is valid only because it runs
    // before getTimeline returns. A provider that answered later would need a different helper.
    asked.getTimeline(TimelineContext {preview, WidgetFamily::systemSmall}, Once<Timeline>([&](Timeline made) { answer = std::move(made); }));
    // The completion runs before the call returns.
    EXPECT_TRUE(answer);
    return answer.value_or(Timeline {});
}

TEST(CardProvider, TimelineEntriesFollowTheEarlierExpiry)
{
    struct Case {
        const char* what;
        std::optional<json> file; // nothing: no file
        CardKind kind;
        // Given in milliseconds since 1970, like the validUntil fields, and converted by timePoint
        // for the comparison.
        std::optional<double> secondDate; // nothing: a single entry
    };
    // Each change is applied to a newly made snapshot, so no case sees the edits of another.
    auto with = [](auto change) {
        auto made = snapshot();
        change(made);
        return made;
    };
    // A second entry is expected only when the earlier of the two expiries lies strictly after
    // now. In the first case with a file, the snapshot ends after 600,000 ms and the card after
    // 3,600,000 ms, so the second entry falls at 600,000 ms. An expiry equal to now gives a single
    // entry, while one millisecond later gives two.
    const Case cases[] = {
        {"no file", std::nullopt, CardKind::today, std::nullopt},
        {"snapshot ends before the card", with([](json& s) {
             s["validUntil"] = nowMs + 600'000;
             s["cards"]["today"]["validUntil"] = nowMs + 3'600'000;
         }), CardKind::today, nowMs + 600'000},
        {"card ends before the snapshot", with([](json& s) { s["cards"]["meetings"]["validUntil"] = nowMs + 300'000; }),
            CardKind::meetings, nowMs + 300'000},
        {"card of this kind missing", with([](json& s) { s["cards"].erase("inbox"); }), CardKind::inbox, std::nullopt},
        {"both in the past", with([](json& s) {
             s["validUntil"] = nowMs - 1;
             s["cards"]["today"]["validUntil"] = nowMs - 1000;
         }), CardKind::today, std::nullopt},
        {"expiring exactly now", with([](json& s) { s["cards"]["quick"]["validUntil"] = nowMs; }), CardKind::quick, std::nullopt},
        {"times given in seconds", with([](json& s) {
             // Read as milliseconds, a time in seconds is about a thousandth of nowMs and so lies
             // far in the past, which leaves a single entry.
             s["validUntil"] = nowMs / 1000 + 86'400;
             s["cards"]["today"]["validUntil"] = nowMs / 1000 + 3'600;
         }), CardKind::today, std::nullopt},
        {"a millisecond ahead", with([](json& s) { s["cards"]["today"]["validUntil"] = nowMs + 1; }), CardKind::today, nowMs + 1},
        {"invalid snapshot", with([](json& s) { s["version"] = 2; }), CardKind::today, std::nullopt},
        // Past the clock's range: "never" as the largest safe integer still gives a later entry, a date far
        // in the past still none.
        {"never expiring", with([](json& s) {
             // The card's 2e13 is the smaller of the two values, so it is the expected date, and
             // timePoint turns it into the clock's maximum.
             s["validUntil"] = 9007199254740991.0;
             s["cards"]["today"]["validUntil"] = 2e13;
         }), CardKind::today, 2e13},
        {"before the clock's range", with([](json& s) { s["cards"]["today"]["validUntil"] = -2e13; }), CardKind::today,
            std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own data home, so a file stored by one case cannot be found by the
        // next.
        ScopedDataHome home;
        if (c.file)
            store(c.file->dump());
        auto made = timeline(provider(c.kind));
        EXPECT_EQ(made.policy, TimelineReloadPolicy::never);
        // This has to stop the test on a mismatch, because entries[1] is read below whenever a
        // second date is expected.
        ASSERT_EQ(made.entries.size(), c.secondDate ? 2u : 1u);
        EXPECT_EQ(made.entries[0].date, now());
        EXPECT_FALSE(made.entries[0].preview);
        // The expectation comes from decoding the same text directly, so a row does not need to
        // say whether its snapshot is valid.
        bool valid = c.file && WidgetSnapshot::decode(std::string_view(c.file->dump()));
        EXPECT_EQ(made.entries[0].snapshot.has_value(), valid);
        if (c.secondDate) {
            EXPECT_EQ(made.entries[1].date, timePoint(*c.secondDate));
            EXPECT_FALSE(made.entries[1].preview);
            // Both entries carry the same data and differ in date, so the later one turns stale
            // without the file being read again.
            EXPECT_EQ(made.entries[1].snapshot, made.entries[0].snapshot);
        }
    }
}

TEST(CardProvider, DatesSaturateAtTheClocksEnds)
{
    // Values beyond the clock's range must be clamped before conversion, since casting a
    // floating-point number such as 1e300 to an integer type that cannot hold it is undefined
    // behaviour. The 9e12 below is still in range and has to survive the round trip exactly.
    EXPECT_EQ(timePoint(2e13), WidgetClock::time_point::max());
    EXPECT_EQ(timePoint(1e300), WidgetClock::time_point::max());
    EXPECT_EQ(timePoint(-2e13), WidgetClock::time_point::min());
    EXPECT_EQ(timePoint(-1e300), WidgetClock::time_point::min());
    EXPECT_EQ(millisecondsSince1970(timePoint(9e12)), 9e12);
}

TEST(CardProvider, SecondEntryIsDrawnStaleEvenForFractionalExpiry)
{
    // The instant falls between two microseconds: the entry's date must not land just before it.
    ScopedDataHome home;
    auto file = snapshot();
    // The extra 0.0004 ms is 0.4 microseconds. Rounded down to a whole microsecond, the second
    // entry would come just before the expiry and still show the card as current, and with a
    // reload policy of never no later entry would correct it.
    file["cards"]["today"]["validUntil"] = nowMs + 600'000.0004;
    store(file.dump());
    auto made = timeline(provider(CardKind::today));
    ASSERT_EQ(made.entries.size(), 2u);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_NE((CardView {CardKind::today, made.entries[0], WidgetFamily::systemSmall, "en"}.card()), nullptr);
    EXPECT_EQ((CardView {CardKind::today, made.entries[1], WidgetFamily::systemSmall, "en"}.card()), nullptr);
}

TEST(CardProvider, OversizedOrUnreadableFilesReadAsNoSnapshot)
{
    ScopedDataHome home;
    auto location = *WidgetSnapshotFile::url();
    auto big = snapshot();
    // The padding alone is as long as the limit, so the JSON around it takes the file over.
    big["padding"] = std::string(WidgetSnapshot::maxSize, ' ');
    store(big.dump());
    EXPECT_FALSE(timeline(provider(CardKind::today)).entries.front().snapshot);

    // The oversized file has to go first, because a directory cannot be created under a name that
    // is in use.
    std::filesystem::remove(location);
    std::filesystem::create_directory(location); // a folder where the file should be
    auto made = timeline(provider(CardKind::today));
    ASSERT_EQ(made.entries.size(), 1u);
    EXPECT_FALSE(made.entries.front().snapshot);
}

TEST(CardProvider, PlaceholderAndGallerySnapshot)
{
    ScopedDataHome home;
    // A valid file is stored before the placeholder is requested, so an empty placeholder shows
    // that the file was ignored and not that it was absent.
    store(snapshot().dump());
    auto asked = provider(CardKind::inbox);

    auto placeholder = asked.placeholder(TimelineContext {});
    EXPECT_EQ(placeholder.date, now());
    EXPECT_TRUE(placeholder.preview);
    EXPECT_FALSE(placeholder.snapshot) << "the placeholder never reads the file";

    // The context's flag changes only the preview mark here: both rounds must deliver the stored
    // snapshot, with its inbox value of 12.
    for (bool gallery : {true, false}) {
        SCOPED_TRACE(gallery ? "gallery" : "on the desktop");
        std::optional<CardEntry> entry;
        asked.getSnapshot(TimelineContext {gallery, WidgetFamily::systemMedium}, Once<CardEntry>([&](CardEntry made) { entry = std::move(made); }));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->preview, gallery);
        EXPECT_EQ(entry->date, now());
        ASSERT_TRUE(entry->snapshot);
        EXPECT_EQ(entry->snapshot->cards.at("inbox").value, "12");
    }
}

TEST(CardProvider, EveryCallReadsTheFileAfresh)
{
    ScopedDataHome home;
    // The same provider is used for all three calls, so anything it remembered would show.
    // Removing the file at the end catches one that falls back on the last snapshot it read.
    auto asked = provider(CardKind::today);
    EXPECT_FALSE(timeline(asked).entries.front().snapshot);
    store(snapshot().dump());
    EXPECT_TRUE(timeline(asked).entries.front().snapshot);
    std::filesystem::remove(*WidgetSnapshotFile::url());
    EXPECT_FALSE(timeline(asked).entries.front().snapshot);
}

TEST(PelmirWidgets, FourStaticWidgetsInOrder)
{
    auto widgets = PelmirWidgets::body();
    // The size must match before the loop, which uses one index for both the widgets and the
    // expected rows.
    ASSERT_EQ(widgets.size(), 4u);
    const char* names[][3] = {
        {"today", "Today & Overdue", "See tasks due today and overdue."},
        {"meetings", "Next Meetings", "See when your next meeting starts."},
        {"inbox", "Inbox", "Check your unread notifications."},
        {"quick", "Quick Actions", "Start a task or open a Pelmir app."},
    };
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        SCOPED_TRACE(names[i][0]);
        EXPECT_EQ(widgets[i].kind, names[i][0]);
        EXPECT_EQ(widgets[i].displayName, names[i][1]);
        EXPECT_EQ(widgets[i].description, names[i][2]);
        EXPECT_EQ(textValue(widgets[i].provider.kind), names[i][0]);
        EXPECT_EQ(widgets[i].supportedFamilies, (std::vector {WidgetFamily::systemSmall, WidgetFamily::systemMedium}));
        // The content is the card view of the widget's own kind.
        auto tree = widgets[i].content(CardEntry {now(), std::nullopt, false}, WidgetFamily::systemSmall, "en");
        EXPECT_EQ(tree.widgetURL, (CardView {widgets[i].provider.kind, CardEntry {now(), std::nullopt, false}, WidgetFamily::systemSmall, "en"}.tapLink()));
    }
    // Kinds are matched with their exact case, and an unknown kind gives no configuration instead
    // of a default one.
    EXPECT_FALSE(cardKind("Today"));
    EXPECT_FALSE(PelmirWidgets::configuration("other"));
}

} // namespace
