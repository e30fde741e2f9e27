#include "StoreStress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace Store = IncomingShareStore;
using Clock = std::chrono::steady_clock;

// A saving process: saves its own files until the deadline (or a bounded number of times, so that the
// reader can keep up on a loaded machine) and reports every outcome on a pipe,
// one line per save ("C <id>" committed, "E <message>" failed); lines are short enough to be atomic.
[[noreturn]] void saveUntil(Clock::time_point deadline, const std::vector<Url>& urls, int saver, int out)
{
    for (int n = 0; n < 300 && Clock::now() < deadline; ++n) {
        auto share = Store::save(urls, "saver " + std::to_string(saver) + " #" + std::to_string(n));
        auto line = share ? "C " + share->id + "\n" : "E " + share.error().description + "\n";
        if (::write(out, line.data(), line.size()) != ssize_t(line.size()))
            ::_exit(2);
    }
    ::_exit(0);
}

struct Saver {
    pid_t pid = -1;
    int pipe = -1;
    std::string pending;
    bool open = true;
};

TEST(StoreConcurrency, TwoSaversAndAReaderLoseNothing)
{
    ScopedDataHome home; // the container does not exist yet: all three processes race to make it
    TemporaryFolder folder;
    std::vector<std::vector<StoreStress::Source>> sources = {
        StoreStress::makeSources({{"a.txt", 12}, {"a.bin", 40'000}, {"a-empty", 0}}, 1),
        StoreStress::makeSources({{"b.pdf", 70'000}, {"b.txt", 3}}, 2),
    };
    std::vector<std::vector<Url>> urls;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto placed = sources[i]; // each saver's files in a folder of its own
        for (auto& source : placed)
            source.name = "saver" + std::to_string(i) + "/" + source.name;
        urls.push_back(StoreStress::write(folder, placed));
    }

    auto deadline = Clock::now() + std::chrono::seconds(3);
    std::vector<Saver> savers(2);
    for (int i = 0; i < 2; ++i) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ends[0]);
            saveUntil(deadline, urls[i], i, ends[1]);
        }
        ::close(ends[1]);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        savers[i].pid = pid;
        savers[i].pipe = ends[0];
    }

    std::set<std::string> committed, seen;
    std::vector<std::string> failures;
    auto drain = [&] {
        for (auto& saver : savers) {
            char buffer[4096];
            while (saver.open) {
                auto count = ::read(saver.pipe, buffer, sizeof buffer);
                if (count == 0)
                    saver.open = false; // the saver is done
                if (count <= 0)
                    break;
                saver.pending.append(buffer, count);
            }
            for (std::size_t end; (end = saver.pending.find('\n')) != std::string::npos;) {
                auto line = saver.pending.substr(0, end);
                saver.pending.erase(0, end + 1);
                if (line.starts_with("C "))
                    committed.insert(line.substr(2));
                else
                    failures.push_back(line);
            }
        }
    };
    // The reader: lists, reads every listed share in full, acknowledges it. A listed share must stay
    // readable until then: nobody else removes shares here.
    auto readAll = [&]() -> testing::AssertionResult {
        auto listed = Store::list();
        if (!listed)
            return testing::AssertionFailure() << "list: " << listed.error().description;
        for (auto& share : *listed) {
            if (!seen.insert(share.id).second)
                return testing::AssertionFailure() << share.id << " listed again after its acknowledgement";
            int saver = share.text.starts_with("saver 0 ") ? 0 : share.text.starts_with("saver 1 ") ? 1 : -1;
            if (saver < 0)
                return testing::AssertionFailure() << share.id << " has foreign text " << share.text;
            if (auto held = StoreStress::holdsExactly(share, sources[saver]); !held)
                return held;
            if (auto done = Store::acknowledge(share.id); !done)
                return testing::AssertionFailure() << "acknowledge: " << done.error().description;
        }
        return testing::AssertionSuccess();
    };

    int rounds = 0;
    auto running = [&] { return savers[0].open || savers[1].open; };
    while (running()) {
        drain();
        ASSERT_TRUE(readAll()) << "round " << rounds;
        ++rounds;
        ASSERT_LT(Clock::now(), deadline + std::chrono::seconds(60)) << "the savers did not stop, or the reader "
                                                                        "could not keep up";
    }
    for (auto& saver : savers) {
        int status = 0;
        ASSERT_EQ(::waitpid(saver.pid, &status, 0), saver.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ::close(saver.pipe);
    }
    // A listing gives the newest shares within its bound; what waits behind them comes once they are read.
    for (int more = 0; more < 20 && !Store::list().value().empty(); ++more)
        ASSERT_TRUE(readAll());

    drain();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed saves, the first: "
                                  << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(seen, committed) << "every committed share is read once, and nothing else is";
    auto left = Store::list();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    std::cout << committed.size() << " shares committed by two savers, all read and acknowledged over " << rounds
              << " listings\n";
    EXPECT_GT(committed.size(), 10u);
}

} // namespace
