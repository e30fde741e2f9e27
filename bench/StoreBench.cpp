// Share store speed: save of ten files (500 MiB in all) against cp --reflink=auto of the same files on
// the same disk, and read of one 250 MiB file in 512 KiB chunks as the page fetches it.
// Caches cannot be dropped here, so every figure is the median of several runs from a warm cache.
#include "base/Base64.h"
#include "base/FileSystem.h"
#include "shared/IncomingShareStore.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it passes the environment on to cp.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace Store = IncomingShareStore;
using Clock = std::chrono::steady_clock;

// The labels printed at the end of main spell out the byte counts, so they must change together
// with these limits.
constexpr std::int64_t smallFile = Store::maxTotal / 10; // ten of them: exactly the total limit
constexpr std::int64_t largeFile = Store::maxFile;

// Exits without cleaning up: a failed run leaves its scratch folder behind, and the next run with
// the same folder refuses to start.
[[noreturn]] void die(const std::string& message)
{
    std::cerr << "store-bench: " << message << "\n";
    std::exit(1);
}

// Incompressible bytes, written for real (a sparse file would flatter every copy).
void writeRandom(const fs::path& path, std::int64_t size, std::uint64_t seed)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot write " + path.string());
    // A fixed seed gives the same bytes on every invocation; main passes a different seed for each
    // file, so no two sources share their content.
    std::mt19937_64 random(seed);
    // 2^17 words of 8 bytes make blocks of 1 MiB. The last write is cut to what remains when the
    // size is not a multiple of that.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::int64_t done = 0; done < size;) {
        for (auto& word : block)
            word = random();
        auto count = std::min<std::int64_t>(size - done, block.size() * sizeof(std::uint64_t));
        if (::write(fd, block.data(), count) != count)
            die("short write to " + path.string());
        done += count;
    }
    ::fsync(fd);
    ::close(fd);
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Takes a copy, so sorting leaves the caller's run order intact for printing. It needs at least
// one value; {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> values)
{
    std::ranges::sort(values);
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double megabytesPerSecond(std::int64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

// syncfs writes out the whole file system that holds this folder, not just the folder, so other
// programs' pending writes count too. A folder that cannot be opened is skipped silently.
void flush(const fs::path& onDisk)
{
    int fd = ::open(onDisk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

void copyWithCp(const std::vector<fs::path>& files, const fs::path& into)
{
    std::vector<std::string> arguments = {"cp", "--reflink=auto"};
    for (auto& file : files)
        arguments.push_back(file.string());
    arguments.push_back(into.string());
    // Pointers are collected only once arguments is complete: a later push_back could move the
    // strings and leave these dangling.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        die("cannot start cp");
    int status = 0;
    // A child killed by a signal has no exit status, so WIFEXITED is tested before WEXITSTATUS.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("cp failed");
}

// Durations in seconds, one entry per run, both measured from the same start. flushed stays empty
// for the read measurements, and report then leaves out that column.
struct Timing {
    std::vector<double> returned; // until the call returns
    std::vector<double> flushed; // until the copies are also on disk
};

void report(const char* what, std::int64_t bytes, const Timing& timing)
{
    // Durations become rates before the median is taken: 524,288,000 bytes in 2 seconds count as
    // 262 MB/s.
    std::vector<double> rates, flushedRates;
    for (auto value : timing.returned)
        rates.push_back(megabytesPerSecond(bytes, value));
    for (auto value : timing.flushed)
        flushedRates.push_back(megabytesPerSecond(bytes, value));
    std::printf("%-34s %9.0f MB/s", what, median(rates));
    if (!flushedRates.empty())
        std::printf("   with syncfs: %7.0f MB/s", median(flushedRates));
    std::printf("   (runs:");
    for (auto rate : rates)
        std::printf(" %.0f", rate);
    std::printf(")\n");
}

} // namespace

int main(int argc, char** argv)
{
    fs::path scratch = "build-bench/scratch";
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // An option given last, without its value, fails the i + 1 test and ends in the usage
        // message.
        if (argument == "--dir" && i + 1 < argc)
            scratch = argv[++i];
        else if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            die("usage: store_bench [--dir SCRATCH] [--runs N]");
    }
    // The whole folder is deleted at the end, so one that already holds something must never be
    // used.
    if (fs::exists(scratch))
        die(scratch.string() + " exists; give a new folder");
    fs::create_directories(scratch / "sources");
    // The default is a relative path, but file URLs need absolute ones and UserFolders ignores a
    // relative XDG_DATA_HOME. canonical requires the folder to exist, hence the creation first.
    scratch = fs::canonical(scratch);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1); // the store on the same disk as cp's copies

    std::vector<fs::path> sources;
    std::vector<Url> urls;
    for (int i = 0; i < 10; ++i) {
        sources.push_back(scratch / "sources" / ("file" + std::to_string(i) + ".bin"));
        writeRandom(sources.back(), smallFile, i + 1);
        urls.push_back(Url::fileURL(sources.back()));
    }
    auto large = scratch / "sources" / "large.bin";
    writeRandom(large, largeFile, 99);

    Timing save, copy;
    for (int run = 0; run < runs; ++run) {
        // Alternate which goes first, so neither always meets the other's write-back.
        for (int turn = 0; turn < 2; ++turn) {
            // Run 0 saves to the store first and then runs cp; run 1 does the reverse.
            bool storeTurn = (run + turn) % 2 == 0;
            // Writes left over from the sources or the previous turn reach the disk before the
            // clock starts, so they are not charged to this turn.
            flush(scratch);
            auto started = Clock::now();
            std::string id;
            auto into = scratch / ("cp-" + std::to_string(run));
            if (storeTurn) {
                auto share = Store::save(urls, "");
                if (!share)
                    die("save: " + share.error().description);
                id = share->id;
            } else {
                fs::create_directory(into);
                copyWithCp(sources, into);
            }
            auto returned = Clock::now();
            flush(scratch);
            auto flushed = Clock::now();
            (storeTurn ? save : copy).returned.push_back(seconds(returned - started));
            (storeTurn ? save : copy).flushed.push_back(seconds(flushed - started));
            // Clean-up comes after both times are taken and stays out of the figures.
            if (storeTurn)
                (void)Store::acknowledge(id);
            else
                fs::remove_all(into);
        }
    }

    auto share = Store::save(std::vector<Url> {Url::fileURL(large)}, "");
    if (!share)
        die("save: " + share.error().description);
    Timing read, plain;
    for (int run = 0; run < runs; ++run) {
        auto started = Clock::now();
        std::int64_t offset = 0;
        while (true) {
            auto chunk = Store::read(share->id, 0, offset);
            if (!chunk)
                die("read: " + chunk.error().description);
            if (chunk->empty())
                break;
            // Base64 turns 3 bytes into 4 characters, with one "=" for each byte lacking in the
            // last group. A chunk of 524,288 bytes arrives as 699,052 characters: 699,052 / 4 * 3
            // = 524,289, less 1 for the padding.
            offset += std::int64_t(chunk->size() / 4 * 3) - (chunk->ends_with("==") ? 2 : chunk->ends_with('=') ? 1 : 0);
        }
        read.returned.push_back(seconds(Clock::now() - started));
        // Catches a read that ended early or an offset that drifted, either of which would falsify
        // the rate.
        if (offset != largeFile)
            die("read gave " + std::to_string(offset) + " bytes");

        // The same file by plain 512 KiB reads, to show what the manifest and Base64 cost.
        started = Clock::now();
        int fd = ::open(large.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buffer(Store::readChunk);
        while (::read(fd, buffer.data(), buffer.size()) > 0) { }
        ::close(fd);
        plain.returned.push_back(seconds(Clock::now() - started));
    }

    std::printf("file system: %s; %d runs each, median first; MB = 1,000,000 bytes\n", scratch.c_str(), runs);
    report("save, 10 files, 524,288,000 bytes", Store::maxTotal, save);
    report("cp --reflink=auto, same files", Store::maxTotal, copy);
    report("read, 262,144,000 bytes by 512 KiB", largeFile, read);
    report("plain read(2), same file and chunks", largeFile, plain);

    std::error_code error;
    // With an error code, a failed removal does not throw once the results are printed.
    fs::remove_all(scratch, error);
    return 0;
}
