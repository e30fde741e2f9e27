/*
 * Exercises the bridge that answers a page's list, read and acknowledge messages about shares kept
 * on disk. A test puts shares into a private store folder, sends a message together with the frame
 * it claims to come from, runs the main loop until the answer arrives, and compares that answer
 * with fixed text or with what the store itself returns. Accepted calls do their work on a worker
 * and answer through the main loop, so reading an outcome right after sending shows an answer only
 * for refusals. The later tests replace or outrun that worker to pin down the order of calls, the
 * single running listing and the size bound of a list.
 */
#include "base/Uuid.h"
#include "main/IncomingSharesBridge.h"
#include "main/ScriptReplies.h"
#include "shared/IncomingShareStore.h"
#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Every message here goes out on this channel name, so a refusal comes from the frame or the body
// and not from the channel.
constexpr const char* channel = "pelmirIncomingShares";
// One text covers both a wrong frame and a body of the wrong shape, so the page can't tell from
// the answer which of them it was.
constexpr const char* untrusted = "Untrusted share request.";

// Each test gets a new fixture and with it an empty store and a bridge that has not decoded any
// manifest yet.
class IncomingSharesBridgeTest : public testing::Test {
protected:
    // Declared ahead of the bridge, so the data folder is set up before the bridge is constructed
    // and torn down after the bridge is destroyed.
    ScopedDataHome dataHome;
    TemporaryFolder sources;
    IncomingSharesBridge bridge;

    // The store's folder as seen on disk: one subfolder per share, named by its id, holding
    // share.json and the files under their index, "0", "1" and so on.
    fs::path root() const { return dataHome.path() / "test.pelmir.shared" / "IncomingShares"; }

    // Goes through the store's real save: the files are first written to a separate source folder
    // and handed over as file URLs. Without files it makes a share of text alone. A failed save
    // gives no share back, since value() needs a success.
    Share save(std::initializer_list<std::pair<const char*, std::string>> files, const char* text = "")
    {
        std::vector<Url> urls;
        for (auto& [name, bytes] : files)
            urls.push_back(Url::fileURL(sources.write(name, bytes).string()));
        return IncomingShareStore::save(urls, text).value();
    }

    // Sends from a frame that passes the origin check and waits for the answer, so any error in
    // the outcome is about the body or the store. Waiting runs the main loop, which can also
    // deliver answers to calls sent earlier.
    std::shared_ptr<ScriptOutcome> trusted(json body)
    {
        return answered(send(bridge, message(channel, std::move(body), mainFrame("https", "workspace.pelmir.test"))));
    }

    // A listing answers from another thread, through the main loop.
    static std::shared_ptr<ScriptOutcome> answered(std::shared_ptr<ScriptOutcome> outcome)
    {
        // This has to be EXPECT and not ASSERT, because ASSERT returns without a value and the
        // function returns one. After a missing answer the caller still gets the outcome, with
        // answers at 0.
        EXPECT_TRUE(runUntil([&] { return outcome->answers > 0; })) << "no answer";
        return outcome;
    }
};

TEST_F(IncomingSharesBridgeTest, OnlyTheMainFrameOfAnHttpsLinkHostOnTheDefaultPortIsServed)
{
    // The body is the same valid list call for every row, so the frame alone decides whether it is
    // served.
    struct Row { const char* name; FrameInfo frame; bool served; };
    const Row rows[] = {
        {"workspace host", mainFrame("https", "workspace.pelmir.test"), true},
        {"second link host", mainFrame("https", "www.pelmir.test"), true},
        {"explicit port 443", mainFrame("https", "workspace.pelmir.test", 443), true},
        {"sub-frame of the workspace", subFrame("https", "workspace.pelmir.test"), false},
        {"http page", mainFrame("http", "workspace.pelmir.test"), false},
        {"protocol in capitals", mainFrame("HTTPS", "workspace.pelmir.test"), false},
        {"port 8443", mainFrame("https", "workspace.pelmir.test", 8443), false},
        {"sign-in host is no link host", mainFrame("https", "login.pelmir.test"), false},
        {"API host is no link host", mainFrame("https", "api.pelmir.test"), false},
        {"outside host", mainFrame("https", "other.pelmir.test"), false},
        {"host in capitals", mainFrame("https", "Workspace.pelmir.test"), false},
        {"opaque origin", mainFrame("", ""), false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Waits for served and refused rows alike; a refusal already has its answer and passes
        // straight through.
        auto outcome = answered(send(bridge, message(channel, {{"method", "list"}}, row.frame)));
        EXPECT_EQ(outcome->answers, 1);
        if (row.served) {
            // The store is empty in this test, so being served shows as an empty array under
            // "shares" rather than as an error.
            EXPECT_EQ(outcome->value, (json {{"shares", json::array()}}));
        } else {
            EXPECT_EQ(outcome->error, untrusted);
            EXPECT_FALSE(outcome->value);
        }
    }
}

TEST_F(IncomingSharesBridgeTest, MalformedBodiesAreUntrustedAndUnknownMethodsAreUnknown)
{
    // The frame is valid in every row here, which leaves the body as the only cause of the error.
    struct Row { const char* name; json body; const char* error; };
    // The shape is judged before the name: the body must be an object whose "method" is a string,
    // and anything else is untrusted. Once it is a string, an unfamiliar name is merely unknown,
    // including the empty string and "List", since names are compared with their case.
    const Row rows[] = {
        {"string", "list", untrusted},
        {"array", json::array({"list"}), untrusted},
        {"null", nullptr, untrusted},
        {"object without method", {{"id", "x"}}, untrusted},
        {"method a number", {{"method", 5}}, untrusted},
        {"method null", {{"method", nullptr}}, untrusted},
        {"method in an array", {{"method", {"list"}}}, untrusted},
        {"capital L", {{"method", "List"}}, "Unknown share request."},
        {"other method", {{"method", "delete"}}, "Unknown share request."},
        {"empty method", {{"method", ""}}, "Unknown share request."},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto outcome = trusted(row.body);
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->error, row.error);
        EXPECT_FALSE(outcome->value);
    }
}

TEST_F(IncomingSharesBridgeTest, RefusedMessagesNeitherReadNorWriteTheStore)
{
    // A real share, so that an acknowledgement wrongly let through would have something to delete.
    auto share = save({{"a.txt", "abc"}});
    // An expired stray entry: any listing would remove it.
    auto stray = root() / "stray";
    fs::create_directories(stray);
    // The age is set after the folder exists, since creating it stamps it with the current time;
    // 48 hours back makes it old enough for a listing to clear away.
    fs::last_write_time(stray, fs::file_time_type::clock::now() - std::chrono::hours(48));
    // Four rows fail by their frame and the last by its missing method. The acknowledgements name
    // the existing share, so they would take effect if they reached the store.
    const std::pair<json, FrameInfo> refused[] = {
        {{{"method", "acknowledge"}, {"id", share.id}}, subFrame("https", "workspace.pelmir.test")},
        {{{"method", "list"}}, mainFrame("https", "workspace.pelmir.test", 8443)},
        {{{"method", "list"}}, mainFrame("http", "workspace.pelmir.test")},
        {{{"method", "acknowledge"}, {"id", share.id}}, mainFrame("https", "other.pelmir.test")},
        {{{"id", share.id}}, mainFrame("https", "workspace.pelmir.test")},
    };
    for (auto& [body, frame] : refused) {
        SCOPED_TRACE(body.dump());
        // Sent without waiting: a refusal must be in the outcome by the time send returns, without
        // a turn of the main loop.
        auto outcome = send(bridge, message(channel, body, frame));
        EXPECT_EQ(outcome->error, untrusted);
    }
    // The two entries guard different paths: the share would be gone if an acknowledgement had
    // run, the stray folder if a listing had.
    EXPECT_TRUE(fs::exists(root() / share.id));
    EXPECT_TRUE(fs::exists(stray));
}

TEST_F(IncomingSharesBridgeTest, ListGivesTheManifestsInTheStoresOrder)
{
    // Two files of different sizes and types with a text, then a share with a text and no files,
    // whose "files" must come out as an empty array and not be left out.
    auto first = save({{"notes.txt", "0123456789"}, {"photo.png", std::string(70000, 'p')}}, "Look at this");
    auto second = save({}, "just text");
    auto outcome = trusted({{"method", "list"}});
    ASSERT_TRUE(outcome->value) << outcome->error.value_or("");
    auto expected = json::array();
    // The store orders by id and not by time of saving. Ids differ from run to run, so the
    // expected order is worked out here; pointers avoid copying the shares.
    for (auto* share : first.id < second.id ? std::array {&first, &second} : std::array {&second, &first}) {
        auto files = json::array();
        for (auto& file : share->files)
            files.push_back({{"name", file.name}, {"type", file.type}, {"size", file.size}});
        expected.push_back({{"id", share->id}, {"text", share->text}, {"files", files}});
    }
    EXPECT_EQ(*outcome->value, (json {{"shares", expected}}));
    // A literal check beside the comparison above, which takes its sizes from the saved share:
    // photo.png is the second file, index 1, and was written with 70000 bytes.
    EXPECT_EQ((*outcome->value)["shares"][first.id < second.id ? 0 : 1]["files"][1]["size"], 70000);
}

TEST_F(IncomingSharesBridgeTest, ReadTakesItsArgumentsWithTheirDefaults)
{
    // The first file fits into one read; the second is three bytes longer than a chunk, so it
    // needs exactly two.
    auto share = save({{"ten.txt", "0123456789"}, {"big.bin", std::string(524'288 + 3, 'z')}});
    const std::string id = share.id;
    // A row has either data or an error. Data is optional because the empty string is a valid
    // success: reading at offset 10 of a 10-byte file gives no bytes and no error.
    struct Row { const char* name; json body; std::optional<const char*> data; std::optional<const char*> error; };
    // Numbers count by value, not by JSON type: 4.0 serves as 4 and gives "456789", while 1.5,
    // "0", -1 and 1e300 are refused. An id problem has its own text; a missing or unusable index
    // or offset shares the other one. The id with "../" in front must fail as malformed before it
    // can serve as a path.
    const Row rows[] = {
        {"whole small file", {{"id", id}, {"index", 0}, {"offset", 0}}, "MDEyMzQ1Njc4OQ==", {}},
        {"from an offset", {{"id", id}, {"index", 0}, {"offset", 4}}, "NDU2Nzg5", {}},
        {"offset equal to the size", {{"id", id}, {"index", 0}, {"offset", 10}}, "", {}},
        {"whole numbers as doubles", {{"id", id}, {"index", 0.0}, {"offset", 4.0}}, "NDU2Nzg5", {}},
        {"offset past the size", {{"id", id}, {"index", 0}, {"offset", 11}}, {}, "Invalid shared file."},
        {"no id", {{"index", 0}, {"offset", 0}}, {}, "Invalid share."},
        {"id a number", {{"id", 7}, {"index", 0}, {"offset", 0}}, {}, "Invalid share."},
        {"malformed id", {{"id", "../" + id}, {"index", 0}, {"offset", 0}}, {}, "Invalid share."},
        {"no index", {{"id", id}, {"offset", 0}}, {}, "Invalid shared file."},
        {"no offset", {{"id", id}, {"index", 0}}, {}, "Invalid shared file."},
        {"fractional index", {{"id", id}, {"index", 1.5}, {"offset", 0}}, {}, "Invalid shared file."},
        {"index as text", {{"id", id}, {"index", "0"}, {"offset", 0}}, {}, "Invalid shared file."},
        {"index past the files", {{"id", id}, {"index", 2}, {"offset", 0}}, {}, "Invalid shared file."},
        {"negative offset", {{"id", id}, {"index", 0}, {"offset", -1}}, {}, "Invalid shared file."},
        {"huge offset", {{"id", id}, {"index", 0}, {"offset", 1e300}}, {}, "Invalid shared file."},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows are const and leave the method out, so it is added to a copy.
        auto body = row.body;
        body["method"] = "read";
        auto outcome = trusted(body);
        EXPECT_EQ(outcome->answers, 1);
        if (row.data) {
            EXPECT_EQ(outcome->value, (json {{"data", *row.data}}));
        } else {
            EXPECT_EQ(outcome->error, *row.error);
            EXPECT_FALSE(outcome->value);
        }
    }
    // A full chunk is 524,288 bytes, the rest comes with the next read.
    auto chunk = trusted({{"method", "read"}, {"id", id}, {"index", 1}, {"offset", 0}});
    ASSERT_TRUE(chunk->value);
    // Base64 turns every 3 bytes into 4 characters and pads the last group: 524,288 bytes are
    // 174,762 full groups and 2 bytes over, so 174,763 groups of 4 make 699,052 characters.
    EXPECT_EQ((*chunk->value)["data"].get<std::string>().size(), 699'052u);
    auto rest = trusted({{"method", "read"}, {"id", id}, {"index", 1}, {"offset", 524'288}});
    // The three bytes "zzz" left after the first chunk make one full group, hence four characters
    // without padding.
    EXPECT_EQ(rest->value, (json {{"data", "enp6"}}));
}

TEST_F(IncomingSharesBridgeTest, AcknowledgeDeletesTheShareAndAcceptsOneThatIsGone)
{
    auto share = save({{"a.txt", "abc"}});
    // Has the form of an id but was not saved by the test, so it separates an unknown share, which
    // is accepted, from a malformed id, which is not.
    auto missing = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    struct Row { const char* name; json id; std::optional<const char*> error; };
    // The order matters: the second row repeats the first to show that acknowledging a deleted
    // share succeeds again, so a page may repeat a call whose answer it lost. A null id stands for
    // a body without the key.
    const Row rows[] = {
        {"existing share", share.id, {}},
        {"the same again", share.id, {}},
        {"well-formed but unknown", missing, {}},
        {"no id", nullptr, "Invalid share."},
        {"malformed id", "share", "Invalid share."},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        json body {{"method", "acknowledge"}};
        if (!row.id.is_null())
            body["id"] = row.id;
        auto outcome = trusted(body);
        EXPECT_EQ(outcome->answers, 1);
        if (row.error)
            EXPECT_EQ(outcome->error, *row.error);
        else
            EXPECT_EQ(outcome->value, json::object());
    }
    // The answers alone would look the same if nothing had been deleted, so the disk and a new
    // listing are checked as well.
    EXPECT_FALSE(fs::exists(root() / share.id));
    EXPECT_EQ(trusted({{"method", "list"}})->value, (json {{"shares", json::array()}}));
}

// The bridge keeps the manifest it decoded for the next chunk. Whatever changed on disk since the page's last
// read (by another program, another window, the store itself), the next read answers what a fresh read of the
// store answers: the keeping never outlives the bytes it was decoded from.
TEST_F(IncomingSharesBridgeTest, AReadAfterTheShareChangedAnswersAsAFreshRead)
{
    // Longer than one chunk, so a second read at 524,288 is the natural next step of the page and
    // has 75,712 bytes left to fetch.
    const std::string bytes(600'000, 'a');
    struct Row {
        const char* name;
        // Alters the store behind the bridge's back, between its first read and its second. It
        // gets the share as saved and the folder that holds it.
        std::function<void(const Share&, const fs::path& folder)> change;
        std::int64_t index, offset;
    };
    auto manifest = [](const Share& share) { return IncomingShareStore::encode(share); };
    // Each row would give a different answer, or at least a different path to it, if the bridge
    // trusted what it had kept. The shorter manifest ends 2 bytes after the offset read, the added
    // file exists only in the new manifest, and the link keeps the same text while the kind of
    // file changes.
    const Row rows[] = {
        {"nothing changed", [](auto&, auto&) { }, 0, 524'288},
        {"the manifest says the file is shorter", [&](const Share& share, const fs::path& folder) {
             auto shorter = share;
             shorter.files[0].size = 524'290;
             std::ofstream(folder / "share.json", std::ios::trunc) << manifest(shorter);
         }, 0, 524'288},
        {"the manifest says there is a second file", [&](const Share& share, const fs::path& folder) {
             auto more = share;
             more.files.push_back({"b.txt", "text/plain", 3});
             std::ofstream(folder / "1", std::ios::trunc) << "xyz";
             std::ofstream(folder / "share.json", std::ios::trunc) << manifest(more);
         }, 1, 0},
        {"the manifest speaks for another share", [&](const Share& share, const fs::path& folder) {
             auto other = share;
             other.id = "0A1B2C3D-0000-4000-8000-00000000ABCD";
             std::ofstream(folder / "share.json", std::ios::trunc) << manifest(other);
         }, 0, 524'288},
        {"the manifest is a link to the same text", [&](const Share& share, const fs::path& folder) {
             // Two levels above the share's folder, so the link's target lies outside the folder
             // of shares.
             auto elsewhere = folder.parent_path().parent_path() / "elsewhere.json";
             std::ofstream(elsewhere) << manifest(share);
             fs::remove(folder / "share.json");
             fs::create_symlink(elsewhere, folder / "share.json");
         }, 0, 524'288},
        {"the share's folder is gone", [](auto&, const fs::path& folder) { fs::remove_all(folder); }, 0, 524'288},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto share = save({{"a.txt", bytes}});
        // Makes the bridge decode the manifest and keep it; without this read the next one would
        // be fresh anyway and the row would prove nothing.
        auto first = trusted({{"method", "read"}, {"id", share.id}, {"index", 0}, {"offset", 0}});
        ASSERT_TRUE(first->value);
        row.change(share, root() / share.id);
        // The expectation is taken from the store after the change, so the row states no fixed
        // result: success or failure, the bridge has to agree.
        auto expected = IncomingShareStore::read(share.id, row.index, row.offset);
        auto read = trusted({{"method", "read"}, {"id", share.id}, {"index", row.index}, {"offset", row.offset}});
        if (expected)
            EXPECT_EQ(read->value, (json {{"data", *expected}}));
        else
            EXPECT_EQ(read->error, expected.error().description);
        // Clears the store so that no row's altered share is seen by the next.
        fs::remove_all(root());
    }
}

TEST_F(IncomingSharesBridgeTest, StoreFailuresReachThePageAsTheirDescription)
{
    auto share = save({{"a.txt", "abc"}});
    // An undecodable manifest: left out of the list, and reading it fails with the decoding error.
    std::ofstream(root() / share.id / "share.json", std::ios::trunc) << R"({"id": 1})";
    // One broken manifest must not fail the whole list: the share is skipped and the answer is
    // still a success.
    EXPECT_EQ(trusted({{"method", "list"}})->value, (json {{"shares", json::array()}}));
    auto expected = IncomingShareStore::read(share.id, 0, 0);
    // Makes sure the store really fails here, since error() may be used on a failure only.
    ASSERT_FALSE(expected);
    auto read = trusted({{"method", "read"}, {"id", share.id}, {"index", 0}, {"offset", 0}});
    EXPECT_EQ(read->error, expected.error().description);

    // No shared container at all.
    std::optional<std::string> home;
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // variable is set again.
    if (auto* value = std::getenv("HOME"))
        home = value;
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "", 1);
    // With a relative data folder and an empty home there is no absolute path to build the store's
    // folder from. Both calls wait for their answers, so their work is done before the home folder
    // is put back.
    auto list = trusted({{"method", "list"}});
    auto acknowledge = trusted({{"method", "acknowledge"}, {"id", share.id}});
    // Restored before the checks, and removed again if it was not set at first, so that later
    // tests find the environment as it was.
    if (home)
        ::setenv("HOME", home->c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_EQ(list->error, "Shared storage is unavailable. Install the signed Pelmir app.");
    EXPECT_EQ(acknowledge->error, "Shared storage is unavailable. Install the signed Pelmir app.");
}

// A worker that runs each piece of work when the test says, on a thread of its own as the real one does.
class HeldWorker {
public:
    // The returned function refers to this object, so the HeldWorker must outlive the bridge that
    // uses it. It only queues the work, which makes the bridge see a worker that has not started
    // yet.
    IncomingSharesBridge::Worker worker()
    {
        return [this](MoveOnlyFunction<void()> listing) { m_listings.push_back(std::move(listing)); };
    }
    std::size_t held() const { return m_listings.size(); }
    void runNext() { run(0); }
    // Takes the piece out of the queue before running it, so the ones behind it move up by one.
    // The join means the work is finished on return, but its answer still waits for the main loop.
    void run(std::size_t index)
    {
        auto listing = std::move(m_listings.at(index));
        m_listings.erase(m_listings.begin() + std::ptrdiff_t(index));
        std::thread(std::move(listing)).join();
    }

private:
    // Holds reads and acknowledgements as well as listings, in the order the bridge handed them
    // over.
    std::deque<MoveOnlyFunction<void()>> m_listings;
};

// Gives an empty result for an error too, so a test expecting no ids can't tell the two apart by
// this alone. A success must have "shares", as looking up a missing key in const JSON is not
// allowed.
std::vector<std::string> listedIds(const ScriptOutcome& outcome)
{
    std::vector<std::string> ids;
    if (outcome.value)
        for (auto& share : (*outcome.value)["shares"])
            ids.push_back(share["id"]);
    return ids;
}

TEST_F(IncomingSharesBridgeTest, AListingRunsOnAWorkerWhileTheOtherCallsAreAnswered)
{
    // Declared before the bridge, so it is destroyed after it.
    HeldWorker held;
    // Optional so that the test can destroy the bridge while calls are still open.
    std::optional<IncomingSharesBridge> worked(std::in_place, WorkspaceOrigins::Lineage {}, held.worker());
    auto sendTrusted = [&](json body) {
        return send(*worked, message(channel, std::move(body), mainFrame("https", "workspace.pelmir.test")));
    };
    auto first = save({{"a.txt", "abc"}});
    auto listing = sendTrusted({{"method", "list"}});
    // The listing is now held at index 0 and stays there until runNext, while the page's other
    // calls pass through index 1.
    EXPECT_EQ(listing->answers, 0);
    EXPECT_EQ(held.held(), 1u);
    // Meanwhile the page reads and acknowledges, each on the worker in turn, answered through the main loop.
    auto read = sendTrusted({{"method", "read"}, {"id", first.id}, {"index", 0}, {"offset", 0}});
    // Names an unknown share on purpose: it succeeds without deleting the first one, which the
    // later listings must still show.
    auto acknowledged = sendTrusted({{"method", "acknowledge"}, {"id", "0A1B2C3D-0000-4000-8000-00000000ABCD"}});
    // The read is held at index 1; the acknowledgement waits inside the bridge and reaches the
    // worker after the read is answered.
    ASSERT_EQ(held.held(), 2u) << "one call of the page's at a time, beside the listing";
    held.run(1);
    EXPECT_EQ(read->answers, 0) << "answered on the main thread only";
    drainMainThread();
    EXPECT_EQ(read->value, (json {{"data", "YWJj"}}));
    // Still two: the answered read has left and the acknowledgement has taken its place.
    ASSERT_EQ(held.held(), 2u);
    held.run(1);
    drainMainThread();
    EXPECT_EQ(acknowledged->value, json::object());
    // Calls while a listing runs wait for the next one, which starts from the disk as it is after them.
    auto second = sendTrusted({{"method", "list"}});
    auto third = sendTrusted({{"method", "list"}});
    EXPECT_EQ(held.held(), 1u) << "one listing at a time";
    // Saved after both waiting list calls were sent, yet both must show it, because their listing
    // has not begun.
    auto later = save({}, "saved after the second call");

    held.runNext();
    EXPECT_EQ(listing->answers, 0) << "answered on the main thread only";
    drainMainThread();
    EXPECT_EQ(listing->answers, 1);
    EXPECT_EQ(second->answers, 0);
    // The two waiting calls share one listing, so a single piece of work is held and not two.
    ASSERT_EQ(held.held(), 1u);
    // A window that closes meanwhile still has its calls answered.
    worked.reset();
    held.runNext();
    drainMainThread();
    // Sorted by id, as the store lists them.
    auto both = first.id < later.id ? std::vector {first.id, later.id} : std::vector {later.id, first.id};
    for (auto* outcome : {second.get(), third.get()}) {
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(listedIds(*outcome), both);
    }
    // Both calls were answered by that one run, with no further listing started for the second of
    // them.
    EXPECT_EQ(held.held(), 0u);
}

// The page sends its calls without waiting for the answers: they are answered in the order sent, each as if the
// ones before it had been answered first (a read after an acknowledgement finds the share gone, and so does a
// list right after it), and the main thread never does their disk work.
TEST_F(IncomingSharesBridgeTest, CallsSentAtOnceAreAnsweredInOrderAsIfOneByOne)
{
    // Three full chunks and 5 bytes, so the loop below sends four reads, at 0, 524,288, 1,048,576
    // and 1,572,864.
    const std::string bytes(3 * 524'288 + 5, 'r');
    // Makes the manifest behind every read several megabytes, so decoding it is noticeable work.
    const std::string longText(4'000'000, 't');
    auto share = save({{"a.bin", bytes}}, longText.c_str());
    auto kept = save({}, "kept");
    auto sendTrusted = [&](json body) {
        return send(bridge, message(channel, std::move(body), mainFrame("https", "workspace.pelmir.test")));
    };
    std::vector<int> order;
    // The flag keeps an outcome from being recorded again each time the wait looks at it.
    struct Sent { std::shared_ptr<ScriptOutcome> outcome; bool seen = false; };
    std::vector<Sent> sent;
    auto read = [&](std::int64_t offset) {
        return json {{"method", "read"}, {"id", share.id}, {"index", 0}, {"offset", offset}};
    };
    for (std::int64_t offset = 0; offset < std::int64_t(bytes.size()); offset += 524'288)
        sent.push_back(Sent {sendTrusted(read(offset))});
    // From here the positions are fixed: 0 to 3 are the reads, 4 the acknowledgement, 5 the list
    // and 6 a read of the share that is by then deleted.
    sent.push_back(Sent {sendTrusted({{"method", "acknowledge"}, {"id", share.id}})});
    sent.push_back(Sent {sendTrusted({{"method", "list"}})});
    sent.push_back(Sent {sendTrusted(read(0))});
    // The main loop has not run since the first call, so an answer here could only come from work
    // done inside send.
    EXPECT_EQ(sent[0].outcome->answers, 0) << "a read was done on the main thread";
    ASSERT_TRUE(runUntil([&] {
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (!sent[i].seen && sent[i].outcome->answers) {
                sent[i].seen = true;
                order.push_back(int(i));
            }
        return order.size() == sent.size();
    }));
    // The list is answered when its listing ends, which may come after the read sent after it.
    std::vector<int> expected {0, 1, 2, 3, 4};
    // Checks the first five alone, since the list and the last read may finish in either order.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 5), expected);
    for (std::int64_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The substring stops at the end of the data, so the fourth chunk is the 5 bytes left
        // over.
        auto chunk = bytes.substr(std::size_t(i * 524'288), 524'288);
        EXPECT_EQ(sent[std::size_t(i)].outcome->value, (json {{"data", Base64::encode(chunk)}}));
    }
    EXPECT_EQ(sent[4].outcome->value, json::object());
    EXPECT_EQ(listedIds(*sent[5].outcome), std::vector<std::string> {kept.id}) << "the list saw the share acknowledged before it";
    // Asks the store for the same missing share, so the error text is compared without being
    // spelled out here.
    auto gone = IncomingShareStore::read(share.id, 0, 0);
    ASSERT_FALSE(gone);
    EXPECT_EQ(sent[6].outcome->error, gone.error().description);
    for (auto& s : sent)
        EXPECT_EQ(s.outcome->answers, 1);
    // The acknowledged share's bytes are gone too, and nothing of it is left under another name.
    std::vector<std::string> entries;
    for (auto& entry : fs::directory_iterator(root()))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string> {kept.id});
}

// What a container filled to exhaust the app holds: hundreds of shares whose manifests are megabytes of text.
TEST_F(IncomingSharesBridgeTest, HundredsOfLargeManifestsAreListedWithinTheBoundAndNothingWaitsOnThem)
{
    // With a mebibyte of text each, the manifests come to more than 200 MiB together.
    constexpr int count = 200;
    const std::string text(1'048'576, 'x');
    fs::create_directories(root());
    std::vector<std::string> newestFirst;
    std::size_t manifestSize = 0;
    auto now = ::time(nullptr);
    for (int i = 0; i < count; ++i) {
        auto id = Uuid::random();
        auto manifest = IncomingShareStore::encode(Share {id, text, {{"a.txt", "text/plain", 3}}});
        // The manifests differ only in their ids, which are of equal length, so the last size
        // holds for all of them.
        manifestSize = manifest.size();
        fs::create_directory(root() / id);
        std::ofstream(root() / id / "share.json", std::ios::binary) << manifest;
        std::ofstream(root() / id / "0", std::ios::binary) << "abc";
        // Saved a second apart, the last one newest.
        struct timespec times[2] {{now - count + i, 0}, {now - count + i, 0}};
        // Set after the files are written, because creating a file in a folder renews the folder's
        // time. The first share gets a time 200 seconds back, the last one second back.
        ASSERT_EQ(::utimensat(AT_FDCWD, (root() / id).c_str(), times, 0), 0);
        newestFirst.insert(newestFirst.begin(), id);
    }
    // Whole manifests only, as the division rounds down: a bound of ten and a half manifests would
    // list ten.
    auto fitting = IncomingShareStore::listedBytes / manifestSize;
    std::vector<std::string> expected(newestFirst.begin(), newestFirst.begin() + std::ptrdiff_t(fitting));
    // The bound picks by age, but the answer is ordered by id, so the chosen ones are sorted
    // again.
    std::ranges::sort(expected);

    // Taken before and after to show how far the process's peak memory rose; on Linux the figure
    // is in kilobytes, hence the division by 1024 below.
    struct rusage before { }, after { };
    ::getrusage(RUSAGE_SELF, &before);
    auto started = std::chrono::steady_clock::now();
    // Sent without waiting, so that the read below goes out while the listing is under way.
    auto listing = send(bridge, message(channel, {{"method", "list"}}, mainFrame("https", "workspace.pelmir.test")));
    // Its answer can only come through the main loop, which has not run yet: the listing holds nothing here.
    EXPECT_EQ(listing->answers, 0) << "the listing ran on the main thread";
    // Reads the oldest share, which is outside the list's bound: the bound limits what is listed,
    // not what can be read. Waiting for it runs the main loop, so the listing's answer may arrive
    // in the meantime.
    auto read = trusted({{"method", "read"}, {"id", newestFirst.back()}, {"index", 0}, {"offset", 0}});
    EXPECT_EQ(read->value, (json {{"data", "YWJj"}}));
    auto readAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(answered(listing)->value) << listing->error.value_or("");
    auto listedAt = std::chrono::steady_clock::now();
    ::getrusage(RUSAGE_SELF, &after);
    auto shares = (*listing->value)["shares"];
    // Two things at once: which shares were chosen, by age, and how they are ordered, by id.
    EXPECT_EQ(listedIds(*listing), expected) << "the newest within the bound, in the store's order";
    EXPECT_EQ(shares[0]["text"], text);
    auto milliseconds = [&](auto until) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(until - started).count();
    };
    // The times and the memory are printed for the reader and not checked, so a slow machine
    // doesn't fail the test.
    std::cout << count << " manifests of " << manifestSize << " bytes: " << shares.size() << " listed in "
              << milliseconds(listedAt) << " ms; a read sent meanwhile answered after " << milliseconds(readAt)
              << " ms; memory high-water up " << (after.ru_maxrss - before.ru_maxrss) / 1024 << " MB\n";

    // Acknowledged, they make room for the next newest.
    for (auto& id : expected)
        EXPECT_EQ(trusted({{"method", "acknowledge"}, {"id", id}})->value, json::object());
    // The second group by age, from position fitting up to twice that. It needs at least twice as
    // many shares as fit, or the range would run past the end of the vector.
    std::vector<std::string> next(newestFirst.begin() + std::ptrdiff_t(fitting),
        newestFirst.begin() + std::ptrdiff_t(2 * fitting));
    std::ranges::sort(next);
    // Were deleted shares still counted against the bound, fewer than these would be listed.
    EXPECT_EQ(listedIds(*trusted({{"method", "list"}})), next);
}

} // namespace
