#include "base/Folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace {

// Each thread has its own generator, seeded once, so no lock is needed. The suffix only makes a
// clash unlikely; the O_EXCL in writeAtomically is what turns one into an error.
std::string randomSuffix()
{
    static thread_local std::mt19937_64 generator(std::random_device {}());
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, 'x');
    for (auto& c : suffix)
        c = letters[generator() % (sizeof(letters) - 1)];
    return suffix;
}

// One entry of the folder: anything else (a path, "..") would reach past it.
bool isEntryName(std::string_view name)
{
    // A zero byte would end the name early at c_str(): "a\0b" would reach the entry "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// The entries of an open folder as they are read, through a descriptor of its own so the caller's is left as
// it was; "." and ".." are left out.
class EntryStream {
public:
    static Result<EntryStream> open(int folder, const std::filesystem::path& path)
    {
        int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return failWith(FileSystem::fileError(errno, path));
        DIR* directory = ::fdopendir(fd);
        if (!directory) {
            auto error = FileSystem::fileError(errno, path);
            ::close(fd);
            return failWith(error);
        }
        return EntryStream(directory, path);
    }
    EntryStream(EntryStream&& other) noexcept : m_directory(std::exchange(other.m_directory, nullptr)), m_path(other.m_path) { }
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;
    ~EntryStream()
    {
        if (m_directory)
            ::closedir(m_directory);
    }

    // The next entry, or nothing at the end.
    Result<const dirent*> next()
    {
        while (true) {
            errno = 0;
            auto* entry = ::readdir(m_directory);
            if (!entry) {
                if (errno != 0)
                    return failWith(FileSystem::fileError(errno, m_path));
                return nullptr;
            }
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                return entry;
        }
    }

private:
    EntryStream(DIR* directory, const std::filesystem::path& path) : m_directory(directory), m_path(path) { }
    DIR* m_directory;
    std::filesystem::path m_path;
};

// One folder on the way down a removal: its name in the folder above, who it is, and the non-empty folders
// found in it that still have to go.
struct Level {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> subfolders;
    bool unread = true; // entries not yet looked at: its first reading, or one that ran out of room
};

// Found at once for each entry, without a stat: a file, a link or an empty folder goes where it stands.
enum class Removal { removed, nonEmptyFolder };

Result<Removal> removeEntry(int folder, const char* name, unsigned char type, const std::filesystem::path& path)
{
    if (type != DT_DIR) {
        if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT)
            return Removal::removed;
        // Linux says EISDIR for a folder; POSIX allows EPERM.
        if (errno != EISDIR && errno != EPERM)
            return failWith(FileSystem::fileError(errno, path / name));
    }
    if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        return Removal::removed;
    if (errno == ENOTEMPTY || errno == EEXIST)
        return Removal::nonEmptyFolder;
    // A file swapped in for a folder meanwhile.
    if (errno == ENOTDIR && type == DT_DIR)
        return removeEntry(folder, name, DT_REG, path);
    return failWith(FileSystem::fileError(errno, path / name));
}

// Removes what goes at once in the open folder, and notes up to `room` of the non-empty folders in it; the
// level stays unread when more were there than it had room for.
Status emptyOut(int folder, Level& level, std::size_t room, const std::filesystem::path& path)
{
    auto entries = EntryStream::open(folder, path);
    if (!entries)
        return failWith(entries.error());
    level.unread = false;
    while (true) {
        auto entry = entries->next();
        if (!entry)
            return failWith(entry.error());
        if (!*entry)
            return {};
        auto removed = removeEntry(folder, (*entry)->d_name, (*entry)->d_type, path);
        if (!removed)
            return failWith(removed.error());
        if (*removed == Removal::removed)
            continue;
        if (level.subfolders.size() < room)
            level.subfolders.emplace_back((*entry)->d_name);
        else
            level.unread = true;
    }
}

// Removes the tree below `name` in `parent` going down one folder at a time: only the folder being emptied is
// open (and the caller's), and memory holds the names on the way down and a bounded number of the folders
// still to go, so neither a deep tree nor a wide one can exhaust descriptors or memory. The way back up
// goes through "..", checked to be the very folder that was entered: a folder moved away meanwhile stops the
// removal rather than let it continue wherever the folder now lies.
Status removeAt(int parent, const std::filesystem::path& parentPath, const std::string& name)
{
    auto path = parentPath / name;
    auto first = removeEntry(parent, name.c_str(), DT_UNKNOWN, parentPath);
    if (!first || *first == Removal::removed)
        return first ? Status {} : failWith(first.error());
    struct stat start { };
    if (::fstat(parent, &start) != 0)
        return failWith(FileSystem::fileError(errno, parentPath));
    std::vector<Level> levels;
    std::size_t noted = 0; // names held in every level's subfolders
    FileDescriptor current;
    // Opened without following: a link swapped in for a folder meanwhile is refused, not descended into.
    auto enter = [&](int folder, std::string entry) -> Result<bool> {
        FileDescriptor opened(::openat(folder, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                return false; // it changed meanwhile: the next reading sees what is there now
            return failWith(FileSystem::fileError(errno, path));
        }
        struct stat info { };
        if (::fstat(opened.get(), &info) != 0)
            return failWith(FileSystem::fileError(errno, path));
        // Never onto another file system mounted inside.
        if (info.st_dev != start.st_dev)
            return failWith(FileSystem::fileError(EXDEV, path));
        levels.push_back({std::move(entry), info.st_dev, info.st_ino, {}, true});
        current = std::move(opened);
        return true;
    };
    if (auto entered = enter(parent, name); !entered || !*entered)
        return entered ? Status {} : failWith(entered.error());

    while (!levels.empty()) {
        auto& level = levels.back();
        if (level.subfolders.empty() && level.unread) {
            std::size_t room = noted < Folder::maxRemovalNames ? Folder::maxRemovalNames - noted : 1;
            if (auto emptied = emptyOut(current.get(), level, room, path); !emptied)
                return emptied;
            noted += level.subfolders.size();
            continue;
        }
        if (!level.subfolders.empty()) {
            if (levels.size() >= Folder::maxRemovalDepth) {
                std::fprintf(stderr, "%s: “%s” is left in place: its folders nest deeper than %zu levels\n",
                    program_invocation_short_name, path.filename().c_str(), Folder::maxRemovalDepth);
                return failWith(FileSystem::fileError(ENAMETOOLONG, path));
            }
            auto next = std::move(level.subfolders.back());
            level.subfolders.pop_back();
            --noted;
            auto entered = enter(current.get(), std::move(next));
            if (!entered)
                return failWith(entered.error());
            if (!*entered)
                levels.back().unread = true;
            continue;
        }
        // Empty now: up one level, and the folder goes from there.
        auto emptied = std::move(levels.back());
        levels.pop_back();
        int holder = parent;
        if (!levels.empty()) {
            FileDescriptor up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat info { };
            if (!up || ::fstat(up.get(), &info) != 0)
                return failWith(FileSystem::fileError(errno, path));
            if (info.st_dev != levels.back().device || info.st_ino != levels.back().inode)
                return failWith(FileSystem::fileError(EAGAIN, path));
            current = std::move(up);
            holder = current.get();
        }
        if (::unlinkat(holder, emptied.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return failWith(FileSystem::fileError(errno, path));
    }
    return {};
}

} // namespace

Folder::Folder(FileDescriptor descriptor, std::filesystem::path path)
    : m_descriptor(std::move(descriptor))
    , m_path(std::move(path))
{
}

Result<Folder> Folder::open(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return failWith(FileSystem::fileError(errno, path));
    // The path is kept as given, so a relative one stays relative in path().
    return Folder(std::move(fd), path);
}

Result<Folder> Folder::openFolder(std::string_view name) const
{
    // An absolute name would replace m_path in this join, but the result serves only the error
    // message until the name has been accepted.
    auto path = m_path / name;
    if (!isEntryName(name))
        return failWith(FileSystem::fileError(EINVAL, path));
    // O_NOFOLLOW covers only the last part of a path, which is enough because the name is a single
    // entry. The temporary string supplies the ending zero that a view may lack.
    FileDescriptor fd(::openat(m_descriptor.get(), std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return failWith(FileSystem::fileError(errno, path));
    return Folder(std::move(fd), path);
}

Result<Folder> Folder::createFolder(std::string_view name, bool mayExist) const
{
    if (!isEntryName(name))
        return failWith(FileSystem::fileError(EINVAL, m_path / name));
    // EEXIST says only that the name is taken; openFolder then finds out whether a folder has it.
    if (::mkdirat(m_descriptor.get(), std::string(name).c_str(), 0777) != 0 && !(mayExist && errno == EEXIST))
        return failWith(FileSystem::fileError(errno, m_path / name));
    return openFolder(name);
}

Result<FileDescriptor> Folder::openFile(std::string_view name) const
{
    auto path = m_path / name;
    if (!isEntryName(name))
        return failWith(FileSystem::fileError(EINVAL, path));
    FileDescriptor fd(::openat(m_descriptor.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return failWith(FileSystem::fileError(errno, path));
    // The type is read from the open descriptor, not by name, so the entry cannot be swapped
    // between the check and the use.
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return failWith(FileSystem::fileError(errno, path));
    if (S_ISDIR(info.st_mode))
        return failWith(FileSystem::fileError(EISDIR, path));
    if (!S_ISREG(info.st_mode))
        return failWith(FileSystem::fileError(EINVAL, path));
    return fd;
}

Result<std::string> Folder::readFile(std::string_view name, std::size_t maxSize) const
{
    auto path = m_path / name;
    auto fd = openFile(name);
    if (!fd)
        return failWith(fd.error());
    struct stat info { };
    if (::fstat(fd->get(), &info) != 0)
        return failWith(FileSystem::fileError(errno, path));
    if (std::uint64_t(info.st_size) > maxSize)
        return failWith(FileSystem::fileError(EFBIG, path));
    // Room for the size the file has, and one byte more, which tells a file that grew since from one that
    // ends there; a file that grew is read on up to one byte past the bound.
    std::string bytes(std::size_t(info.st_size) + 1, '\0');
    // filled counts the bytes read and bytes.size() the room for them. With maxSize 10 and a file
    // of 4 bytes the room is 5; if the file grows it becomes 10 and then 11, and an eleventh byte
    // means the file is too large.
    std::size_t filled = 0;
    while (filled <= maxSize) {
        if (filled == bytes.size())
            bytes.resize(std::min(maxSize + 1, bytes.size() * 2));
        // There is room for at least one byte here, so a count of 0 can only mean the end of the
        // file.
        auto count = ::read(fd->get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failWith(FileSystem::fileError(errno, path));
        if (count == 0)
            break;
        filled += std::size_t(count);
    }
    if (filled > maxSize)
        return failWith(FileSystem::fileError(EFBIG, path));
    bytes.resize(filled);
    return bytes;
}

Result<std::int64_t> Folder::copyIn(const std::filesystem::path& from, std::string_view name) const
{
    auto path = m_path / name;
    if (!isEntryName(name))
        return failWith(FileSystem::fileError(EINVAL, path));
    // Not waiting: a pipe put in the source's place gives no bytes rather than holding the copy.
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source)
        return failWith(FileSystem::fileError(errno, from));
    std::string entry(name);
    // O_EXCL makes an entry already there an error and leaves it untouched. The cleanup below is
    // set up only after this, so the early returns remove nothing.
    FileDescriptor target(::openat(m_descriptor.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!target)
        return failWith(FileSystem::fileError(errno, path));
    // Takes a finished Error because unlinkat may change errno; the callers build it before the
    // file is removed.
    auto fail = [&](Error error) {
        ::unlinkat(m_descriptor.get(), entry.c_str(), 0);
        return failWith(std::move(error));
    };
    if (auto copied = FileSystem::copyContents(source.get(), target.get(), from, path); !copied)
        return fail(copied.error());
    // On the disk before anything may name the copy: a record that lists it must never outlive its bytes.
    struct stat info { };
    // fstat needs the descriptor still open, so it comes before the close, whose own result counts
    // too.
    if (::fsync(target.get()) != 0 || ::fstat(target.get(), &info) != 0 || target.close() != 0)
        return fail(FileSystem::fileError(errno, path));
    return std::int64_t(info.st_size);
}

Status Folder::writeAtomically(std::string_view name, std::string_view bytes) const
{
    auto path = m_path / name;
    if (!isEntryName(name))
        return failWith(FileSystem::fileError(EINVAL, path));
    std::string entry(name);
    // For "share.json" this gives a name such as ".share.json.k3x9q0ab". It lies in the same
    // folder because a rename cannot cross file systems.
    auto temporary = "." + entry + "." + randomSuffix();
    FileDescriptor fd(::openat(m_descriptor.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return failWith(FileSystem::fileError(errno, path));
    // Reads errno before unlinkat can change it, so it must be called straight after the step that
    // failed.
    auto fail = [&] {
        auto error = FileSystem::fileError(errno, path);
        ::unlinkat(m_descriptor.get(), temporary.c_str(), 0);
        return failWith(error);
    };
    std::size_t written = 0;
    // One write may take fewer bytes than asked, so the rest is offered again. Empty bytes skip
    // the loop and give an empty file.
    while (written < bytes.size()) {
        auto count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        written += std::size_t(count);
    }
    // The contents must reach the disk before the rename; otherwise a power cut could leave the
    // final name on a file without them.
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        return fail();
    if (::renameat(m_descriptor.get(), temporary.c_str(), m_descriptor.get(), entry.c_str()) != 0)
        return fail();
    // The new file already has its final name here, so a failure is reported without any cleanup:
    // the temporary name is gone and the old contents are replaced.
    if (::fsync(m_descriptor.get()) != 0)
        return failWith(FileSystem::fileError(errno, path));
    return {};
}

// Both names are in this folder. A file already at the new name is replaced, and errors name the
// old one.
Status Folder::rename(std::string_view from, std::string_view to) const
{
    if (!isEntryName(from) || !isEntryName(to))
        return failWith(FileSystem::fileError(EINVAL, m_path / from));
    if (::renameat(m_descriptor.get(), std::string(from).c_str(), m_descriptor.get(), std::string(to).c_str()) != 0)
        return failWith(FileSystem::fileError(errno, m_path / from));
    return {};
}

// createFolder, copyIn, rename and the removals do not flush the folder themselves, so a caller
// that needs their changes to last calls this afterwards. writeAtomically does its own flush.
Status Folder::sync() const
{
    if (::fsync(m_descriptor.get()) != 0)
        return failWith(FileSystem::fileError(errno, m_path));
    return {};
}

// A link counts even when its target is missing. False can also mean a name that is not a single
// entry or a lookup that failed, for example for lack of permission.
bool Folder::exists(std::string_view name) const
{
    struct stat info { };
    return isEntryName(name) && ::fstatat(m_descriptor.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

Status Folder::removeFile(std::string_view name) const
{
    if (!isEntryName(name))
        return failWith(FileSystem::fileError(EINVAL, m_path / name));
    if (::unlinkat(m_descriptor.get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT)
        return failWith(FileSystem::fileError(errno, m_path / name));
    return {};
}

Status Folder::removeTree(std::string_view name) const
{
    if (!isEntryName(name))
        return failWith(FileSystem::fileError(EINVAL, m_path / name));
    return removeAt(m_descriptor.get(), m_path, std::string(name));
}

Status Folder::visit(const std::function<bool(const FileSystem::Entry&)>& visitor) const
{
    auto entries = EntryStream::open(m_descriptor.get(), m_path);
    if (!entries)
        return failWith(entries.error());
    while (true) {
        auto entry = entries->next();
        if (!entry)
            return failWith(entry.error());
        if (!*entry)
            return {};
        const char* name = (*entry)->d_name;
        struct stat info { };
        if (::fstatat(m_descriptor.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // removed by another process while listing
            return failWith(FileSystem::fileError(errno, m_path / name));
        }
        if (!visitor({name, FileSystem::timePoint(info.st_mtim)}))
            return {};
    }
}

Result<std::vector<FileSystem::Entry>> Folder::list() const
{
    std::vector<FileSystem::Entry> entries;
    auto listed = visit([&](const FileSystem::Entry& entry) {
        entries.push_back(entry);
        return true;
    });
    if (!listed)
        return failWith(listed.error());
    return entries;
}
