/*
 * Checks each of three user folders against eight settings of its XDG variable and HOME. An
 * absolute variable wins, even without a home; otherwise the folder lies below an absolute HOME,
 * and failing that the result is an empty path. Both variables must be set before the folder is
 * read, and they last for one pass of the inner loop.
 */
#include "base/UserFolders.h"
#include "share/ScopedVariable.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(UserFolders, FollowTheBaseDirectoryRules)
{
    struct Folder {
        const char* variable;
        const char* underHome;
        std::function<fs::path()> read;
    };
    const Folder folders[] = {
        {"XDG_CONFIG_HOME", ".config", UserFolders::config},
        {"XDG_DATA_HOME", ".local/share", UserFolders::data},
        {"XDG_CACHE_HOME", ".cache", UserFolders::cache},
    };
    struct Case {
        const char* name;
        // No value leaves the variable unset, while "" sets it to nothing; the rows expect the
        // same result from both.
        std::optional<std::string> variable, home;
        std::optional<std::string> expected; // relative to the home folder when it starts with "~"
    };
    const Case cases[] = {
        {"an absolute variable", "/elsewhere/base", "/home/user", "/elsewhere/base"},
        {"an absolute variable without a home", "/elsewhere/base", std::nullopt, "/elsewhere/base"},
        {"a relative variable is ignored", "relative/base", "/home/user", "~"},
        {"an empty variable is ignored", "", "/home/user", "~"},
        {"no variable", std::nullopt, "/home/user", "~"},
        {"a relative home", std::nullopt, "home/user", std::nullopt},
        {"an empty home", std::nullopt, "", std::nullopt},
        {"no home", std::nullopt, std::nullopt, std::nullopt},
    };
    for (auto& folder : folders) {
        for (auto& test : cases) {
            ScopedVariable variable(folder.variable, test.variable);
            ScopedVariable home("HOME", test.home);
            fs::path expected;
            // With "~" and the home /home/user, the data folder becomes /home/user/.local/share.
            // Without an expected text the path stays empty.
            if (test.expected)
                expected = *test.expected == "~" ? fs::path(*test.home) / folder.underHome : fs::path(*test.expected);
            EXPECT_EQ(folder.read(), expected) << folder.variable << ": " << test.name;
        }
    }
}

} // namespace
