/*
 * Tests how remembered widget places become rectangles on the monitors, and how they survive
 * saving. Settings text goes through parse into arrange, which is given the widgets and the
 * monitors and returns one rectangle per widget, in the same order. The last test goes through
 * save and load on disk instead, with XDG_CONFIG_HOME pointed at a temporary folder.
 */
#include "support/TemporaryFolder.h"
#include "widgets/host/WidgetPlaces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using WidgetPlaces::Rect;

// Rectangles are x, y, width, height; the slots below are kind, family, width, height.
const std::vector<Rect> oneScreen {{0, 0, 1280, 800}};
const WidgetPlaces::Slot today {"today", "small", 170, 170};
const WidgetPlaces::Slot quick {"quick", "medium", 364, 170};
// Where the first widget goes on oneScreen when nothing is remembered: the top right corner, inside the margin.
const Rect firstFree {1280 - 24 - 170, 24, 170, 170};

// The comparisons are strict, so rectangles that only touch do not overlap: with a width of 170,
// one at x 0 and one at x 170 are neighbours, since 170 < 170 is false.
bool overlap(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Whatever the settings file holds, every placed widget ends up somewhere on a monitor, not under another.
TEST(WidgetPlaces, BadEntriesNeverLoseAWidget)
{
    // expected runs parallel to slots and must have the same length, because the loop below
    // indexes both with i.
    struct Case {
        const char* what;
        const char* file;
        std::vector<WidgetPlaces::Slot> slots;
        std::vector<std::optional<Rect>> expected; // nothing: any free spot
    };
    // Some numbers are chosen to catch narrowing: 4294967396 is 2^32 + 100 and would pass for a
    // valid 100 if cut to 32 bits, and 18446744073709551615 would turn into -1 as a signed 64-bit
    // value. An x of 1260 leaves just 20 of 170 units on the screen, which is too little to keep.
    // In the last case the remembered place equals firstFree, so remembered widgets have to be
    // settled before free spots are handed out, even when they come later in the list.
    const Case cases[] = {
        {"remembered", R"({"widgets": [{"kind": "today", "family": "small", "x": 100, "y": 300}]})", {today}, {Rect {100, 300, 170, 170}}},
        {"no file", "", {today}, {firstFree}},
        {"broken text", R"({"widgets": [{"kind": "today", "fam)", {today}, {firstFree}},
        {"not an object", "[1, 2]", {today}, {firstFree}},
        {"wrong types", R"({"widgets": [{"kind": "today", "family": "small", "x": "100", "y": 3.5}, 7, null]})", {today, quick},
            {firstFree, std::nullopt}},
        {"off every monitor", R"({"widgets": [{"kind": "today", "family": "small", "x": 5000, "y": -900}]})", {today}, {firstFree}},
        {"barely on the monitor", R"({"widgets": [{"kind": "today", "family": "small", "x": 1260, "y": 100}]})", {today}, {firstFree}},
        {"beyond the window system", R"({"widgets": [{"kind": "today", "family": "small", "x": 4294967396, "y": 10}]})", {today}, {firstFree}},
        {"past every whole number", R"({"widgets": [{"kind": "today", "family": "small", "x": 18446744073709551615, "y": 10}]})", {today}, {firstFree}},
        {"another widget's entry", R"({"widgets": [{"kind": "quick", "family": "small", "x": 100, "y": 300}]})", {today}, {firstFree}},
        {"duplicated", R"({"widgets": [{"kind": "today", "family": "small", "x": 100, "y": 300},
                                       {"kind": "today", "family": "small", "x": 100, "y": 300}]})",
            {today, today}, {Rect {100, 300, 170, 170}, std::nullopt}},
        {"more entries than widgets", R"({"widgets": [{"kind": "today", "family": "small", "x": 10, "y": 30},
                                                      {"kind": "quick", "family": "medium", "x": 600, "y": 30}]})",
            {today}, {Rect {10, 30, 170, 170}}},
        {"a free spot never takes a remembered one", R"({"widgets": [null,
                {"kind": "today", "family": "small", "x": 1086, "y": 24}]})",
            {today, today}, {std::nullopt, Rect {1086, 24, 170, 170}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto placed = WidgetPlaces::arrange(c.slots, WidgetPlaces::parse(c.file), oneScreen);
        // Stops here on a wrong count, as the loop would otherwise index past the end of slots and
        // expected.
        ASSERT_EQ(placed.size(), c.slots.size());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.expected[i]) {
                EXPECT_EQ(placed[i], *c.expected[i]);
            }
            EXPECT_EQ(placed[i].width, c.slots[i].width);
            // Asks only that some part is on the monitor, not that the whole widget fits.
            EXPECT_TRUE(overlap(placed[i], oneScreen.front()));
            // Comparing with the earlier widgets alone still covers each pair once.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(overlap(placed[i], placed[j])) << "covers widget " << j;
        }
    }
}

TEST(WidgetPlaces, SecondMonitorAndAFullScreen)
{
    const std::vector<Rect> twoScreens {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    // The place lies wholly on the second monitor: x runs from 2000 to 2170 and y from 900 to
    // 1070, below the 800 where the first one ends.
    auto onSecond = WidgetPlaces::parse(R"({"widgets": [{"kind": "today", "family": "small", "x": 2000, "y": 900}]})");
    EXPECT_EQ(WidgetPlaces::arrange({today}, onSecond, twoScreens).front(), (Rect {2000, 900, 170, 170}));
    EXPECT_EQ(WidgetPlaces::arrange({today}, onSecond, oneScreen).front(), firstFree) << "that monitor is gone";

    // A screen too full for another widget still gives it a place on the screen.
    const std::vector<Rect> tiny {{0, 0, 400, 300}};
    // The occupied area covers the whole monitor, so no spot without overlap exists and freeSpot
    // has to fall back.
    std::vector<Rect> occupied {{0, 0, 400, 300}};
    auto spot = WidgetPlaces::freeSpot(170, 170, occupied, tiny);
    EXPECT_TRUE(overlap(spot, tiny.front()));
}

// Saves settings and loads them again, with a gap and a negative coordinate among the places.
TEST(WidgetPlaces, SavedPlacesReadBack)
{
    TemporaryFolder config;
    auto* previous = std::getenv("XDG_CONFIG_HOME");
    // Copies the text, because a later setenv may invalidate the pointer that getenv returned.
    std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    EXPECT_TRUE(WidgetPlaces::load().places.empty());
    WidgetPlaces::Settings saved;
    // The empty middle entry must stay, or the third place would move to index 1 and belong to
    // another widget. The negative x must come back unchanged.
    saved.places = {WidgetPlaces::Place {"today", "small", 40, 50}, std::nullopt, WidgetPlaces::Place {"quick", "medium", -300, 20}};
    saved.galleryNoteShown = true;
    ASSERT_TRUE(WidgetPlaces::save(saved));
    auto loaded = WidgetPlaces::load();
    ASSERT_EQ(loaded.places.size(), 3u);
    EXPECT_EQ(loaded.places[0]->kind, "today");
    EXPECT_FALSE(loaded.places[1]) << "a widget without a place keeps its index";
    EXPECT_EQ(loaded.places[2]->x, -300);
    EXPECT_TRUE(loaded.galleryNoteShown);
    // A folder in the file's place is no settings at all.
    std::filesystem::remove(WidgetPlaces::location());
    // The path now exists but cannot be read as a file; load must still return, with no places.
    std::filesystem::create_directory(WidgetPlaces::location());
    EXPECT_TRUE(WidgetPlaces::load().places.empty());

    // The environment is shared by the whole process, so the earlier value is put back for later
    // tests. A variable that was set but empty is restored as empty, not removed.
    if (kept)
        setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
