#pragma once

#include "base/Error.h"
#include "base/Url.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Where downloads go: open downloads into the private viewer folder, save downloads where the user says.
namespace DownloadDestination {

inline constexpr std::string_view openPrefix = "PelmirOpen-";
inline constexpr const char* viewerFolderName = "PelmirFileViewer";
inline constexpr std::chrono::seconds viewerSweepAge {86'400};
inline constexpr const char* stagedFileName = "download";

// The prefix of an open download when `request` is a blob of the workspace page `page` whose last segment is a
// UUID: "PelmirOpen-" + that segment as written + "--". Nothing when the download is no open download.
std::optional<std::string> openPrefixFor(const std::optional<Url>& request, const std::optional<Url>& page,
    const std::function<bool(const Url&)>& isWorkspace);

// The real name an open download carries after its prefix, or nothing when it is a save download.
std::optional<std::string> openDownloadName(const std::optional<Url>& request, const std::optional<Url>& page,
    std::string_view suggestedFilename, const std::function<bool(const Url&)>& isWorkspace);

// A name that stays inside the folder it is put in.
bool isUsableFileName(std::string_view);

// The last component of a name taken as a file path ("a/b.txt" gives "b.txt"; trailing separators are ignored).
std::string lastPathComponent(std::string_view);

// The longest file name the file systems the files go to take, in bytes (NAME_MAX).
inline constexpr std::size_t maxFileNameBytes = 255;
// The longest tail after the last full stop that counts as an extension, the full stop included; a longer one is
// part of the name.
inline constexpr std::size_t maxExtensionBytes = 32;
// A name the page or the server suggested, cut to `limit` bytes of UTF-8 when longer: the cut falls before its
// extension, which stays whole, and between two characters, never inside one. A name within the limit stays as
// it is.
std::string fitFileName(std::string_view, std::size_t limit = maxFileNameBytes);

// The viewer folder inside `temporaryDirectory`, made when missing (0700). An existing one that is not a
// folder of ours closed to everyone else is refused, never repaired.
Result<std::filesystem::path> viewerFolder(const std::filesystem::path& temporaryDirectory);

// Removes the UUID-named entries of the viewer folder last modified more than a day before `now`; anything
// else is left alone, and nothing that fails here stops the download.
void sweepViewerFolder(const std::filesystem::path& viewer, std::chrono::system_clock::time_point now);

// A new folder for one open download, named by a new UUID (0700).
Result<std::filesystem::path> makeOpenFolder(const std::filesystem::path& viewer);

// The calls that put a file where nothing is, failing rather than replacing what appeared there meanwhile.
// Not every file system has them: NFS and most FUSE mounts refuse a no-replace rename, and some FUSE mounts
// have no hard links either.
struct NoReplaceCalls {
    int (*rename)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
};
extern const NoReplaceCalls systemNoReplaceCalls;

// Puts the finished file in place: replaces what is at `chosen`, or moves it there when nothing is, with
// the best of `calls` the file system supports.
Status moveIntoPlace(const std::filesystem::path& staged, const std::filesystem::path& chosen,
    const NoReplaceCalls& calls = systemNoReplaceCalls);

} // namespace DownloadDestination
