#include "ScopedVariable.h"
#include "platform/Files.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Every variable the temporary folder depends on, set for one test.
struct Environment {
    ScopedVariable runtime, cache, home;
    Environment(std::optional<std::string> runtimeDir, std::optional<std::string> cacheHome, std::optional<std::string> homeDir)
        : runtime("XDG_RUNTIME_DIR", std::move(runtimeDir))
        , cache("XDG_CACHE_HOME", std::move(cacheHome))
        , home("HOME", std::move(homeDir))
    {
    }
};

TEST(Files, TemporaryDirectoryIsPrivateAndFollowsTheEnvironment)
{
    TemporaryFolder runtime, cache, home;
    struct Case {
        const char* name;
        std::optional<std::string> runtime, cache, home;
        fs::path expected;
    };
    const Case cases[] = {
        {"runtime folder", runtime.path(), cache.path(), home.path(), runtime.path() / "pelmir"},
        {"cache folder when there is no runtime folder", std::nullopt, cache.path(), home.path(),
            cache.path() / "pelmir" / "tmp"},
        {"a relative runtime folder is ignored", "relative/run", cache.path(), home.path(), cache.path() / "pelmir" / "tmp"},
        {"home's cache when neither is set", std::nullopt, std::nullopt, home.path(), home.path() / ".cache" / "pelmir" / "tmp"},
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
        // The variables are read on every call, and an existing private folder is taken as it is.
        ::close(::open((*folder / "kept").c_str(), O_CREAT | O_WRONLY, 0600));
        EXPECT_EQ(Files::temporaryDirectory(), *folder);
        EXPECT_TRUE(fs::exists(*folder / "kept"));
        fs::remove_all(*folder);
    }
}

TEST(Files, TemporaryDirectoryRefusesAFolderOthersCouldUse)
{
    TemporaryFolder runtime, elsewhere;
    Environment environment(runtime.path(), std::nullopt, elsewhere.path());
    auto folder = runtime.path() / "pelmir";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"group and others may enter", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms(0755)); }},
        {"others may write", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms(0703)); }},
        {"a symbolic link to a private folder", [&] {
             fs::create_directory(elsewhere.path() / "private");
             fs::permissions(elsewhere.path() / "private", fs::perms(0700));
             fs::create_directory_symlink(elsewhere.path() / "private", folder);
         }},
        {"a file", [&] { elsewhere.write("x", ""); fs::copy_file(elsewhere.path() / "x", folder); }},
        {"someone else's folder", [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms(0700));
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
        fs::remove_all(folder);
    }
}

TEST(Files, TemporaryDirectoryFailsWhenTheRuntimeFolderIsGone)
{
    TemporaryFolder home;
    Environment environment(home.path() / "no-such-runtime", std::nullopt, home.path());
    auto folder = Files::temporaryDirectory();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().domain, "POSIX");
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
    const Case cases[] = {
        {"an existing file", existing, root.path() / "docs"},
        {"a file not made yet", root.path() / "docs" / "new.txt", root.path() / "docs"},
        {"a folder written with a final slash", root.path() / "docs" / "", root.path()},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto first = Files::replacementDirectory(row.destination);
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
