#pragma once

#include "base/Error.h"

#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>

// Folders for files that live only as long as the operation that makes them.
namespace Files {

// The user's private temporary folder: "$XDG_CACHE_HOME/pelmir/tmp" (else "~/.cache/pelmir/tmp"), on disk, never
// the RAM-backed runtime folder nor the shared /tmp. Created with mode 0700 when missing. A folder that is a
// symbolic link, belongs to someone else, or lets the group or others in is refused, never repaired: another
// user could read or replace what we put there. The environment is read on each call.
Result<std::filesystem::path> temporaryDirectory();

// What an earlier run left in the temporary folder that nothing still uses: every entry in which nothing
// changed for `leftoverAge`. An entry with anything newer inside stays whole, and so do the entries named in
// `ownRules`, whose owners remove what is theirs by rules of their own. The folder is not made, and one that is
// not private is left alone; links are removed, never followed.
inline constexpr std::chrono::hours leftoverAge {24};
void removeLeftovers(std::chrono::system_clock::time_point now, std::span<const std::string_view> ownRules = {});

// A new, empty, private (0700) hidden folder beside `destination`, so on the same file system:
// a replacement built inside it can be renamed over the destination in one step.
// The caller removes it when done. The destination itself need not exist; its folder must.
Result<std::filesystem::path> replacementDirectory(const std::filesystem::path& destination);

} // namespace Files
