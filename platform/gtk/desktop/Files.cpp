#include "platform/Files.h"

#include "base/FileSystem.h"
#include "base/UserFolders.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {
namespace {

std::filesystem::path cacheFolder()
{
    if (auto cache = UserFolders::cache(); !cache.empty())
        return cache;
    // No usable $HOME: the home folder the user database names.
    return std::filesystem::path(g_get_home_dir()) / ".cache";
}

// The newest change to anything inside the entry, the entry included; links are not followed.
std::optional<std::chrono::system_clock::time_point> newestChange(const std::filesystem::path& entry)
{
    struct stat info { };
    if (::lstat(entry.c_str(), &info) != 0)
        return std::nullopt;
    auto newest = FileSystem::timePoint(info.st_mtim);
    if (!S_ISDIR(info.st_mode))
        return newest;
    auto children = FileSystem::list(entry);
    if (!children)
        return std::nullopt;
    for (auto& child : *children) {
        auto changed = newestChange(entry / child.name);
        if (!changed)
            return std::nullopt;
        newest = std::max(newest, *changed);
    }
    return newest;
}

} // namespace

Result<std::filesystem::path> temporaryDirectory()
{
    // On disk, under the cache: the runtime folder is a small RAM-backed file system, and the copies made here
    // (a shared file, a downloaded document) can be hundreds of megabytes each.
    auto cache = cacheFolder();
    std::error_code error;
    std::filesystem::create_directories(cache, error);
    if (error)
        return failWith(FileSystem::fromErrorCode(error, cache));
    auto parent = cache / "pelmir";
    if (auto made = FileSystem::createPrivateDirectories(parent); !made)
        return failWith(made.error());
    return FileSystem::privateDirectory(parent / "tmp");
}

void removeLeftovers(std::chrono::system_clock::time_point now, std::span<const std::string_view> ownRules)
{
    auto folder = cacheFolder() / "pelmir" / "tmp";
    // Only a folder that is ours and private: one that is not was never used, and is not ours to empty.
    if (!FileSystem::isPrivateDirectory(folder))
        return;
    auto entries = FileSystem::list(folder);
    if (!entries)
        return;
    for (auto& entry : *entries) {
        if (std::ranges::find(ownRules, entry.name) != ownRules.end())
            continue;
        auto changed = newestChange(folder / entry.name);
        if (changed && now - *changed > leftoverAge)
            (void)FileSystem::removeTree(folder / entry.name);
    }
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
