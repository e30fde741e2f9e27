#include "Config.h"
#include "SnapshotFixture.h"
#include "base/FileSystem.h"
#include "platform/Container.h"
#include "platform/gtk/desktop/LinuxWidgetCenter.h"
#include "shared/WidgetSnapshotFile.h"
#include "support/BoundedCall.h"
#include "support/TemporaryFolder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

namespace {

std::filesystem::path record() { return *Container::directory() / LinuxWidgetCenter::placementsFileName; }

std::vector<std::string> kindsOf(const std::vector<WidgetInfo>& widgets)
{
    std::vector<std::string> kinds;
    for (auto& widget : widgets)
        kinds.push_back(widget.kind + "/" + widget.family);
    return kinds;
}

TEST(LinuxWidgetCenter, PlacementRecordRoundTrip)
{
    ScopedDataHome home;
    auto none = LinuxWidgetCenter::placements();
    ASSERT_TRUE(none) << "no record means nothing placed";
    EXPECT_TRUE(none->empty());

    std::vector<WidgetInfo> placed {{"quick", "medium"}, {"today", "small"}, {"today", "medium"}, {"other", "small"}};
    ASSERT_TRUE(LinuxWidgetCenter::setPlacements(placed));
    auto read = LinuxWidgetCenter::placements();
    ASSERT_TRUE(read);
    EXPECT_EQ(kindsOf(*read), (std::vector<std::string> {"quick/medium", "today/small", "today/medium", "other/small"}));

    // The app's question: which kinds are in use, through the platform's asynchronous report.
    LinuxWidgetCenter center;
    std::optional<std::vector<std::string>> kinds;
    center.getCurrentConfigurations([&](Result<std::vector<WidgetInfo>> result) { kinds = WidgetSnapshotFile::pinnedKinds(result); });
    ASSERT_TRUE(kinds);
    EXPECT_EQ(*kinds, (std::vector<std::string> {"today", "quick"}));

    // The record is the documented JSON, so another program can read it.
    auto text = FileSystem::readFile(record());
    auto parsed = nlohmann::json::parse(*text);
    EXPECT_EQ(parsed["widgets"][0], (nlohmann::json {{"kind", "quick"}, {"family", "medium"}}));
}

TEST(LinuxWidgetCenter, BadRecordsAreFailures)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty list", R"({"widgets": []})", true},
        {"extra keys", R"({"widgets": [{"kind": "inbox", "family": "small", "x": 1}], "y": 2})", true},
        {"not JSON", "{", false},
        {"empty file", "", false},
        {"an array", R"([{"kind": "inbox", "family": "small"}])", false},
        {"no list", R"({})", false},
        {"list of texts", R"({"widgets": ["inbox"]})", false},
        {"kind as number", R"({"widgets": [{"kind": 1, "family": "small"}]})", false},
        {"no family", R"({"widgets": [{"kind": "inbox"}]})", false},
        {"too large", R"({"widgets": [], "pad": ")" + std::string(LinuxWidgetCenter::maxPlacementsSize, ' ') + "\"}", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDataHome home;
        ASSERT_TRUE(FileSystem::writeAtomically(record(), c.bytes));
        auto read = LinuxWidgetCenter::placements();
        EXPECT_EQ(read.has_value(), c.valid);
        LinuxWidgetCenter center;
        std::optional<std::vector<std::string>> kinds;
        center.getCurrentConfigurations([&](Result<std::vector<WidgetInfo>> result) { kinds = WidgetSnapshotFile::pinnedKinds(result); });
        ASSERT_TRUE(kinds);
        EXPECT_EQ(kinds->empty(), !c.valid || c.what == std::string("empty list"));
    }
    ScopedDataHome home;
    std::filesystem::create_directory(record());
    EXPECT_FALSE(LinuxWidgetCenter::placements()) << "a folder in the record's place";
}

// Another program of the user can put a pipe or a link in the record's place: the app and the widget host
// answer at once that there is no record to trust, and read nothing elsewhere.
TEST(LinuxWidgetCenter, ARecordThatIsNoFileIsAFailureAtOnce)
{
    TemporaryFolder outside;
    auto elsewhere = outside.write("record.json", R"({"widgets": [{"kind": "inbox", "family": "small"}]})");
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const Case cases[] = {
        {"a pipe", [](auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a link to a record elsewhere", [&](auto& path) { std::filesystem::create_symlink(elsewhere, path); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDataHome home;
        c.plant(record());
        auto outcome = boundedCall([] {
            auto read = LinuxWidgetCenter::placements();
            return !read && read.error().domain == LinuxWidgetCenter::errorDomain;
        });
        EXPECT_EQ(outcome, BoundedOutcome::Right) << describe(outcome);
    }
}

TEST(LinuxWidgetCenter, NoContainerMeansFailure)
{
    ScopedDataHome home;
    // A file where the container folder would be: the container cannot be made.
    auto blocked = home.path() / "blocked";
    std::filesystem::create_directory(blocked);
    FileSystem::writeAtomically(blocked / Config::applicationGroup, "x");
    ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);
    EXPECT_FALSE(LinuxWidgetCenter::placements());
    EXPECT_FALSE(LinuxWidgetCenter::setPlacements({}));
    EXPECT_FALSE(LinuxWidgetCenter::requestReload());
    EXPECT_FALSE(LinuxWidgetCenter::ReloadWatch::start([] { }));
}

// Runs the main context until the count reaches the goal, for five seconds at most.
bool waitFor(const int& count, int goal)
{
    bool late = false;
    auto timer = g_timeout_add_seconds(5, +[](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &late);
    while (count < goal && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (!late)
        g_source_remove(timer);
    return count >= goal;
}

TEST(LinuxWidgetCenter, ReloadRequestReachesARunningHostAtOnce)
{
    ScopedDataHome home;
    int reloads = 0;
    auto watch = LinuxWidgetCenter::ReloadWatch::start([&] { ++reloads; });
    ASSERT_TRUE(watch);
    LinuxWidgetCenter center;

    center.reloadAllTimelines();
    EXPECT_TRUE(waitFor(reloads, 1));
    EXPECT_TRUE(FileSystem::exists(*Container::directory() / LinuxWidgetCenter::reloadFileName));

    // The app's own path: storing a changed snapshot asks for a reload through the centre.
    auto snapshot = SnapshotFixture::snapshot().dump();
    ASSERT_TRUE(WidgetSnapshotFile::write(snapshot, center));
    EXPECT_TRUE(waitFor(reloads, 2));

    // The same bytes again ask for nothing, and other files in the container are not requests: the
    // explicit request after them is the only one that arrives.
    ASSERT_TRUE(WidgetSnapshotFile::write(snapshot, center));
    ASSERT_TRUE(FileSystem::writeAtomically(*WidgetSnapshotFile::url(), snapshot));
    ASSERT_TRUE(LinuxWidgetCenter::setPlacements({{"today", "small"}}));
    center.reloadAllTimelines();
    EXPECT_TRUE(waitFor(reloads, 3));
    EXPECT_EQ(reloads, 3);

    // Two requests in a row are two reloads.
    center.reloadAllTimelines();
    center.reloadAllTimelines();
    EXPECT_TRUE(waitFor(reloads, 5));
}

TEST(LinuxWidgetCenter, AStoppedWatchCallsNoMore)
{
    ScopedDataHome home;
    int stopped = 0, running = 0;
    auto first = LinuxWidgetCenter::ReloadWatch::start([&] { ++stopped; });
    auto second = LinuxWidgetCenter::ReloadWatch::start([&] { ++running; });
    ASSERT_TRUE(first && second);
    first->reset();
    LinuxWidgetCenter().reloadAllTimelines();
    EXPECT_TRUE(waitFor(running, 1));
    EXPECT_EQ(stopped, 0);
}

} // namespace
