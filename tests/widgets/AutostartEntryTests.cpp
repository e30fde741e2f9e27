/*
 * Checks the login entry from two sides: the text made for a program path, and the file that
 * turning the feature on and off creates and removes. The text is parsed back into arguments with
 * GLib's key file and shell parsers and compared with the original path, so the tests depend on
 * what the entry means and not on how it is quoted.
 */
#include "support/TemporaryFolder.h"
#include "widgets/host/AutostartEntry.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// What the desktop runs at login, read back the way the desktop reads the entry.
std::vector<std::string> commandLineOf(const std::string& entry)
{
    g_autoptr(GKeyFile) file = g_key_file_new();
    // Each failure returns a single bracketed word, which cannot equal the expected two arguments,
    // so the mismatch message itself tells which stage failed.
    if (!g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr))
        return {"(not a key file)"};
    g_autofree char* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
    if (!type || std::string_view(type) != "Application")
        return {"(not an application)"};
    g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    int count = 0;
    g_auto(GStrv) words = nullptr;
    if (!exec || !g_shell_parse_argv(exec, &count, &words, nullptr))
        return {"(not a command line)"};
    // The desktop's own last step: "%%" is a plain "%".
    std::vector<std::string> arguments;
    for (int index = 0; index < count; ++index) {
        std::string word = words[index];
        // The search resumes after the kept "%", so pairs are not collapsed twice: "%%%%" becomes
        // "%%%", then "%%", and stops there.
        for (auto at = word.find("%%"); at != std::string::npos; at = word.find("%%", at + 1))
            word.erase(at, 1);
        arguments.push_back(word);
    }
    return arguments;
}

TEST(AutostartEntry, StartsThisProgramWhateverItsPath)
{
    // These paths hold characters with a meaning in key files, shell quoting or Exec field codes.
    // They must come back literally: $HOME unexpanded, and 100% with its single percent sign.
    const char* paths[] = {"/usr/bin/pelmir-widgets", "/opt/Pelmir Apps/bin/pelmir-widgets", "/home/a\"b/$HOME/`x`/100%/pelmir-widgets",
        "/home/back\\slash/pelmir-widgets"};
    for (auto* path : paths) {
        SCOPED_TRACE(path);
        auto entry = AutostartEntry::text(path);
        ASSERT_TRUE(entry);
        EXPECT_EQ(commandLineOf(*entry), (std::vector<std::string> {path, AutostartEntry::loginOption}));
    }
    for (auto* path : {"pelmir-widgets", "/usr/bin/pelmir\nwidgets"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(AutostartEntry::text(path)) << "a relative path or one that breaks the entry's line";
    }
}

TEST(AutostartEntry, TurnedOnAndOff)
{
    TemporaryFolder config;
    auto* previous = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    EXPECT_FALSE(AutostartEntry::isOn()) << "off until the user turns it on";
    EXPECT_EQ(AutostartEntry::location(), config.path() / "autostart" / "pelmir-widgets.desktop");
    EXPECT_TRUE(AutostartEntry::turnOff()) << "nothing to remove is not a failure";
    ASSERT_TRUE(AutostartEntry::turnOn("/usr/bin/pelmir-widgets"));
    EXPECT_TRUE(AutostartEntry::isOn());
    ASSERT_TRUE(AutostartEntry::turnOff());
    EXPECT_FALSE(AutostartEntry::isOn());
    // Being off has to mean that the file itself is gone, not just that isOn() says so.
    EXPECT_FALSE(std::filesystem::exists(AutostartEntry::location()));

    if (kept)
        setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
