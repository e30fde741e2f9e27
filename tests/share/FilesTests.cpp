/*
 * Real folders are made, aged and damaged here, and the results are read back from the disk to
 * check where private temporary folders are put, when they are refused and what is cleaned away.
 * Where a test depends on the environment, it makes its TemporaryFolder objects first and then an
 * Environment that names them, so the old variables return before the folders go. Those variables
 * belong to the whole process, so tests that set them cannot run side by side in one process.
 * Cleaning takes the current time as an argument, which lets the tests shift the clock or backdate
 * files instead of waiting.
 */
#include "ScopedVariable.h"
#include "platform/Files.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link is reported as a link and not as its target. A failed call is
// recorded but does not end the test, and the zeroed structure then gives a mode of 0.
mode_t modeOf(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Every variable the temporary folder depends on, set for one test.
struct Environment {
    // Each member restores its own variable when destroyed. An empty optional unsets the variable,
    // which is not the same as setting it to "".
    ScopedVariable runtime, cache, home;
    Environment(std::optional<std::string> runtimeDir, std::optional<std::string> cacheHome, std::optional<std::string> homeDir)
        : runtime("XDG_RUNTIME_DIR", std::move(runtimeDir))
        , cache("XDG_CACHE_HOME", std::move(cacheHome))
        , home("HOME", std::move(homeDir))
    {
    }
};

TEST(Files, TemporaryDirectoryIsPrivateOnDiskAndFollowsTheEnvironment)
{
    TemporaryFolder runtime, cache, home;
    struct Case {
        const char* name;
        std::optional<std::string> runtime, cache, home;
        fs::path expected;
    };
    // The last row holds two unusable values, an empty runtime folder and the relative path
    // "cache". The expected path lies under home's .cache, so a relative value has to be passed
    // over, not resolved against the working directory.
    const Case cases[] = {
        {"the cache, never the runtime folder", runtime.path(), cache.path(), home.path(), cache.path() / "pelmir" / "tmp"},
        {"the cache without a runtime folder", std::nullopt, cache.path(), home.path(), cache.path() / "pelmir" / "tmp"},
        {"home's cache when the cache is not set", runtime.path(), std::nullopt, home.path(),
            home.path() / ".cache" / "pelmir" / "tmp"},
        {"home's cache when the cache variable is relative", "", "cache", home.path(),
            home.path() / ".cache" / "pelmir" / "tmp"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        Environment environment(row.runtime, row.cache, row.home);
        auto folder = Files::temporaryDirectory();
        ASSERT_TRUE(folder) << folder.error().description;
        EXPECT_EQ(*folder, row.expected);
        EXPECT_TRUE(S_ISDIR(modeOf(*folder)));
        EXPECT_EQ(modeOf(*folder) & 0777, 0700u);
        EXPECT_TRUE(fs::is_empty(runtime.path())) << "something was made in the runtime folder";
        // The variables are read on every call, and an existing private folder is taken as it is.
        ::close(::open((*folder / "kept").c_str(), O_CREAT | O_WRONLY, 0600));
        EXPECT_EQ(Files::temporaryDirectory(), *folder);
        EXPECT_TRUE(fs::exists(*folder / "kept"));
        // Rows share their expected paths: the first two both use the cache, the last two home's
        // .cache. Without this removal the second of each pair would find the first one's folder
        // and not test the making of a new one.
        fs::remove_all(*folder);
    }
}

TEST(Files, TemporaryDirectoryRefusesAFolderOthersCouldUse)
{
    TemporaryFolder cache, elsewhere;
    Environment environment(std::nullopt, cache.path(), elsewhere.path());
    // The parent is made beforehand because each row creates only "tmp" itself, and
    // create_directory makes a single level.
    fs::create_directory(cache.path() / "pelmir");
    auto folder = cache.path() / "pelmir" / "tmp";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Permissions are set in a separate step because the mode of a new folder is cut down by the
    // umask. In 0703 the group has nothing, but others may write and enter.
    const Case cases[] = {
        {"group and others may enter", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms(0755)); }},
        {"others may write", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms(0703)); }},
        {"a symbolic link to a private folder", [&] {
             // The target is a folder of the user's own with mode 0700, so it would pass if the
             // link were followed. Only the link itself can be the reason for the refusal.
             fs::create_directory(elsewhere.path() / "private");
             fs::permissions(elsewhere.path() / "private", fs::perms(0700));
             fs::create_directory_symlink(elsewhere.path() / "private", folder);
         }},
        {"a file", [&] { elsewhere.write("x", ""); fs::copy_file(elsewhere.path() / "x", folder); }},
        {"someone else's folder", [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms(0700));
             // Root can enter anything, so the mode stays at 0700 and only the owner is wrong. The
             // assertion leaves just this lambda when it fails, not the test.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
             }
         }},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (std::string_view(row.name) == "someone else's folder" && ::geteuid() != 0)
            continue; // only root can give a folder away
        row.make();
        auto before = modeOf(folder);
        auto refused = Files::temporaryDirectory();
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().description.find("not a private folder"), std::string::npos);
        // Refused, not repaired.
        EXPECT_EQ(modeOf(folder), before);
        // Nor emptied at start, even of what is long untouched.
        auto inside = folder / "theirs";
        // This follows links, so in the symbolic link row the file is written into elsewhere's
        // "private" through the link. It is false only for the row where a plain file stands in
        // the folder's place.
        bool hasInside = fs::is_directory(folder);
        if (hasInside)
            std::ofstream(inside) << "theirs";
        // With the clock set 48 hours ahead, the file written a moment ago counts as two days old,
        // well past the one-day limit. It must survive because the folder is refused, not because
        // it is new.
        Files::removeLeftovers(std::chrono::system_clock::now() + std::chrono::hours(48));
        // symlink_status looks at the link itself, so the check would still notice a link that was
        // removed while its target stayed.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder)));
        if (hasInside) {
            EXPECT_TRUE(fs::exists(inside));
        }
        // Given a link, remove_all deletes the link and leaves its target, so "private" needs a
        // removal of its own. For rows that never made it, that call does nothing.
        fs::remove_all(folder);
        fs::remove_all(elsewhere.path() / "private");
    }
}

TEST(Files, TemporaryDirectoryFailsWhenTheCacheCannotBeMade)
{
    TemporaryFolder home;
    home.write("cache", "a file where the cache should be");
    // The path is absolute, so it is not passed over as a relative one would be. HOME is usable
    // too, so a success here would mean a silent fall back to home's cache.
    Environment environment(std::nullopt, (home.path() / "cache").string(), home.path());
    auto folder = Files::temporaryDirectory();
    ASSERT_FALSE(folder);
}

// Leftovers go at start: whatever nothing touched for a day, and nothing newer, nor what a link points to, nor a
// folder that keeps to its own rule.
TEST(Files, LeftoversOlderThanADayAreRemoved)
{
    TemporaryFolder cache, outside;
    Environment environment(std::nullopt, cache.path(), cache.path());
    auto folder = Files::temporaryDirectory();
    ASSERT_TRUE(folder);
    auto now = std::chrono::system_clock::now();
    // Sets both access and modification time, in whole seconds, to the given number of hours
    // before now. The no-follow flag stamps a link itself, which "old-link" needs: its target must
    // keep its own age.
    auto age = [&](const fs::path& path, std::chrono::hours hours) {
        auto when = std::chrono::system_clock::to_time_t(now - hours);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    auto make = [&](const fs::path& relative, std::chrono::hours hours) {
        auto path = *folder / relative;
        fs::create_directories(path.parent_path());
        ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        age(path, hours);
    };
    make("old-copy/report.pdf", std::chrono::hours(30));
    // Creating a file updates the modification time of the folder around it, so a folder can be
    // aged only after its contents are in place.
    age(*folder / "old-copy", std::chrono::hours(30));
    make(".old-handed/item.png", std::chrono::hours(25));
    age(*folder / ".old-handed", std::chrono::hours(25));
    make("fresh-copy/report.pdf", std::chrono::hours(1));
    make("old-folder-new-file/draft.txt", std::chrono::hours(2));
    // The folder is 40 hours old but the draft in it only 2, so the whole folder has to stay.
    // Judging by the folder's own time alone would lose the draft.
    age(*folder / "old-folder-new-file", std::chrono::hours(40));
    make("loose-old-file", std::chrono::hours(48));
    auto kept = outside.write("kept.txt", "not ours");
    age(kept, std::chrono::hours(100));
    fs::create_symlink(outside.path(), *folder / "old-link");
    age(*folder / "old-link", std::chrono::hours(50));
    // A folder whose owner removes what is in it by a rule of its own.
    make("own-rules/old-entry", std::chrono::hours(30));
    age(*folder / "own-rules", std::chrono::hours(30));

    constexpr std::string_view ownRules[] = {"own-rules"};
    Files::removeLeftovers(now, ownRules);

    std::vector<std::string> left;
    for (auto& entry : fs::directory_iterator(*folder))
        left.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no particular order, so the names are sorted before
    // they are compared with the list.
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string> {"fresh-copy", "old-folder-new-file", "own-rules"}));
    EXPECT_TRUE(fs::exists(*folder / "own-rules" / "old-entry"));
    EXPECT_TRUE(fs::exists(*folder / "old-folder-new-file" / "draft.txt"));
    EXPECT_TRUE(fs::exists(kept)) << "a link was followed";
}

TEST(Files, LeftoversAreNotLookedForInAFolderThatWasNeverMade)
{
    TemporaryFolder cache;
    Environment environment(std::nullopt, cache.path(), cache.path());
    Files::removeLeftovers(std::chrono::system_clock::now());
    // The parent is checked, not just "tmp", so cleaning must not create any part of the path as a
    // side effect.
    EXPECT_FALSE(fs::exists(cache.path() / "pelmir"));
}

TEST(Files, ReplacementDirectoryIsANewHiddenPrivateFolderBesideTheDestination)
{
    TemporaryFolder root;
    fs::create_directory(root.path() / "docs");
    auto existing = root.write("docs/report.txt", "old");
    struct Case {
        const char* name;
        fs::path destination;
        fs::path beside;
    };
    // In the last row the path ends in a slash, and its parent_path would be "docs" itself. The
    // new folder is expected in the root, beside "docs" and not inside it.
    const Case cases[] = {
        {"an existing file", existing, root.path() / "docs"},
        {"a file not made yet", root.path() / "docs" / "new.txt", root.path() / "docs"},
        {"a folder written with a final slash", root.path() / "docs" / "", root.path()},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto first = Files::replacementDirectory(row.destination);
        // Asked for again while the first folder still exists, so the two names have to differ.
        auto second = Files::replacementDirectory(row.destination);
        ASSERT_TRUE(first) << first.error().description;
        ASSERT_TRUE(second);
        EXPECT_NE(*first, *second);
        for (auto& folder : {*first, *second}) {
            EXPECT_EQ(folder.parent_path(), row.beside);
            EXPECT_EQ(folder.filename().string().front(), '.');
            EXPECT_TRUE(fs::is_empty(folder));
            EXPECT_EQ(modeOf(folder) & 0777, 0700u);
            struct stat a { }, b { };
            ::stat(folder.c_str(), &a);
            ::stat(row.beside.c_str(), &b);
            // A rename works only within one file system, so the folder must be on the same device
            // as the destination for a finished file to be moved into place in one step.
            EXPECT_EQ(a.st_dev, b.st_dev);
            fs::remove(folder);
        }
    }
    EXPECT_TRUE(fs::exists(existing));
    EXPECT_EQ(fs::file_size(existing), 3u);
}

TEST(Files, ReplacementDirectoryFailsWithoutTheDestinationsFolder)
{
    TemporaryFolder root;
    auto folder = Files::replacementDirectory(root.path() / "missing" / "file.txt");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, ENOENT);
}

} // namespace
