/*
 * Drives the share store through its public calls and then looks at the disk itself, so that what
 * a call returns and what it leaves behind are both checked. A share is saved from file URLs and a
 * text, listed, read in Base64 chunks by index and offset, and removed by acknowledging it. The
 * tests put their own folders, dates and manifests into the store's root where a save could not
 * produce them. Two tests run store calls in child processes, to bound a listing's memory and to
 * kill a save partway.
 */
#include "base/Base64.h"
#include "base/FileSystem.h"
#include "base/Uuid.h"
#include "shared/IncomingShareStore.h"
#include "support/BoundedCall.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

namespace Store = IncomingShareStore;
namespace fs = std::filesystem;

class IncomingShareStoreTest : public testing::Test {
protected:
    ScopedDataHome dataHome;
    TemporaryFolder sources;

    // Spelled out here instead of asking the store, so that the checks on disk do not depend on
    // the code under test.
    fs::path root() const { return dataHome.path() / "test.pelmir.shared" / "IncomingShares"; }
    // Names starting with a dot are included, so a staging folder left behind shows up too. A root
    // that does not exist gives the same empty list as an empty one. Directory order is
    // unspecified, hence the sort.
    std::vector<std::string> rootEntries() const
    {
        std::vector<std::string> names;
        if (fs::exists(root()))
            for (auto& entry : fs::directory_iterator(root()))
                names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }
    Url file(const std::string& name, const std::string& bytes) const { return Url::fileURL(sources.write(name, bytes)); }
    Url sized(const std::string& name, std::int64_t size) const { return Url::fileURL(sources.writeSized(name, size)); }

    // Dates the file or folder itself, not what it holds. A failed assertion leaves only this
    // helper: the calling test is marked failed but carries on.
    static void age(const fs::path& path, int seconds)
    {
        struct utimbuf times { };
        times.actime = times.modtime = ::time(nullptr) - seconds;
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
};


TEST_F(IncomingShareStoreTest, SavesListsReadsAndAcknowledges)
{
    // Two files share a name but come from different folders, and one is empty: neither may be
    // merged, renamed or dropped.
    std::vector<Url> urls = {file("a/notes.txt", "hello"), file("empty.bin", ""), file("b/notes.txt", "other")};
    auto share = Store::save(urls, "see these");
    ASSERT_TRUE(share) << share.error().description;
    // The id must come back from parsing unchanged, so it is already in the form the parser gives.
    EXPECT_EQ(Uuid::parse(share->id), share->id);
    ASSERT_EQ(share->files.size(), 3u);
    EXPECT_EQ(share->files[0], (SharedFile {"notes.txt", "text/plain", 5}));
    EXPECT_EQ(share->files[1], (SharedFile {"empty.bin", "application/octet-stream", 0}));
    EXPECT_EQ(share->files[2].name, "notes.txt");

    // Files are stored under their position, without names.
    auto folder = root() / share->id;
    EXPECT_EQ(*FileSystem::readFile(folder / "0"), "hello");
    EXPECT_EQ(*FileSystem::readFile(folder / "1"), "");
    EXPECT_EQ(*FileSystem::readFile(folder / "2"), "other");
    // The share's folder is the only entry, so a finished save leaves no staging folder beside it.
    EXPECT_EQ(rootEntries(), std::vector<std::string> {share->id});

    auto listed = Store::list();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, std::vector<Share> {*share});

    // Offsets count raw bytes, not Base64 characters. Offset 5 of the five bytes "hello" is the
    // end and gives an empty string, not an error; offset 1 of "other" gives "ther".
    EXPECT_EQ(Store::read(share->id, 0, 0), Base64::encode(std::string_view("hello")));
    EXPECT_EQ(Store::read(share->id, 0, 5), "");
    EXPECT_EQ(Store::read(share->id, 1, 0), "");
    EXPECT_EQ(Store::read(share->id, 2, 1), Base64::encode(std::string_view("ther")));

    auto json = Store::result(*listed);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["shares"][0]["files"][0]["size"], 5);
    EXPECT_EQ((*json)["shares"][0]["text"], "see these");

    EXPECT_TRUE(Store::acknowledge(share->id));
    EXPECT_TRUE(rootEntries().empty());
    EXPECT_TRUE(Store::acknowledge(share->id)) << "acknowledging a share that is gone succeeds";
}

TEST_F(IncomingShareStoreTest, TextOnlyShareHoldsOnlyItsManifest)
{
    auto share = Store::save({}, "just text");
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->files.empty());
    // The count of one and the name checked next prove together that nothing but the manifest was
    // written.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / share->id), fs::directory_iterator {}), 1);
    EXPECT_TRUE(fs::exists(root() / share->id / "share.json"));
}

TEST_F(IncomingShareStoreTest, RefusedSavesLeaveNothingBehind)
{
    sources.write("folder/inside", "x");
    // The link is made before its target: a.txt is written on the next line. By the time of the
    // saves it points to a regular file, so the refusal is for being a link and not for dangling.
    fs::create_symlink(sources.path() / "a.txt", sources.path() / "link.txt");
    auto a = file("a.txt", "a");
    auto b = file("b.txt", "b");
    struct Case {
        const char* what;
        std::vector<Url> urls;
        std::string text;
        const char* message;
    };
    // The same URL eleven times: the limit counts entries, not distinct files.
    std::vector<Url> eleven(11, a);
    std::vector<Url> fifteenthOf(3, a);
    // Where the bad entry comes second or third, good files stand before it, so a save that copies
    // as it goes would have something to clean up. In the case over the total, each file is within
    // its own limit; two of the largest size and one more byte are too much only together.
    const Case cases[] = {
        {"no files, no text", {}, "", Store::tooManyFiles},
        {"eleven files", eleven, "", Store::tooManyFiles},
        {"not a local file", {a, b, *Url::parse("https://h/x.txt")}, "", Store::fileUnavailable},
        {"a folder third", {a, b, Url::fileURL(sources.path() / "folder"), a, b}, "", Store::notAFile},
        {"a symbolic link third", {a, b, Url::fileURL(sources.path() / "link.txt"), a, b}, "", Store::notAFile},
        {"one byte over the file limit", {sized("big", Store::maxFile + 1)}, "", Store::tooLarge},
        {"over the total", {sized("t1", Store::maxFile), sized("t2", Store::maxFile), a}, "", Store::tooLarge},
        // A pseudo file says it is empty and then gives bytes: the copy is not what was measured.
        {"a file that changes while copied", {a, Url::fileURL("/proc/version")}, "", Store::fileChanged},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto share = Store::save(c.urls, c.text);
        ASSERT_FALSE(share);
        EXPECT_EQ(share.error(), Store::failure(c.message));
        // Checked after each case, since the cases share one root and a leftover would otherwise
        // be blamed on a later one.
        EXPECT_TRUE(rootEntries().empty());
    }
    // Kept out of the table because this error is not one of the store's own messages, so it
    // cannot be compared with Store::failure.
    auto missing = Store::save(std::vector<Url> {a, Url::fileURL(sources.path() / "missing")}, "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "POSIX") << "platform errors pass through";
    EXPECT_EQ(missing.error().description.find(sources.path().string()), std::string::npos)
        << "the text may reach the page: it names the file, not where it lives";
    EXPECT_NE(missing.error().description.find("missing"), std::string::npos);
    EXPECT_TRUE(rootEntries().empty());
}

TEST_F(IncomingShareStoreTest, AcceptsTheLimitsExactly)
{
    // Ten entries pass where the eleven of the refusal test do not.
    std::vector<Url> ten(10, file("a.txt", "a"));
    EXPECT_TRUE(Store::save(ten, ""));
    // The second size is what the first leaves of the total, so the sum is exactly maxTotal.
    std::vector<Url> total = {sized("f1", Store::maxFile), sized("f2", Store::maxTotal - Store::maxFile)};
    auto share = Store::save(total, "");
    ASSERT_TRUE(share) << share.error().description;
    EXPECT_EQ(share->files[0].size, Store::maxFile);
}

TEST_F(IncomingShareStoreTest, ReadChecksIndexAndOffsetAndChunks)
{
    // Two chunks of 524,288 bytes and one byte more, so the last read is as short as it can be
    // without being empty.
    std::string bytes(1'048'577, '\0');
    // As 7 is odd, the low byte of i * 7 runs through all 256 values, so zeros and bytes that are
    // not text pass through the encoding too.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    auto share = *Store::save(std::vector<Url> {file("data.bin", bytes)}, "");
    std::string collected;
    int calls = 0;
    // The next offset is the number of decoded bytes so far. The reads give 524,288 bytes, 524,288
    // and 1; the fourth, at offset 1,048,577, is empty and ends the loop before it is counted,
    // which leaves calls at 3.
    while (true) {
        auto chunk = Store::read(share.id, 0, collected.size());
        ASSERT_TRUE(chunk);
        if (chunk->empty())
            break;
        ++calls;
        auto decoded = *Base64::decode(*chunk);
        EXPECT_LE(decoded.size(), std::size_t(Store::readChunk));
        collected.append(decoded.begin(), decoded.end());
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(collected, bytes);
    // Base64 writes four characters for every three bytes or part of them: 524,288 bytes make
    // 174,763 groups, or 699,052 characters.
    EXPECT_EQ(Store::read(share.id, 0, 0)->size(), 699'052u);

    // A null id stands for the id of the share saved above, which is known only at run time.
    struct Case { const char* id; std::int64_t index, offset; const char* message; };
    // Offset 1,048,578 is one past the end and is refused, while the end itself, 1,048,577, is a
    // valid offset that reads as empty. The file's only index is 0, so 1 and -1 both miss.
    const Case cases[] = {
        {nullptr, 0, 1'048'578, Store::invalidSharedFile},
        {nullptr, 1, 0, Store::invalidSharedFile},
        {nullptr, -1, 0, Store::invalidSharedFile},
        {nullptr, 0, -1, Store::invalidSharedFile},
        {"", 0, 0, Store::invalidShare},
        {"not-a-uuid", 0, 0, Store::invalidShare},
        {"../../etc/passwd", 0, 0, Store::invalidShare},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "valid id");
        auto result = Store::read(c.id ? c.id : share.id, c.index, c.offset);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Store::failure(c.message));
    }
    EXPECT_EQ(Store::acknowledge("nope").error(), Store::failure(Store::invalidShare));
    EXPECT_EQ(Store::folder("").error(), Store::failure(Store::invalidShare));
}

TEST_F(IncomingShareStoreTest, ListExpiresSkipsAndOrders)
{
    auto first = *Store::save({}, "one");
    auto second = *Store::save({}, "two");
    auto expired = *Store::save({}, "old");
    // One second more than a day of 86,400 seconds, on the share's folder: its date decides the
    // expiry.
    age(root() / expired.id, 86'401);
    auto fresh = *Store::save({}, "kept");
    // Short of a day by more than the flushed saves below may take on a loaded machine.
    age(root() / fresh.id, 86'400 - 300);
    // Dated past the clock's range (year 2286): not expired, however the date is read.
    auto future = *Store::save({}, "later");
    // In nanoseconds this date is 10^19, more than a signed 64-bit count can hold (about 9.22 ×
    // 10^18).
    struct utimbuf later { 10'000'000'000, 10'000'000'000 };
    ASSERT_EQ(::utime((root() / future.id).c_str(), &later), 0);
    FileSystem::createDirectory(root() / ".0F8FAD5B-D9CB-469F-A165-70867728950E").value();
    // A plain file in the root is no share, yet an old one is swept away just as an old folder is.
    auto stray = root() / "stray.txt";
    FileSystem::writeAtomically(stray, "x").value();
    age(stray, 86'401);
    // Broken manifests: missing "text", a size given as a string.
    auto broken = root() / "11111111-1111-1111-1111-111111111111";
    // The folder has a well-formed id for its name and a fresh date, so only the manifest can keep
    // it out of the listing.
    FileSystem::createDirectory(broken).value();
    FileSystem::writeAtomically(broken / "share.json", R"({"id":"x","files":[]})").value();
    auto stringSize = root() / "22222222-2222-2222-2222-222222222222";
    FileSystem::createDirectory(stringSize).value();
    FileSystem::writeAtomically(stringSize / "share.json",
        R"({"id":"y","text":"","files":[{"name":"a","type":"t","size":"1"}]})").value();

    auto listed = Store::list();
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (auto& share : *listed)
        ids.push_back(share.id);
    std::vector<std::string> expected = {first.id, second.id, fresh.id, future.id};
    // The listing is ordered by id, not by date, so the expected ids are sorted before the
    // comparison.
    std::ranges::sort(expected);
    EXPECT_EQ(ids, expected);
    EXPECT_FALSE(fs::exists(root() / expired.id));
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(broken)) << "broken shares stay until they expire";
    EXPECT_TRUE(fs::exists(stringSize));
    // Reading refuses a broken share too, although its folder is still there.
    EXPECT_FALSE(Store::read("11111111-1111-1111-1111-111111111111", 0, 0));
}

TEST_F(IncomingShareStoreTest, ListReadsTheNewestSharesWithinItsBounds)
{
    // Used only to measure an encoded manifest. Ids in UUID form are equally long, so one sample
    // gives the size for all the shares of a group.
    const std::string sampleId = Uuid::random();
    // Returns a maker, because the id to put in a manifest is known only once its folder is made.
    // It captures by copy: textSize is gone by the time the maker runs.
    auto shareOf = [](std::size_t textSize) {
        return [=](const std::string& id) { return Store::encode(Share {id, std::string(textSize, 't'), {}}); };
    };
    auto damaged = [](std::size_t size) { return [=](const std::string&) { return std::string(size, 'x'); }; };
    // A manifest of exactly the largest size a reader takes.
    auto largest = [](const std::string& id) {
        // Everything but the text is measured first. The letter t needs no escaping in JSON, so
        // each one adds exactly one byte and the result is maxManifestSize bytes long.
        auto overhead = Store::encode(Share {id, "", {}}).size();
        return Store::encode(Share {id, std::string(Store::maxManifestSize - overhead, 't'), {}});
    };
    using Make = std::function<std::string(const std::string&)>;
    struct Group {
        int count;
        Make manifest;
    };
    // Shares saved a second apart, the first newest.
    struct Case {
        const char* what;
        std::vector<Group> newestFirst;
        std::size_t listed; // how many of the newest are listed
    };
    // The listing stops at the first manifest that does not fit; it does not skip on to smaller,
    // older ones. So with three small shares, then the largest manifest, then five small ones, 3
    // are listed and not 8.
    const Case cases[] = {
        {"150 small shares: the 100 newest", {{150, shareOf(10)}}, 100},
        {"300 manifests of a mebibyte: those that fit in the bytes",
            {{300, shareOf(1'048'576)}}, Store::listedBytes / shareOf(1'048'576)(sampleId).size()},
        {"the largest manifest comes alone", {{1, largest}, {5, shareOf(10)}}, 1},
        {"and comes next when the page has the newer ones", {{3, shareOf(10)}, {1, largest}, {5, shareOf(10)}}, 3},
        // What is read counts, whether or not it decodes: damaged manifests cannot make a listing read more.
        {"damaged manifests count", {{2, damaged(9 * 1'048'576)}, {3, shareOf(10)}}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty root. The folders are written directly, since a save
        // could give neither damaged manifests nor chosen dates.
        fs::remove_all(root());
        fs::create_directories(root());
        std::vector<std::string> newestFirst;
        // Dated from one moment, so a slow write (a sanitized build's) cannot reorder them.
        const auto start = ::time(nullptr);
        int age = 0;
        for (auto& group : c.newestFirst)
            for (int i = 0; i < group.count; ++i) {
                auto id = Uuid::random();
                fs::create_directory(root() / id);
                // The stream is a temporary, so the manifest is flushed and closed at the end of
                // this statement. Creating it changes the folder's date, which is why the folder
                // is dated only afterwards.
                std::ofstream(root() / id / "share.json", std::ios::binary) << group.manifest(id);
                // Raised before use, so the entry at index k of newestFirst is k + 1 seconds old.
                // Even the 300th is far from expiring.
                age += 1;
                struct utimbuf times { };
                times.actime = times.modtime = start - age;
                ASSERT_EQ(::utime((root() / id).c_str(), &times), 0);
                newestFirst.push_back(id);
            }
        auto listedIds = [] {
            std::vector<std::string> ids;
            auto listed = Store::list();
            for (auto& share : listed.value())
                ids.push_back(share.id);
            return ids;
        };
        std::vector<std::string> expected(newestFirst.begin(), newestFirst.begin() + std::ptrdiff_t(c.listed));
        std::ranges::sort(expected);
        // In a process of its own with a gigabyte of memory at most: a listing of everything would pass it.
        auto outcome = boundedCall([&] {
            auto ids = listedIds();
            // Only the verdict comes back from the child process, so the counts are printed there.
            if (ids != expected)
                std::cerr << ids.size() << " listed, " << expected.size() << " expected\n";
            return ids == expected;
        });
        EXPECT_EQ(outcome, BoundedOutcome::Right) << describe(outcome);
        // The rest follow once those are acknowledged.
        if (!expected.empty() && c.listed < newestFirst.size()) {
            // With nothing listed there is nothing to acknowledge, so the damaged case skips this
            // step. In the first case the 100 newest go, and newestFirst[100] has to appear; the
            // size check above keeps that index in range.
            for (auto& id : expected)
                ASSERT_TRUE(Store::acknowledge(id));
            auto ids = listedIds();
            ASSERT_FALSE(ids.empty());
            EXPECT_TRUE(std::ranges::find(ids, newestFirst[c.listed]) != ids.end()) << "the next newest";
        }
    }
}

TEST_F(IncomingShareStoreTest, ManifestDecodingRules)
{
    struct Case { const char* json; bool valid; };
    // Integers are signed 64-bit: -1 is taken, while 9223372036854775808, which is 2^63 and one
    // above the maximum, is not. As the last of repeated keys counts, an early value of the wrong
    // type must not end the decoding: "files" given as an object and then as an array is valid.
    const Case cases[] = {
        {R"({"files":[],"text":"","id":"a","extra":1})", true},
        {R"({"id":"a","text":"","files":[{"name":"n","type":"t","size":3,"more":true}]})", true},
        {R"({"id":"a","text":"","files":[{"name":"n","type":"t","size":3.5}]})", false},
        {R"({"id":"a","text":null,"files":[]})", false},
        {R"({"id":"a","text":"","files":{}})", false},
        {R"([])", false},
        {R"({"id":"a","text":"","files":[]} trailing)", false},
        {R"("a")", false},
        {"", false},
        // Of a key given twice, the last counts.
        {R"({"id":"a","id":5,"text":"","files":[]})", false},
        {R"({"id":5,"id":"a","text":"","files":[]})", true},
        {R"({"id":"a","text":"","files":[{"name":"n","name":1,"type":"t","size":3}]})", false},
        {R"({"id":"a","text":"","files":{},"files":[]})", true},
        // Further keys hold anything, the six keys' names included, at any depth.
        {R"({"id":"a","text":"","x":{"id":1,"files":[{"name":2}]},"files":[{"name":"n","type":"t","size":3,"y":[[{}]]}]})", true},
        {R"({"id":"a","text":"","files":[{"name":"n","type":"t","size":-1}]})", true},
        {R"({"id":"a","text":"","files":[{"name":"n","type":"t","size":9223372036854775808}]})", false},
        {R"({"id":"a","text":"","files":[{"name":"n","type":"t","size":3},5]})", false},
        {R"({"id":"a","text":"","files":[{"name":"n","type":"t"}]})", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Store::decode(c.json).has_value(), c.valid);
    }
    // The quote and the line break need escaping in JSON. The round trip shows that they survive
    // it, and the search below finds only a raw line break, not an escaped one.
    Share share {"ID", "t\"ext\n", {{"a b.txt", "text/plain", 12}}};
    EXPECT_EQ(Store::decode(Store::encode(share)), share);
    EXPECT_EQ(Store::encode(share).find('\n'), std::string::npos) << "written without indentation";
}

TEST_F(IncomingShareStoreTest, UnavailableContainerFailsEveryOperation)
{
    // A plain file where the data folder should be: no folder can be made below it.
    auto blocker = sources.write("not-a-folder", "x");
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    auto unavailable = Store::failure(Store::storageUnavailable);
    EXPECT_EQ(Store::root().error(), unavailable);
    EXPECT_EQ(Store::list().error(), unavailable);
    EXPECT_EQ(Store::save({}, "x").error(), unavailable);
    // The id is well formed, so the failure comes from the storage and not from the check of the
    // id.
    EXPECT_EQ(Store::acknowledge("0F8FAD5B-D9CB-469F-A165-70867728950E").error(), unavailable);
}

TEST_F(IncomingShareStoreTest, TheFoldersMadeForTheContainerAreTheUsersAlone)
{
    // Neither level exists yet, so the save has to make both of them as well as the container.
    auto data = sources.path() / "new" / "data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ASSERT_TRUE(Store::save({}, "x"));
    auto mode = [](const fs::path& path) {
        struct stat info { };
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // The mask keeps the set-id and sticky bits along with the permissions, so a match with
        // 0700 means those are clear too.
        return info.st_mode & 07777;
    };
    for (auto& made : {sources.path() / "new", data, data / "test.pelmir.shared"})
        EXPECT_EQ(mode(made), 0700u) << made;
    ::chmod(data.c_str(), 0755);
    // The test has just widened the folder to 0755, so a listing that tightened existing folders
    // would be noticed.
    ASSERT_TRUE(Store::list());
    EXPECT_EQ(mode(data), 0755u) << "a folder that exists is left as it is";
}

TEST_F(IncomingShareStoreTest, SaveKilledAtAnyMomentLeavesNothingHalfVisible)
{
    std::vector<Url> urls;
    std::vector<std::string> contents;
    for (int i = 0; i < 4; ++i) {
        // The sizes run from 200,000 to 800,000 bytes, each file filled with its own letter, so a
        // cut or swapped file differs in length or content.
        contents.push_back(std::string(200'000 * (i + 1), char('a' + i)));
        urls.push_back(file("f" + std::to_string(i), contents.back()));
    }
    // Kill moments spread over a few saves' time, measured here: under a sanitizer or on a busy
    // machine a save takes many times longer than on a quiet one.
    // The save is timed in a child too: children forked after a save here would all start from this
    // process's random state and repeat its identifiers.
    auto started = std::chrono::steady_clock::now();
    pid_t timing = ::fork();
    ASSERT_GE(timing, 0);
    // Leaves without running the exit handlers or flushing the output buffers copied from the test
    // process.
    if (timing == 0)
        ::_exit(Store::save(urls, "text") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(timing, &status, 0), timing);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed before any kill";
    auto saveMicroseconds = int(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started).count());
    auto timed = Store::list();
    ASSERT_TRUE(timed);
    // The timing child's one share is removed here, so the rounds start with nothing to list.
    ASSERT_EQ(timed->size(), 1u);
    ASSERT_TRUE(Store::acknowledge(timed->front().id));
    // For a save of 10,000 microseconds the delays run from 0 to 32,000, so kills fall before,
    // during and after the first commits.
    std::uniform_int_distribution<int> killAfter(0, 2'000 + 3 * saveMicroseconds);
    // The fixed seed repeats the same delays in each run; where in a save they strike still
    // depends on the machine.
    std::mt19937 random(42);
    int committed = 0;
    for (int round = 0; round < 150; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot fall through into the parent's
            // checks; the kill ends it.
            while (true)
                (void)Store::save(urls, "text");
        }
        ::usleep(killAfter(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for, so nothing writes to the root while it is examined.
        auto listed = Store::list();
        ASSERT_TRUE(listed);
        // The child saves over and over, so one round may find several shares, and each must be
        // whole.
        for (auto& share : *listed) {
            ASSERT_EQ(share.files.size(), 4u);
            for (std::size_t i = 0; i < 4; ++i) {
                ASSERT_EQ(share.files[i].size, std::int64_t(contents[i].size()));
                ASSERT_EQ(*FileSystem::readFile(root() / share.id / std::to_string(i)), contents[i]);
            }
            // Acknowledging the share keeps later rounds from counting it again and leaves only
            // staging folders for the check below.
            ASSERT_TRUE(Store::acknowledge(share.id));
            ++committed;
        }
        // Anything left is a staging folder, which no reader sees.
        for (auto& name : rootEntries())
            ASSERT_EQ(name.front(), '.') << name;
    }
    EXPECT_GT(committed, 0) << "the child never got as far as a commit";
}

} // namespace
