// Preloaded (LD_PRELOAD) into a process whose file-system calls a test wants in order. Every call that makes,
// fills, flushes or renames something below PELMIR_RECORD_UNDER is appended to the file PELMIR_RECORD_TO,
// one line each: the call's kind, a tab, the path (for a rename: the old path, a tab, the new one). The call
// itself goes on unchanged to the next library (the C library, or a sanitizer's interceptor before it).
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

struct Log {
    int fd = -1;
    std::string under;

    Log()
    {
        auto* to = std::getenv("PELMIR_RECORD_TO");
        auto* below = std::getenv("PELMIR_RECORD_UNDER");
        if (!to || !below)
            return;
        under = below;
        // Straight to the kernel, so that the log's own writes are not recorded.
        fd = int(::syscall(SYS_openat, AT_FDCWD, to, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
};

Log& recording()
{
    static Log instance;
    return instance;
}

std::string pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    auto size = ::readlink(link, target, sizeof target - 1);
    return size > 0 ? std::string(target, std::size_t(size)) : std::string();
}

std::string pathAt(int folder, const char* name)
{
    if (!name)
        return {};
    if (name[0] == '/')
        return name;
    if (folder == AT_FDCWD) {
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + name : std::string(name);
    }
    return pathOf(folder) + "/" + name;
}

void record(const char* kind, const std::string& path, const std::string& to = {})
{
    int saved = errno;
    auto& out = recording();
    if (out.fd >= 0 && path.starts_with(out.under)) {
        auto line = std::string(kind) + "\t" + path + (to.empty() ? "" : "\t" + to) + "\n";
        (void)::syscall(SYS_write, out.fd, line.data(), line.size());
    }
    errno = saved;
}

} // namespace

extern "C" {

int openat(int folder, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    int fd = real(folder, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT))
        record("create", pathOf(fd));
    return fd;
}

int openat64(int folder, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return openat(folder, name, flags, mode);
}

int open(const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return openat(AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return openat(AT_FDCWD, name, flags, mode);
}

ssize_t write(int fd, const void* bytes, size_t size)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    auto written = real(fd, bytes, size);
    if (written > 0)
        record("write", pathOf(fd));
    return written;
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    auto written = real(fd, bytes, size, offset);
    if (written > 0)
        record("write", pathOf(fd));
    return written;
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t offset) { return pwrite(fd, bytes, size, offset); }

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned flags)
{
    static auto real = next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    auto copied = real(in, inOffset, out, outOffset, size, flags);
    if (copied > 0)
        record("write", pathOf(out));
    return copied;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    int result = real(fd, request, argument);
    if (result == 0 && request == FICLONE)
        record("write", pathOf(fd));
    return result;
}

int ftruncate(int fd, off_t size)
{
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    int result = real(fd, size);
    if (result == 0)
        record("write", pathOf(fd));
    return result;
}

int ftruncate64(int fd, off_t size) { return ftruncate(fd, size); }

int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    int result = real(fd);
    if (result == 0)
        record("fsync", pathOf(fd));
    return result;
}

int fdatasync(int fd)
{
    static auto real = next<int (*)(int)>("fdatasync");
    int result = real(fd);
    if (result == 0)
        record("fsync", pathOf(fd));
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    auto oldPath = pathAt(fromFolder, from);
    auto newPath = pathAt(toFolder, to);
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    int result = real(fromFolder, from, toFolder, to);
    if (result == 0)
        record("rename", oldPath, newPath);
    return result;
}

int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    auto oldPath = pathAt(fromFolder, from);
    auto newPath = pathAt(toFolder, to);
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0)
        record("rename", oldPath, newPath);
    return result;
}

int mkdirat(int folder, const char* name, mode_t mode)
{
    auto path = pathAt(folder, name);
    static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    int result = real(folder, name, mode);
    if (result == 0)
        record("mkdir", path);
    return result;
}

int mkdir(const char* name, mode_t mode) { return mkdirat(AT_FDCWD, name, mode); }

} // extern "C"
