#pragma once

#include "base/Error.h"
#include "base/FileDescriptor.h"
#include "base/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// An open folder whose entries are reached from its own descriptor, one name at a time, never through a
// symbolic link: a link planted in a shared folder cannot send a read, a write or a removal elsewhere, and
// a folder renamed or replaced meanwhile cannot either. Names are single entries ("share.json", "0"),
// never paths. Errors name only the entry, in the system's own words.
class Folder {
public:
    // The folder at a path the user's settings give; links on that path are followed, as for any such path.
    static Result<Folder> open(const std::filesystem::path& path);

    // A folder inside; a link in its place is refused (ELOOP), as is anything not a folder (ENOTDIR).
    Result<Folder> openFolder(std::string_view name) const;
    // Makes the folder inside (0777 less the umask, as any new folder) and opens it; with mayExist, a folder
    // already there is opened instead.
    Result<Folder> createFolder(std::string_view name, bool mayExist) const;

    // A regular file inside, for reading. It is opened without waiting, so that a pipe or a device in its
    // place cannot hold the caller, and refused unless it is a regular file: a link (ELOOP), a folder
    // (EISDIR) or anything else (EINVAL).
    Result<FileDescriptor> openFile(std::string_view name) const;
    // The whole of such a file, refused (EFBIG) past maxSize bytes, also when it grows while read.
    Result<std::string> readFile(std::string_view name, std::size_t maxSize) const;

    // Copies a file from outside into a new file inside, flushed to the disk before this returns; gives the
    // size of the copy.
    Result<std::int64_t> copyIn(const std::filesystem::path& from, std::string_view name) const;
    // Replaces the file as a whole and durably: a new file beside it is written and flushed, renamed over
    // the old one, and then the folder is flushed so that the rename itself survives a power cut.
    Status writeAtomically(std::string_view name, std::string_view bytes) const;
    Status rename(std::string_view from, std::string_view to) const;
    // Flushes the folder's own entries (names made, renamed or removed in it) to the disk.
    Status sync() const;

    bool exists(std::string_view name) const;
    // Removes a file, or a link itself; a folder is not removed (EISDIR). Nothing there is success.
    Status removeFile(std::string_view name) const;
    // Removes an entry with everything in it. A link is removed itself, never what it points to, no link is
    // followed on the way down, and no other file system mounted inside is entered (EXDEV). Nothing there is
    // success. It holds two descriptors of its own at most and memory for maxRemovalDepth names and
    // maxRemovalNames more, whatever the tree: one nested deeper than maxRemovalDepth folders is left where it
    // is (ENAMETOOLONG, with a line on stderr), short only of what the removal met before it found that out.
    Status removeTree(std::string_view name) const;
    // No folder of ours nests more than a few levels; a far deeper one was made to exhaust whoever removes it.
    static constexpr std::size_t maxRemovalDepth = 1024;
    // Non-empty folders noted for removal at once; a folder holding more is read again for the rest.
    static constexpr std::size_t maxRemovalNames = 4096;

    // Every entry, hidden ones included, with the modification time of the entry itself.
    Result<std::vector<FileSystem::Entry>> list() const;
    // The same entries one at a time, as they are read, until `visitor` gives false: a folder of any size
    // costs the memory of one entry. Entries may be removed meanwhile, the one at hand too.
    Status visit(const std::function<bool(const FileSystem::Entry&)>& visitor) const;

    // Where the folder was when opened: for naming in errors and for callers that hand out paths.
    const std::filesystem::path& path() const { return m_path; }

private:
    Folder(FileDescriptor descriptor, std::filesystem::path path);

    FileDescriptor m_descriptor;
    std::filesystem::path m_path;
};
