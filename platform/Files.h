#pragma once

#include "base/Error.h"

#include <filesystem>

// Folders for files that live only as long as the operation that makes them.
namespace Files {

// The user's private temporary folder: "$XDG_RUNTIME_DIR/pelmir", else "$XDG_CACHE_HOME/pelmir/tmp"
// (else "~/.cache/pelmir/tmp"). Created with mode 0700 when missing. A folder that is a symbolic link,
// belongs to someone else, or lets the group or others in is refused, never repaired: another user
// could read or replace what we put there. Never the shared /tmp. The environment is read on each call.
Result<std::filesystem::path> temporaryDirectory();

// A new, empty, private (0700) hidden folder beside `destination`, so on the same file system:
// a replacement built inside it can be renamed over the destination in one step.
// The caller removes it when done. The destination itself need not exist; its folder must.
Result<std::filesystem::path> replacementDirectory(const std::filesystem::path& destination);

} // namespace Files
