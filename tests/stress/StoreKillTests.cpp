#include "StoreStress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace Store = IncomingShareStore;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The parent never saves: a forked child would otherwise start from the parent's random state and
// repeat its identifiers, which separately started programs never do.
// Tells the parent when it starts and after every save, so that kills can be aimed at a save in
// progress and at one that follows a commit, however slow the machine is.
[[noreturn]] void saveForever(const std::vector<Url>& urls, int progress)
{
    char byte = 1;
    (void)!::write(progress, &byte, 1);
    while (true) {
        (void)Store::save(urls, "saved until killed");
        (void)!::write(progress, &byte, 1);
    }
}

void setAge(const fs::path& path, int seconds)
{
    struct timespec times[2] {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StoreUnderKill, OnlyCompleteSharesAfterAnySigkill)
{
    ScopedDataHome home;
    TemporaryFolder folder;
    // An empty file, one byte, one byte past a read chunk (two reads), and odd sizes.
    auto sources = StoreStress::makeSources(
        {{"empty.bin", 0}, {"one.txt", 1}, {"chunk.dat", 524'289}, {"odd", 70'001}, {"page.bin", 4'096}}, 7);
    auto urls = StoreStress::write(folder, sources);
    auto root = home.path() / "test.pelmir.shared" / "IncomingShares";

    // How long one save takes here, so that the kills spread over every step of it.
    auto started = Clock::now();
    pid_t timing = ::fork();
    ASSERT_GE(timing, 0);
    if (timing == 0) {
        for (int i = 0; i < 20; ++i)
            if (!Store::save(urls, "timing"))
                ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(timing, &status, 0), timing);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed before any kill";
    auto saveTime = (Clock::now() - started) / 20;
    auto timed = Store::list();
    ASSERT_TRUE(timed);
    for (auto& share : *timed)
        ASSERT_TRUE(Store::acknowledge(share.id));

    constexpr int kills = 1000;
    auto seed = std::random_device {}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto longest = std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count();
    std::uniform_int_distribution<long> delay(0, longest);
    std::bernoulli_distribution afterACommit(0.4);

    int killedMidSave = 0, completeShares = 0;
    std::set<std::string> aged;
    for (int round = 0; round < kills; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe2(progress, O_CLOEXEC), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            saveForever(urls, progress[1]);
        ::close(progress[1]);
        char byte = 0;
        ASSERT_EQ(::read(progress[0], &byte, 1), 1) << "the saver did not start";
        // Some kills come during the first save, the others during the one after a commit.
        if (afterACommit(random)) {
            ASSERT_EQ(::read(progress[0], &byte, 1), 1) << "the saver died before a commit";
        }
        ::usleep(useconds_t(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saver died on its own";
        ::close(progress[0]);

        auto listed = Store::list();
        ASSERT_TRUE(listed) << listed.error().description;
        for (auto& name : aged)
            ASSERT_FALSE(fs::exists(root / name)) << "an expired leftover survived a listing: " << name;
        aged.clear();
        for (auto& share : *listed) {
            ASSERT_TRUE(StoreStress::holdsExactly(share, sources)) << "after kill " << round;
            ASSERT_EQ(share.text, "saved until killed");
            ASSERT_TRUE(Store::acknowledge(share.id));
            ++completeShares;
        }
        // What is left is a save cut short: a staging folder, invisible to readers. Make it old,
        // so that the next listing must sweep it away.
        bool leftover = false;
        for (auto& entry : fs::directory_iterator(root)) {
            auto name = entry.path().filename().string();
            ASSERT_EQ(name.front(), '.') << "visible leftover after kill " << round << ": " << name;
            setAge(entry.path(), Store::expirySeconds + 1);
            aged.insert(name);
            leftover = true;
        }
        killedMidSave += leftover;
    }
    ASSERT_TRUE(Store::list());
    for (auto& name : aged)
        EXPECT_FALSE(fs::exists(root / name)) << name;

    std::cout << kills << " kills survived (" << killedMidSave << " in the middle of a save), " << completeShares
              << " complete shares checked byte for byte; one save takes about "
              << std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count() << " us\n";
    // Both kinds of moment must have been hit, or the test proved little.
    EXPECT_GT(killedMidSave, 0);
    EXPECT_GT(completeShares, 0);
}

} // namespace
