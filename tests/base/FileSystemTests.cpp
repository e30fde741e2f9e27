#include "base/FileSystem.h"
#include "support/BoundedCall.h"
#include "support/DeepTree.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A whole number of blocks on common file systems, so that a skipped piece really is a hole.
constexpr off_t block = 64 * 1024;

// Pieces are laid end to end: each starts at the sum of the lengths before it, and one without
// data is a hole.
struct Piece {
    bool data;
    off_t length;
};

struct SparseCase {
    const char* name;
    std::vector<Piece> pieces;
};

const SparseCase sparseCases[] = {
    {"hole at the start", {{false, 2 * block}, {true, block}}},
    {"hole in the middle, data ending inside a block", {{true, block}, {false, 3 * block}, {true, block + 17}}},
    {"hole at the end", {{true, block}, {false, 2 * block}}},
    {"all hole", {{false, 4 * block}}},
    {"no hole", {{true, 3 * block + 5}}},
    {"several holes", {{false, block}, {true, block}, {false, block}, {true, 2 * block}, {false, block}}},
    {"empty", {}},
};

// Data bytes are never zero, so a hole copied as data or data lost to a hole both show.
fs::path makeSparse(const fs::path& path, const std::vector<Piece>& pieces)
{
    // O_EXCL makes a reused name fail instead of writing into an older file, whose blocks would
    // spoil the layout.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    off_t offset = 0;
    for (auto& piece : pieces) {
        if (piece.data) {
            std::string bytes(piece.length, '\0');
            // The value follows the offset in the file, not in the piece, so data copied to the
            // wrong place shows too. Offsets 0 to 250 give 1 to 251, then 1 again; as 251 does not
            // divide the block size, the next block starts differently, with 65536 % 251 + 1 = 26.
            for (off_t i = 0; i < piece.length; ++i)
                bytes[i] = char((offset + i) % 251 + 1);
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
        }
        // A hole is made by moving on without writing; the next pwrite lands beyond it.
        offset += piece.length;
    }
    // pwrite extends the file only to the end of the last data, so a hole at the end needs this:
    // one block of data and two of hole would otherwise measure 64 KiB instead of 192 KiB.
    EXPECT_EQ(::ftruncate(fd, offset), 0);
    ::close(fd);
    return path;
}

struct stat statOf(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Tells whether this file system leaves holes unallocated, using a 256 KiB file that is nothing
// but a hole: if it occupies no blocks at all, block counts can show whether a copy kept its
// holes.
bool keepsHoles(const fs::path& folder)
{
    auto probe = makeSparse(folder / "probe", {{false, 4 * block}});
    bool kept = statOf(probe).st_blocks == 0;
    fs::remove(probe);
    return kept;
}

// A folder on another file system (memory), so that the in-kernel copy is refused and bytes go through a
// buffer; empty where there is none.
class OtherFileSystemFolder {
public:
    explicit OtherFileSystemFolder(const fs::path& besides)
    {
        // mkdtemp replaces the X's in this very string, so afterwards it holds the path of the new
        // folder. If it fails, m_path stays empty.
        std::string pattern = "/dev/shm/pelmir-tests-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        // The same device number means no second file system after all, so the still empty folder
        // is removed at once and path() stays empty.
        if (statOf(pattern).st_dev == statOf(besides).st_dev)
            fs::remove(pattern);
        else
            m_path = pattern;
    }
    ~OtherFileSystemFolder()
    {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code error;
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

struct Place {
    const char* name;
    fs::path folder;
};

// Only the source moves between file systems; the copies land in the destination folder. The
// places hold mere paths, so both folders must outlive the list.
std::vector<Place> sourcePlaces(const TemporaryFolder& destination, const OtherFileSystemFolder& other)
{
    std::vector<Place> places {{"same file system", destination.path()}};
    if (!other.path().empty())
        places.push_back({"another file system", other.path()});
    else
        std::cout << "no second file system under /dev/shm: the buffered copy goes untested\n";
    return places;
}

// The private-folder check, the one both the making and the asking go through: a real folder of this user that
// the group and others cannot enter, taken as it is, else refused and left untouched.
TEST(FileSystem, APrivateFolderIsARealFolderOfThisUserClosedToOthers)
{
    TemporaryFolder root;
    auto folder = root.path() / "private";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool accepted;
    };
    const Case cases[] = {
        {"missing: made", [] {}, true},
        {"there, 0700", [&] { ::mkdir(folder.c_str(), 0700); }, true},
        {"there, 0500", [&] { ::mkdir(folder.c_str(), 0500); }, true},
        {"open to the group", [&] { ::mkdir(folder.c_str(), 0700), ::chmod(folder.c_str(), 0750); }, false},
        {"others may pass through", [&] { ::mkdir(folder.c_str(), 0700), ::chmod(folder.c_str(), 0701); }, false},
        {"a file in its place", [&] { root.write("private", "x"), ::chmod(folder.c_str(), 0700); }, false},
        {"a link to a private folder", [&] {
             ::mkdir((root.path() / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(root.path() / "elsewhere", folder);
         }, false},
        {"another user's", [&] {
             ::mkdir(folder.c_str(), 0700);
             if (::geteuid() == 0)
                 EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         }, ::geteuid() != 0},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.make();
        struct stat before { };
        bool existed = ::lstat(folder.c_str(), &before) == 0;
        auto made = FileSystem::privateDirectory(folder);
        EXPECT_EQ(bool(made), row.accepted) << (made ? "" : made.error().description);
        if (!made)
            EXPECT_NE(made.error().description.find("not a private folder"), std::string::npos);
        EXPECT_EQ(FileSystem::isPrivateDirectory(folder), row.accepted);
        struct stat after { };
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        if (existed)
            EXPECT_EQ(after.st_mode, before.st_mode) << "refused or taken, never repaired";
        else
            EXPECT_EQ(after.st_mode & 07777, 0700u);
        fs::remove_all(folder);
        fs::remove_all(root.path() / "elsewhere");
    }
    EXPECT_FALSE(FileSystem::isPrivateDirectory(root.path() / "missing"));
    EXPECT_FALSE(FileSystem::privateDirectory(root.path() / "missing" / "deeper")) << "no parent is made";
}

// Folders made on the way are 0700 whatever the umask; folders already there stay as they are.
TEST(FileSystem, PrivateFoldersOnTheWayAreMadeClosedAndTheOthersLeftAlone)
{
    TemporaryFolder root;
    ::chmod(root.path().c_str(), 0755);
    auto deep = root.path() / "a" / "b" / "c";
    auto previous = ::umask(0277);
    auto made = FileSystem::createPrivateDirectories(deep);
    ::umask(previous);
    ASSERT_TRUE(made) << made.error().description;
    for (auto& path : {root.path() / "a", root.path() / "a" / "b", deep})
        EXPECT_EQ(statOf(path).st_mode & 07777, 0700u) << path;
    EXPECT_EQ(statOf(root.path()).st_mode & 07777, 0755u);
    EXPECT_TRUE(FileSystem::createPrivateDirectories(deep)) << "all there already";
    root.write("file", "x");
    auto blocked = FileSystem::createPrivateDirectories(root.path() / "file" / "d");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, ENOTDIR);
}

TEST(FileSystem, CopyKeepsEveryByteOfASparseFile)
{
    TemporaryFolder folder;
    OtherFileSystemFolder other(folder.path());
    for (auto& place : sourcePlaces(folder, other)) {
        for (auto& row : sparseCases) {
            SCOPED_TRACE(std::string(place.name) + ", " + row.name);
            auto source = makeSparse(place.folder / ("source " + std::string(row.name)), row.pieces);
            // The place is part of the name because copies from both places share one folder and
            // an existing destination is refused.
            auto copy = folder.path() / (std::string(place.name) + " copy " + row.name);
            auto copied = FileSystem::copyFile(source, copy);
            ASSERT_TRUE(copied) << copied.error().description;
            EXPECT_EQ(statOf(copy).st_size, statOf(source).st_size);
            EXPECT_EQ(FileSystem::readFile(copy), FileSystem::readFile(source));
        }
    }
}

TEST(FileSystem, CopyKeepsHoles)
{
    TemporaryFolder folder;
    if (!keepsHoles(folder.path()))
        GTEST_SKIP() << folder.path() << " allocates blocks for holes";
    OtherFileSystemFolder other(folder.path());
    for (auto& place : sourcePlaces(folder, other)) {
        for (auto& row : sparseCases) {
            SCOPED_TRACE(std::string(place.name) + ", " + row.name);
            auto source = makeSparse(place.folder / ("source " + std::string(row.name)), row.pieces);
            auto copy = folder.path() / (std::string(place.name) + " copy " + row.name);
            ASSERT_TRUE(FileSystem::copyFile(source, copy));
            // Filling a hole with zeros would raise the count: where the "all hole" source
            // occupies 0 blocks, its copy must as well. Fewer blocks than the source are accepted,
            // as allocation may differ between file systems.
            EXPECT_LE(statOf(copy).st_blocks, statOf(source).st_blocks);
        }
    }
}

// Content that only reading finds: a pseudo file reports a size of zero.
TEST(FileSystem, CopyReadsAFileThatReportsNoSize)
{
    TemporaryFolder folder;
    const fs::path pseudo = "/proc/version";
    auto expected = FileSystem::readFile(pseudo);
    // Without readable content and a reported size of zero, the copy would prove nothing about
    // files of unknown size.
    if (!expected || expected->empty() || statOf(pseudo).st_size != 0)
        GTEST_SKIP() << pseudo << " is not a pseudo file here";
    ASSERT_TRUE(FileSystem::copyFile(pseudo, folder.path() / "version"));
    EXPECT_EQ(FileSystem::readFile(folder.path() / "version"), expected);
}

// Each row compares the whole error, so both the code and the file blamed must match: the source
// in three rows, the destination when that already exists. The description must not reveal the
// folder the file lies in.
TEST(FileSystem, CopyFailuresNameOnlyTheFileAndLeaveNoCopy)
{
    TemporaryFolder folder;
    auto source = folder.write("source.txt", "source");
    auto existing = folder.write("existing.txt", "kept");
    // The link leads to a readable file, so a copy that followed it would succeed; ELOOP shows
    // that it was not followed.
    fs::create_symlink(source, folder.path() / "link.txt");
    fs::create_directory(folder.path() / "folder");
    struct Case {
        const char* name;
        fs::path from, to;
        int code;
        fs::path culprit;
        bool destinationLeft;
    };
    auto missing = folder.path() / "missing.txt";
    auto link = folder.path() / "link.txt";
    auto directory = folder.path() / "folder";
    const Case cases[] = {
        {"missing source", missing, folder.path() / "a", ENOENT, missing, false},
        {"existing destination", source, existing, EEXIST, existing, true},
        {"symbolic link", link, folder.path() / "b", ELOOP, link, false},
        {"folder", directory, folder.path() / "c", EISDIR, directory, false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto copied = FileSystem::copyFile(row.from, row.to);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error(), FileSystem::fileError(row.code, row.culprit));
        EXPECT_EQ(copied.error().description.find(folder.path().string()), std::string::npos);
        EXPECT_EQ(fs::exists(row.to), row.destinationLeft);
    }
    // Existence alone would not reveal that the refused copy had truncated or overwritten the
    // file.
    EXPECT_EQ(FileSystem::readFile(existing), "kept");
}

// Each of these took the removal's descriptors (one for every level, another while a folder was read) or its
// memory (every level's path, each longer than the one above) until one of them ran out, or the removal was
// killed. A tree too deep is left whole or in part, and said so on stderr.
TEST(FileSystem, RemovalHoldsAFewDescriptorsAndLittleMemoryWhateverTheTree)
{
    struct Case {
        const char* name;
        int depth;
        bool furnished; // a file and an empty folder at every level
        int sideBySide; // non-empty folders in the top one
        bool fewDescriptors; // else as many as the system allows
        bool removed;
    };
    const Case cases[] = {
        {"300 levels, far past the longest path", 300, true, 0, true, true},
        {"5,000 non-empty folders side by side", 1, true, 5'000, true, true},
        {"8,000 levels", 8'000, false, 0, true, false},
        {"8,000 levels with descriptors to spare", 8'000, false, 0, false, false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder;
        auto top = folder.path() / "expired";
        ASSERT_TRUE(DeepTree::build(top, row.depth, row.furnished));
        for (int i = 0; i < row.sideBySide; ++i)
            folder.write("expired/" + std::to_string(i) + "/file", "x");
        auto said = folder.path() / "stderr";
        // In a process of its own: with a gigabyte of address space at most (outside the sanitizers), and the
        // descriptors it may open bounded.
        auto outcome = boundedCall([&] {
            int log = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log < 0 || ::dup2(log, STDERR_FILENO) < 0)
                return false;
            ::close(log);
            struct rlimit limit { };
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            if (row.fewDescriptors ? !DeepTree::limitDescriptors(4) : ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return false;
            struct rusage before { }, after { };
            ::getrusage(RUSAGE_SELF, &before);
            auto started = std::chrono::steady_clock::now();
            auto removed = FileSystem::removeTree(top);
            ::getrusage(RUSAGE_SELF, &after);
            auto grown = after.ru_maxrss - before.ru_maxrss;
            std::cout << row.name << ": " << (removed ? "removed" : removed.error().description) << " in "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                             - started).count()
                      << " ms, memory high-water up " << grown << " kB" << std::endl;
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer holds freed memory back for a while: the high-water mark says little there.
            grown = 0;
#endif
            return bool(removed) == row.removed && grown < 64 * 1024;
        });
        EXPECT_EQ(outcome, BoundedOutcome::Right) << describe(outcome);
        EXPECT_EQ(fs::exists(top), !row.removed);
        auto log = FileSystem::readFile(said).value_or("");
        if (row.removed)
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find("“expired” is left in place"), std::string::npos) << log;
        DeepTree::remove(top);
    }
}

} // namespace
