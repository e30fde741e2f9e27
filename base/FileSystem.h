#pragma once

#include "base/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct timespec;

// File operations with errors as values, in the operating system's own words.
namespace FileSystem {

struct Attributes {
    bool isRegularFile = false;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    std::optional<std::int64_t> size; // regular files only
    std::chrono::system_clock::time_point modified;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Attributes of the entry itself; a symbolic link is not followed.
Result<Attributes> attributes(const std::filesystem::path& path);
bool exists(const std::filesystem::path& path);

Result<std::string> readFile(const std::filesystem::path& path);
// Replaces the file as a whole: a temporary file beside it, flushed, then a rename, and the folder flushed.
Status writeAtomically(const std::filesystem::path& path, std::string_view bytes);
// The file system's own copy (a clone where the file system can, else an in-kernel copy of the data
// ranges, so holes stay holes); never follows a symbolic link and never replaces an existing destination.
Status copyFile(const std::filesystem::path& from, const std::filesystem::path& to);
// The same copy between two open files, the target new and empty; the paths only name them in errors.
Status copyContents(int source, int target, const std::filesystem::path& from, const std::filesystem::path& to);
Status createDirectories(const std::filesystem::path& path);
Status createDirectory(const std::filesystem::path& path);
// A new folder closed to everyone but this user: mode 0700 whatever the umask. One already there is an error.
Status createPrivateDirectory(const std::filesystem::path& path);
// Each missing folder on the path made as above; those already there are left as they are.
Status createPrivateDirectories(const std::filesystem::path& path);
// The folder closed to everyone but this user, made as above when missing. One already there is accepted only
// if it is a real folder (not a link), this user's, that the group and others cannot enter; it is refused,
// never repaired: we cannot know who already put something in it.
Result<std::filesystem::path> privateDirectory(const std::filesystem::path& path);
// Whether the folder is a real folder of this user that nobody else can enter; a link is not followed.
bool isPrivateDirectory(const std::filesystem::path& path);
Status move(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or a whole tree as Folder::removeTree does, from the folder the path names it in (the
// links on the way there are followed, as for any path); nothing there is success.
Status removeTree(const std::filesystem::path& path);

struct Entry {
    std::string name;
    std::optional<std::chrono::system_clock::time_point> modified;
};
// Every entry, hidden ones included, with its modification time.
Result<std::vector<Entry>> list(const std::filesystem::path& directory);

// A file's time as the clock's, saturating past the clock's range.
std::chrono::system_clock::time_point timePoint(const struct timespec& time);

Error fromErrorCode(const std::error_code& error, const std::filesystem::path& path);
// An operating-system error about a file, naming only the file: descriptions may reach pages and alerts,
// which have no business seeing where the user's folders are.
Error fileError(int errnum, const std::filesystem::path& path);

} // namespace FileSystem
