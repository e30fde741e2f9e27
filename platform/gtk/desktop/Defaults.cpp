/*
 * Keeps text settings as keys of one group in an ini file under the user's configuration folder.
 * Each call reads the file afresh, so no state is held in memory; a change edits that copy and
 * writes the whole file back, which carries the other keys along.
 */
#include "platform/Defaults.h"

#include "base/FileSystem.h"
#include "base/UserFolders.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace Defaults {
namespace {

constexpr const char* group = "Defaults";

std::filesystem::path location()
{
    return UserFolders::config() / "pelmir" / "defaults.ini";
}

using KeyFile = GOwned<GKeyFile, g_key_file_free>;

KeyFile load()
{
    KeyFile file(g_key_file_new());
    // The result is ignored: with no file yet, the key file stays empty, so reads find nothing and
    // the first setString creates it.
    g_key_file_load_from_file(file.get(), location().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    return file;
}

void save(GKeyFile* file)
{
    gsize length = 0;
    GText data(g_key_file_to_data(file, &length, nullptr));
    auto path = location();
    if (FileSystem::createDirectories(path.parent_path()))
        (void)FileSystem::writeAtomically(path, std::string_view(data.get(), length));
}

} // namespace

std::optional<std::string> string(std::string_view key)
{
    auto file = load();
    std::string name(key);
    GText value(g_key_file_get_string(file.get(), group, name.c_str(), nullptr));
    if (!value)
        return std::nullopt;
    return std::string(value.get());
}

void setString(std::string_view key, std::string_view value)
{
    auto file = load();
    std::string name(key), text(value);
    g_key_file_set_string(file.get(), group, name.c_str(), text.c_str());
    save(file.get());
}

void remove(std::string_view key)
{
    auto file = load();
    std::string name(key);
    // False when the key or its group is absent, which spares a needless write.
    if (g_key_file_remove_key(file.get(), group, name.c_str(), nullptr))
        save(file.get());
}

} // namespace Defaults
