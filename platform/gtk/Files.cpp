#include "platform/Files.h"

#include "base/FileSystem.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {
namespace {

// GLib caches the XDG variables for the life of the process; read them each time instead,
// so every program and test sees the current ones.
std::optional<std::filesystem::path> absoluteVariable(const char* name)
{
    auto* value = std::getenv(name);
    if (!value || *value != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

Error notPrivate(const std::filesystem::path& folder)
{
    return Error{"POSIX", EACCES, "“" + folder.filename().string() + "”: not a private folder of this user"};
}

// Makes the folder if it is missing, then accepts it only if it is a real folder of ours that nobody else
// can enter. An existing one with loose permissions is refused rather than tightened: we cannot know who
// already put something in it.
Result<std::filesystem::path> privateFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0) {
        if (::chmod(folder.c_str(), 0700) != 0)
            return failWith(FileSystem::fileError(errno, folder));
    } else if (errno != EEXIST) {
        return failWith(FileSystem::fileError(errno, folder));
    }
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0)
        return failWith(FileSystem::fileError(errno, folder));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return failWith(notPrivate(folder));
    return folder;
}

} // namespace

Result<std::filesystem::path> temporaryDirectory()
{
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR"))
        return privateFolder(*runtime / "pelmir");

    std::filesystem::path cache;
    if (auto xdg = absoluteVariable("XDG_CACHE_HOME"))
        cache = *xdg;
    else if (auto home = absoluteVariable("HOME"))
        cache = *home / ".cache";
    else
        cache = std::filesystem::path(g_get_home_dir()) / ".cache";
    std::error_code error;
    std::filesystem::create_directories(cache, error);
    if (error)
        return failWith(FileSystem::fromErrorCode(error, cache));
    auto parent = cache / "pelmir";
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
        return failWith(FileSystem::fileError(errno, parent));
    return privateFolder(parent / "tmp");
}

Result<std::filesystem::path> replacementDirectory(const std::filesystem::path& destination)
{
    auto target = destination.has_filename() ? destination : destination.parent_path();
    auto parent = target.parent_path();
    if (parent.empty())
        parent = ".";
    // mkdtemp makes the folder with mode 0700 and a name nobody else can predict.
    std::string pattern = (parent / ".pelmir-replace-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return failWith(FileSystem::fileError(errno, parent));
    return std::filesystem::path(pattern);
}

} // namespace Files
