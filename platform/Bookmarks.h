#pragma once

#include "base/Error.h"

#include <filesystem>
#include <string>
#include <string_view>

// Bookmarks find a file the user chose again in a later run, for reading only. The data names the file's path
// and its identity (device and inode): a file moved away, replaced by another or removed is not found again,
// so nothing can be slipped in under a remembered name.
namespace Bookmarks {

Result<std::string> create(const std::filesystem::path& file);

// The bookmarked file's path, while the file at that path is still the one bookmarked.
Result<std::filesystem::path> resolve(std::string_view data);

// A program outside a sandbox needs no grant to read a file the user chose: access always starts, and
// stopping it releases nothing. Callers still pair the two, as they would under a sandbox.
bool startAccessing(const std::filesystem::path&);
void stopAccessing(const std::filesystem::path&);

// The path with "." and ".." steps resolved and no trailing separator; symbolic links are left alone.
std::string standardizedPath(const std::filesystem::path&);

} // namespace Bookmarks
