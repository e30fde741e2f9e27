#include "base/FileSystem.h"

#include "base/FileDescriptor.h"
#include "base/Folder.h"
#include "base/OwnerOnly.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <utility>

namespace FileSystem {
namespace {

Error errnoError(const std::filesystem::path& path) { return fileError(errno, path); }

// A real folder (the status of the entry itself, not of what a link names), this user's, that the group and
// others cannot enter.
bool isPrivate(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && isOwnerOnly(info);
}

enum class CopyFailure { Reading, Writing };

// Copies bytes to the same offsets in the target: in the kernel where it can, else through a buffer
// (across file systems, or where the kernel copy is not offered). A source that cannot seek is read from
// where it stands. errno tells why a copy failed.
class ByteCopier {
public:
    ByteCopier(int source, int target, bool seekable) : m_source(source), m_target(target), m_seekable(seekable) { }

    // From offset up to end, or to the source's end when that comes first or no end is given;
    // returns the offset reached.
    std::expected<off_t, CopyFailure> copy(off_t offset, std::optional<off_t> end)
    {
        while (!end || offset < *end) {
            std::size_t wanted = std::size_t(1) << 30;
            if (end)
                wanted = std::min<std::size_t>(wanted, std::size_t(*end - offset));
            ssize_t count = m_kernelCopy ? kernelCopy(offset, wanted) : bufferedCopy(offset, wanted);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                if (m_kernelCopy && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                    m_kernelCopy = false;
                    continue;
                }
                return std::unexpected(m_failure);
            }
            if (count == 0)
                break;
            offset += count;
        }
        return offset;
    }

private:
    ssize_t kernelCopy(off_t offset, std::size_t wanted)
    {
        loff_t in = offset;
        loff_t out = offset;
        m_failure = CopyFailure::Reading;
        return ::copy_file_range(m_source, m_seekable ? &in : nullptr, m_target, &out, wanted, 0);
    }

    // One buffer's worth, written in full before returning.
    ssize_t bufferedCopy(off_t offset, std::size_t wanted)
    {
        char buffer[1 << 16];
        m_failure = CopyFailure::Reading;
        auto size = std::min(wanted, sizeof buffer);
        auto count = m_seekable ? ::pread(m_source, buffer, size, offset) : ::read(m_source, buffer, size);
        if (count <= 0)
            return count;
        m_failure = CopyFailure::Writing;
        for (ssize_t done = 0; done < count;) {
            auto written = ::pwrite(m_target, buffer + done, count - done, offset + done);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            done += written;
        }
        return count;
    }

    int m_source;
    int m_target;
    bool m_seekable;
    bool m_kernelCopy = true;
    CopyFailure m_failure = CopyFailure::Reading;
};

} // namespace

std::chrono::system_clock::time_point timePoint(const struct timespec& time)
{
    using Clock = std::chrono::system_clock;
    // File systems keep dates past the clock's range (1678 to 2262); those saturate instead of overflowing.
    constexpr auto latest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    constexpr auto earliest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
    if (time.tv_sec >= latest)
        return Clock::time_point::max();
    if (time.tv_sec <= earliest)
        return Clock::time_point::min();
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

Error fileError(int errnum, const std::filesystem::path& path)
{
    return posixError(errnum, "“" + path.filename().string() + "”");
}

Error fromErrorCode(const std::error_code& error, const std::filesystem::path& path)
{
    return Error{"POSIX", error.value(), "“" + path.filename().string() + "”: " + error.message()};
}

Result<Attributes> attributes(const std::filesystem::path& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return failWith(errnoError(path));
    Attributes attributes;
    attributes.isRegularFile = S_ISREG(info.st_mode);
    attributes.isDirectory = S_ISDIR(info.st_mode);
    attributes.isSymbolicLink = S_ISLNK(info.st_mode);
    if (attributes.isRegularFile)
        attributes.size = info.st_size;
    attributes.modified = timePoint(info.st_mtim);
    attributes.device = info.st_dev;
    attributes.inode = info.st_ino;
    return attributes;
}

bool exists(const std::filesystem::path& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

Result<std::string> readFile(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return failWith(errnoError(path));
    std::string bytes;
    char buffer[65536];
    while (true) {
        auto count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return failWith(errnoError(path));
        }
        if (count == 0)
            break;
        bytes.append(buffer, count);
    }
    return bytes;
}

Status writeAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    auto parent = path.parent_path();
    auto folder = Folder::open(parent.empty() ? std::filesystem::path(".") : parent);
    if (!folder)
        return failWith(fileError(folder.error().code, path));
    return folder->writeAtomically(path.filename().string(), bytes);
}

Status copyFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        return failWith(errnoError(from));
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!target)
        return failWith(errnoError(to));
    auto copied = copyContents(source.get(), target.get(), from, to);
    if (copied && target.close() != 0)
        copied = failWith(errnoError(to));
    if (!copied)
        ::unlink(to.c_str());
    return copied;
}

Status copyContents(int source, int target, const std::filesystem::path& from, const std::filesystem::path& to)
{
    auto fail = [&](const std::filesystem::path& culprit) { return failWith(errnoError(culprit)); };
    if (::ioctl(target, FICLONE, source) == 0)
        return {};
    struct stat info { };
    if (::fstat(source, &info) != 0)
        return fail(from);
    ByteCopier copier { source, target, S_ISREG(info.st_mode) };
    auto copyFailed = [&](CopyFailure failure) { return fail(failure == CopyFailure::Writing ? to : from); };
    // With no size to walk (not a regular file, or a pseudo file that reports none yet has bytes to read),
    // only reading to the end finds the bytes.
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        if (auto copied = copier.copy(0, std::nullopt); !copied)
            return copyFailed(copied.error());
        return {};
    }
    // Only the data ranges are copied, so a sparse file stays sparse; setting the size at the end restores
    // a trailing hole, which no data range reaches.
    for (off_t offset = 0;;) {
        off_t data = ::lseek(source, offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole from here to the end
        off_t hole = data < 0 ? -1 : ::lseek(source, data, SEEK_HOLE);
        if (data < 0 || hole <= data) {
            if (hole < 0 && errno != EINVAL)
                return fail(from);
            // The file system tells no holes: all that is left counts as data.
            if (auto copied = copier.copy(offset, std::nullopt); !copied)
                return copyFailed(copied.error());
            break;
        }
        auto copied = copier.copy(data, hole);
        if (!copied)
            return copyFailed(copied.error());
        if (*copied < hole)
            break; // the source was cut short meanwhile
        offset = hole;
    }
    // The size as the copy ends, so a source that changed meanwhile is not padded or cut to an older one.
    if (::fstat(source, &info) != 0)
        return fail(from);
    if (::ftruncate(target, info.st_size) != 0)
        return fail(to);
    return {};
}

Status createDirectories(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return failWith(fromErrorCode(error, path));
    if (!std::filesystem::is_directory(path, error))
        return failWith(fileError(ENOTDIR, path));
    return {};
}

Status createDirectory(const std::filesystem::path& path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        return failWith(errnoError(path));
    return {};
}

Status createPrivateDirectory(const std::filesystem::path& path)
{
    if (::mkdir(path.c_str(), 0700) != 0)
        return failWith(errnoError(path));
    // mkdir honours the umask; the folder must be closed to others whatever it is.
    if (::chmod(path.c_str(), 0700) != 0)
        return failWith(errnoError(path));
    return {};
}

Status createPrivateDirectories(const std::filesystem::path& path)
{
    std::filesystem::path made;
    for (const auto& part : path) {
        made /= part;
        if (auto status = createPrivateDirectory(made); !status && status.error().code != EEXIST)
            return status;
    }
    return {};
}

Result<std::filesystem::path> privateDirectory(const std::filesystem::path& path)
{
    if (auto made = createPrivateDirectory(path); !made && made.error().code != EEXIST)
        return failWith(made.error());
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return failWith(errnoError(path));
    if (!isPrivate(info))
        return failWith(
            Error {"POSIX", EACCES, "“" + path.filename().string() + "”: not a private folder of this user"});
    return path;
}

bool isPrivateDirectory(const std::filesystem::path& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && isPrivate(info);
}

Status move(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return failWith(errnoError(from));
    return {};
}

Status removeTree(const std::filesystem::path& path)
{
    auto entry = path.has_filename() ? path : path.parent_path();
    auto name = entry.filename().string();
    if (name.empty() || name == "." || name == "..")
        return failWith(fileError(EINVAL, path));
    auto parent = entry.parent_path();
    auto folder = Folder::open(parent.empty() ? std::filesystem::path(".") : parent);
    if (!folder)
        return folder.error().code == ENOENT ? Status {} : failWith(fileError(folder.error().code, path));
    return folder->removeTree(name);
}

Result<std::vector<Entry>> list(const std::filesystem::path& directory)
{
    std::error_code error;
    std::filesystem::directory_iterator iterator(directory, error);
    if (error)
        return failWith(fromErrorCode(error, directory));
    std::vector<Entry> entries;
    for (; iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
        Entry entry { iterator->path().filename().string(), std::nullopt };
        struct stat info { };
        if (::lstat(iterator->path().c_str(), &info) == 0)
            entry.modified = timePoint(info.st_mtim);
        else if (errno == ENOENT)
            continue; // removed by another process while listing
        else
            return failWith(errnoError(iterator->path()));
        entries.push_back(std::move(entry));
    }
    if (error)
        return failWith(fromErrorCode(error, directory));
    return entries;
}

} // namespace FileSystem
