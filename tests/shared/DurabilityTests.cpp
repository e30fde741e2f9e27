// What a power cut may leave depends on the order in which a save reaches the disk. The saves run in a probe
// program with FileCallRecorder preloaded, which lists their file-system calls in order; the tests check that
// nothing is named or committed before the bytes it stands for are flushed.
#include "shared/IncomingShareStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Call {
    std::string kind; // create, write, fsync, rename, mkdir
    std::string path;
    std::string to; // a rename's new path
};

class RecordedSave {
public:
    // Runs the probe with these arguments in a private container and gives its calls in the container.
    RecordedSave(const fs::path& dataHome, const std::vector<std::string>& arguments)
    {
        auto log = m_folder.path() / "calls.log";
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            std::string_view entry = *variable;
            if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("LD_PRELOAD=") && !entry.starts_with("ASAN_OPTIONS="))
                environment.emplace_back(entry);
        }
        auto* asan = std::getenv("ASAN_OPTIONS");
        environment.push_back("XDG_DATA_HOME=" + dataHome.string());
        environment.push_back(std::string("LD_PRELOAD=") + PELMIR_FILE_CALL_RECORDER);
        // The recorder comes before a sanitizer's runtime; the sanitizer must not refuse to start for that.
        environment.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0");
        environment.push_back("PELMIR_RECORD_TO=" + log.string());
        environment.push_back("PELMIR_RECORD_UNDER=" + dataHome.string());
        std::vector<std::string> argv = {PELMIR_STORE_SAVE_PROBE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        auto pointers = [](std::vector<std::string>& strings) {
            std::vector<char*> list;
            for (auto& s : strings)
                list.push_back(s.data());
            list.push_back(nullptr);
            return list;
        };
        auto argvList = pointers(argv);
        auto environmentList = pointers(environment);
        pid_t child = 0;
        if (::posix_spawn(&child, argv[0].c_str(), nullptr, nullptr, argvList.data(), environmentList.data()) != 0)
            return;
        int status = 0;
        if (::waitpid(child, &status, 0) != child)
            return;
        m_succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::ifstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Call call;
            std::getline(fields, call.kind, '\t');
            std::getline(fields, call.path, '\t');
            std::getline(fields, call.to, '\t');
            m_calls.push_back(std::move(call));
        }
    }

    bool succeeded() const { return m_succeeded; }
    const std::vector<Call>& calls() const { return m_calls; }

    // The position of the first call of this kind on this path at or after from, if any.
    std::optional<std::size_t> first(const std::string& kind, const fs::path& path, std::size_t from = 0) const
    {
        for (auto i = from; i < m_calls.size(); ++i)
            if (m_calls[i].kind == kind && m_calls[i].path == path.string())
                return i;
        return std::nullopt;
    }
    // The last call that made or filled the file.
    std::optional<std::size_t> lastWrite(const fs::path& path) const
    {
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < m_calls.size(); ++i)
            if ((m_calls[i].kind == "create" || m_calls[i].kind == "write") && m_calls[i].path == path.string())
                last = i;
        return last;
    }
    std::optional<std::size_t> renameTo(const fs::path& path) const
    {
        for (std::size_t i = 0; i < m_calls.size(); ++i)
            if (m_calls[i].kind == "rename" && m_calls[i].to == path.string())
                return i;
        return std::nullopt;
    }

    std::string listing() const
    {
        std::string text;
        for (auto& call : m_calls)
            text += call.kind + " " + call.path + (call.to.empty() ? "" : " -> " + call.to) + "\n";
        return text;
    }

private:
    TemporaryFolder m_folder;
    bool m_succeeded = false;
    std::vector<Call> m_calls;
};

// The file is written, then flushed, and the flush comes before `before`.
testing::AssertionResult flushedBefore(const RecordedSave& save, const fs::path& file, std::size_t before)
{
    auto written = save.lastWrite(file);
    if (!written)
        return testing::AssertionFailure() << file.filename() << " was never written";
    auto flushed = save.first("fsync", file, *written);
    if (!flushed)
        return testing::AssertionFailure() << file.filename() << " is never flushed after its last write";
    if (*flushed >= before)
        return testing::AssertionFailure() << file.filename() << " is flushed only at call " << *flushed
                                           << ", after call " << before;
    return testing::AssertionSuccess();
}

TEST(Durability, ASharesBytesAndNamesReachTheDiskBeforeItsCommitAndTheCommitAfterIt)
{
    ScopedDataHome home;
    TemporaryFolder sources;
    std::vector<std::string> arguments = {"share", "with four files"};
    for (auto& [name, size] : std::vector<std::pair<std::string, std::size_t>> {
             {"big.bin", 600'000}, {"one.txt", 1}, {"empty", 0}, {"odd", 70'001}})
        arguments.push_back(sources.write(name, std::string(size, 'x')).string());

    RecordedSave save(home.path(), arguments);
    ASSERT_TRUE(save.succeeded());
    auto root = home.path() / "test.pelmir.shared" / "IncomingShares";
    auto listed = IncomingShareStore::list();
    ASSERT_TRUE(listed && listed->size() == 1u) << "the probe's save is not in the store";
    auto committed = root / listed->front().id;
    auto staging = root / ("." + listed->front().id);
    SCOPED_TRACE("calls:\n" + save.listing());

    // The commit: the staging folder renamed to the share's name.
    auto commit = save.renameTo(committed);
    ASSERT_TRUE(commit) << "no commit rename";
    EXPECT_EQ(save.calls()[*commit].path, staging.string());

    // The manifest is written after every file it names is flushed, and is flushed itself before it is
    // given its name.
    auto manifestNamed = save.renameTo(staging / "share.json");
    ASSERT_TRUE(manifestNamed) << "share.json is not put in place by a rename";
    fs::path manifestTemporary = save.calls()[*manifestNamed].path;
    auto manifestStarted = save.first("create", manifestTemporary);
    ASSERT_TRUE(manifestStarted);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_TRUE(flushedBefore(save, staging / std::to_string(i), *manifestStarted));
    }
    EXPECT_TRUE(flushedBefore(save, manifestTemporary, *manifestNamed));

    // The staging folder's entries (the files' and the manifest's names) are flushed before the commit.
    auto stagingFlushed = save.first("fsync", staging, *manifestNamed);
    ASSERT_TRUE(stagingFlushed) << "the staging folder is never flushed after the manifest is named";
    EXPECT_LT(*stagingFlushed, *commit);

    // And the rename itself is flushed: the root, after the commit.
    EXPECT_TRUE(save.first("fsync", root, *commit)) << "the root is not flushed after the commit";
}

TEST(Durability, TheSnapshotReplacesTheOldOneDurably)
{
    ScopedDataHome home;
    TemporaryFolder sources;
    auto text = R"({"version":1,"language":"en","appearance":{},"validUntil":1,"refresh":"r","open":"o","cards":{}})";
    RecordedSave save(home.path(), {"snapshot", sources.write("snapshot.json", text).string()});
    ASSERT_TRUE(save.succeeded());
    SCOPED_TRACE("calls:\n" + save.listing());
    auto container = home.path() / "test.pelmir.shared";
    auto named = save.renameTo(container / "WidgetSnapshot.json");
    ASSERT_TRUE(named) << "the snapshot is not put in place by a rename";
    EXPECT_TRUE(flushedBefore(save, save.calls()[*named].path, *named));
    EXPECT_TRUE(save.first("fsync", container, *named)) << "the container is not flushed after the rename";
}

} // namespace
