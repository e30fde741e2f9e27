#include "base/FileSystem.h"
#include "shared/WidgetSnapshotFile.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// The smallest useful snapshot: one card with an empty action list and one with a single action.
// Optional fields such as the warning are left out, which shows that they may be absent.
json validSnapshot()
{
    // The empty list is spelled json::array() because empty braces would not produce an array, and
    // a card needs one.
    json card = {{"title", "Today"}, {"value", "3"}, {"label", "tasks"}, {"detail", ""}, {"updated", "now"},
        {"validUntil", 1.7e12}, {"path", "/MyTasks"}, {"actions", json::array()}};
    json quick = card;
    quick["actions"] = json::array({{{"label", "New task"}, {"path", "/MyTasks?widgetAction=new-task"}, {"icon", "add"}}});
    return {{"version", 1}, {"language", "en"}, {"appearance", {{"accent", "#12ABef"}}}, {"validUntil", 1.7e12},
        {"refresh", "Open Pelmir to refresh"}, {"open", "Open"}, {"cards", {{"today", card}, {"quick", quick}}}};
}

// Starts from a new valid snapshot on each call, so changes do not add up and a refusal can be put
// down to the one change made.
std::string changed(const std::function<void(json&)>& change)
{
    auto snapshot = validSnapshot();
    change(snapshot);
    return snapshot.dump();
}

TEST(WidgetSnapshot, DecodingRules)
{
    struct Case { const char* what; std::string text; bool valid; };
    // A required field may be neither absent nor null. An optional one may be both, but a value of
    // the wrong type in it still refuses the whole snapshot. Colours only have to be text at this
    // stage; their form is judged by Color::parse. A card under an unknown key must still be a
    // proper card: a copy of "today" passes there, the number 1 does not.
    const Case cases[] = {
        {"valid", validSnapshot().dump(), true},
        {"version 2", changed([](json& s) { s["version"] = 2; }), false},
        {"version as text", changed([](json& s) { s["version"] = "1"; }), false},
        {"fractional version", changed([](json& s) { s["version"] = 1.5; }), false},
        {"unknown keys everywhere", changed([](json& s) {
             s["x"] = 1;
             s["appearance"]["x"] = 1;
             s["cards"]["today"]["x"] = 1;
             s["cards"]["quick"]["actions"][0]["x"] = 1;
         }), true},
        {"no open", changed([](json& s) { s.erase("open"); }), false},
        {"open null", changed([](json& s) { s["open"] = nullptr; }), false},
        {"empty appearance", changed([](json& s) { s["appearance"] = json::object(); }), true},
        {"no appearance", changed([](json& s) { s.erase("appearance"); }), false},
        {"appearance colour as number", changed([](json& s) { s["appearance"]["text"] = 3; }), false},
        {"null colour", changed([](json& s) { s["appearance"]["text"] = nullptr; }), true},
        {"malformed colour is still valid", changed([](json& s) { s["appearance"]["text"] = "12ABef"; }), true},
        {"empty cards", changed([](json& s) { s["cards"] = json::object(); }), true},
        {"card without actions", changed([](json& s) { s["cards"]["today"].erase("actions"); }), false},
        {"card actions null", changed([](json& s) { s["cards"]["today"]["actions"] = nullptr; }), false},
        {"optional nulls", changed([](json& s) {
             s["cards"]["today"]["warning"] = nullptr;
             s["cards"]["today"]["secondaryValue"] = nullptr;
             s["cards"]["today"]["secondaryLabel"] = nullptr;
         }), true},
        {"warning as number", changed([](json& s) { s["cards"]["today"]["warning"] = 1; }), false},
        {"validUntil as text", changed([](json& s) { s["validUntil"] = "1"; }), false},
        {"action without icon", changed([](json& s) { s["cards"]["quick"]["actions"][0].erase("icon"); }), false},
        {"unknown card key kept out of the way", changed([](json& s) { s["cards"]["other"] = s["cards"]["today"]; }), true},
        {"bad card under an unknown key", changed([](json& s) { s["cards"]["other"] = 1; }), false},
        {"not an object", "[]", false},
        {"not JSON", "{", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WidgetSnapshot::decode(std::string_view(c.text)).has_value(), c.valid);
    }
    // The changed text is a temporary that lives until the end of this statement, so the view into
    // it stays valid while decode runs.
    auto decoded = *WidgetSnapshot::decode(std::string_view(changed([](json& s) {
        s["cards"]["today"]["warning"] = true;
        s["cards"]["today"]["secondaryValue"] = "2";
    })));
    EXPECT_EQ(decoded.cards.at("today").warning, true);
    EXPECT_EQ(decoded.cards.at("today").secondaryValue, "2");
    EXPECT_EQ(decoded.cards.at("quick").actions[0].icon, "add");
    EXPECT_EQ(decoded.appearance.accent, "#12ABef");
}

TEST(WidgetSnapshot, SizeLimitIsExactly8192Bytes)
{
    auto base = validSnapshot();
    base["pad"] = "";
    // Measured with the empty "pad" already in place, so each "x" adds exactly one byte. If this
    // length were 500, a pad of 7,692 would give 8,192. The key itself does no harm, since unknown
    // keys are accepted.
    auto length = base.dump().size();
    base["pad"] = std::string(8192 - length, 'x');
    auto exact = base.dump();
    ASSERT_EQ(exact.size(), 8192u);
    EXPECT_TRUE(WidgetSnapshot::decode(std::string_view(exact)));
    base["pad"] = std::string(8193 - length, 'x');
    EXPECT_FALSE(WidgetSnapshot::decode(std::string_view(base.dump())));
}

TEST(WidgetSnapshot, ColourForm)
{
    struct Case { const char* text; std::optional<Color> colour; };
    // Each pair of hex digits is divided by 255, so 0x12, which is 18, gives about 0.07. Only a
    // "#" with exactly six digits parses; the forms with three or eight digits do not, and spaces
    // are not trimmed.
    const Case cases[] = {
        {"#12ABef", Color {0x12 / 255.0, 0xab / 255.0, 0xef / 255.0}},
        {"#000000", Color {0, 0, 0}},
        {"12ABef", {}},
        {"#12ABe", {}},
        {"#12ABef00", {}},
        {"#abc", {}},
        {"#12ABeg", {}},
        {" #12ABef", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Color::parse(c.text), c.colour);
    }
}

// Counts reloads, which is how a test can tell whether a write really changed something. Requests
// for configurations are answered at once with an empty list.
class RecordingCenter : public WidgetCenter {
public:
    int reloads = 0;
    void reloadAllTimelines() override { ++reloads; }
    void getCurrentConfigurations(std::function<void(Result<std::vector<WidgetInfo>>)> completion) override
    {
        completion(std::vector<WidgetInfo> {});
    }
};

TEST(WidgetSnapshotFile, WritesOnlyChangesAndRemovesForEmptyText)
{
    ScopedDataHome home;
    RecordingCenter center;
    auto path = home.path() / "test.pelmir.shared" / "WidgetSnapshot.json";
    EXPECT_FALSE(WidgetSnapshotFile::read());

    // Empty text means removing the file. Having no file to remove still counts as success.
    EXPECT_TRUE(WidgetSnapshotFile::write("", center));
    EXPECT_EQ(center.reloads, 0) << "nothing to remove, nothing to reload";

    auto text = validSnapshot().dump();
    EXPECT_TRUE(WidgetSnapshotFile::write(text, center));
    EXPECT_TRUE(WidgetSnapshotFile::write(text, center));
    EXPECT_EQ(center.reloads, 1) << "the same bytes are written once";
    EXPECT_EQ(*FileSystem::readFile(path), text);
    EXPECT_EQ(WidgetSnapshotFile::read(), WidgetSnapshot::decode(std::string_view(text)));

    // Indented by one space: the same values in different bytes, so this shows that write compares
    // text and not decoded content.
    auto spaced = validSnapshot().dump(1);
    EXPECT_TRUE(WidgetSnapshotFile::write(spaced, center));
    EXPECT_EQ(center.reloads, 2) << "different white space is a different file";
    EXPECT_EQ(*FileSystem::readFile(path), spaced) << "stored as sent";

    auto refused = WidgetSnapshotFile::write(changed([](json& s) { s["version"] = 2; }), center);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, WidgetSnapshotFile::fileWriteInapplicableStringEncoding);
    EXPECT_EQ(*FileSystem::readFile(path), spaced) << "an invalid snapshot leaves the earlier one";
    EXPECT_EQ(center.reloads, 2);

    // This time there is a file to remove, so the same call as at the start now causes a reload.
    EXPECT_TRUE(WidgetSnapshotFile::write("", center));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(center.reloads, 3);
}

TEST(WidgetSnapshotFile, ReadGivesNothingForBadFiles)
{
    ScopedDataHome home;
    auto folder = home.path() / "test.pelmir.shared";
    std::filesystem::create_directories(folder);
    // The files are put in place directly because write would refuse such contents. They stand for
    // broken JSON, a file above the limit of 8,192 bytes, and valid JSON that lacks a required
    // key.
    for (const std::string& bytes : {std::string("{"), std::string(9000, ' '), changed([](json& s) { s.erase("cards"); })}) {
        FileSystem::writeAtomically(folder / "WidgetSnapshot.json", bytes).value();
        EXPECT_FALSE(WidgetSnapshotFile::read());
    }
}

TEST(WidgetSnapshotFile, UnavailableContainer)
{
    ScopedDataHome home;
    TemporaryFolder other;
    ::setenv("XDG_DATA_HOME", other.write("file", "x").c_str(), 1);
    RecordingCenter center;
    // With a working container these two texts would end differently: the empty one would succeed
    // with nothing to remove, and "{}" would be refused as an invalid snapshot. Getting the
    // permission error for both shows that a missing container decides the outcome first.
    for (const char* text : {"", "{}"}) {
        auto result = WidgetSnapshotFile::write(text, center);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, WidgetSnapshotFile::fileWriteNoPermission);
    }
    EXPECT_FALSE(WidgetSnapshotFile::read());
}

TEST(WidgetSnapshotFile, PinnedKinds)
{
    // "today" is placed in two sizes but reported once, and "other" is dropped as a kind that is
    // not known. The result puts "today" before "quick" although "quick" was placed first, so it
    // does not follow the order of placement.
    Result<std::vector<WidgetInfo>> placed = std::vector<WidgetInfo> {{"quick", "small"}, {"today", "small"},
        {"today", "medium"}, {"other", "small"}};
    EXPECT_EQ(WidgetSnapshotFile::pinnedKinds(placed), (std::vector<std::string> {"today", "quick"}));
    // A failed query counts as nothing pinned; the error is not passed on.
    EXPECT_TRUE(WidgetSnapshotFile::pinnedKinds(failWith(Error {"x", 1, "y"})).empty());
}

} // namespace
