#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

// Trees made to exhaust whoever removes them: folders nested deeper than any path can name, built and taken
// apart from descriptors, one level at a time.
namespace DeepTree {

// The name of every level: as long as a name may be, near enough.
inline const std::string levelName(250, 'd');

// `depth` folders, one inside the other, below `top` (made here); with `furnished`, each level holds a file and
// an empty folder beside the next level. Gives false when the file system refused.
inline bool build(const std::filesystem::path& top, int depth, bool furnished = true)
{
    if (::mkdir(top.c_str(), 0700) != 0)
        return false;
    int current = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; current >= 0; ++level) {
        bool made = true;
        if (furnished) {
            int file = ::openat(current, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            made = file >= 0 && ::write(file, "x", 1) == 1 && ::mkdirat(current, "empty", 0700) == 0;
            if (file >= 0)
                ::close(file);
        }
        int next = -1;
        if (made && level + 1 < depth && ::mkdirat(current, levelName.c_str(), 0700) == 0)
            next = ::openat(current, levelName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        if (made && level + 1 == depth)
            return true;
        current = next;
    }
    return false;
}

// Removes such a tree, or what is left of one, whatever its depth: down to the bottom holding one
// descriptor, then up again through "..", emptying each level on the way.
inline void remove(const std::filesystem::path& top)
{
    int current = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (current < 0)
        return;
    int depth = 0;
    for (int next; (next = ::openat(current, levelName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;
        ++depth) {
        ::close(current);
        current = next;
    }
    for (; current >= 0; --depth) {
        ::unlinkat(current, "file", 0);
        ::unlinkat(current, "empty", AT_REMOVEDIR);
        ::unlinkat(current, levelName.c_str(), AT_REMOVEDIR);
        int up = depth > 0 ? ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(current);
        current = up;
    }
    ::rmdir(top.c_str());
}

// The number one past the highest descriptor open now: a limit of that plus n leaves n to open.
inline int descriptorsInUse()
{
    int highest = -1;
    if (DIR* open = ::opendir("/proc/self/fd")) {
        while (auto* entry = ::readdir(open))
            if (entry->d_name[0] != '.')
                highest = std::max(highest, std::atoi(entry->d_name));
        ::closedir(open);
    }
    return highest + 1;
}

// Lets the process open only `spare` more descriptors (for a child process of a test: it is not undone).
inline bool limitDescriptors(int spare)
{
    struct rlimit limit { };
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(descriptorsInUse() + spare);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace DeepTree
