/*
 * Sends script messages to IncomingSharesBridge and checks the recorded outcome: which frames are
 * served, how bodies are validated, and how list, read and acknowledge map onto
 * IncomingShareStore. The store is real and lies under the fixture's data home, so a test saves a
 * share through the store, asks the bridge about it, and then looks at the answer or at the
 * folders on disk. Requests that should pass the origin check go through trusted(), which leaves
 * the body as the one thing that varies. The last test changes process environment variables and
 * therefore has to put HOME back before it checks results.
 */
#include "main/IncomingSharesBridge.h"
#include "main/ScriptReplies.h"
#include "shared/IncomingShareStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The channel name is part of each message sent here, and the refusal text is shared because wrong
// frames and malformed bodies get the same answer.
constexpr const char* channel = "pelmirIncomingShares";
constexpr const char* untrusted = "Untrusted share request.";

class IncomingSharesBridgeTest : public testing::Test {
protected:
    ScopedDataHome dataHome;
    TemporaryFolder sources;
    IncomingSharesBridge bridge;

    // Gives tests the store's folder for direct checks on disk, so that a deletion is not proved
    // by the bridge's own answer alone.
    fs::path root() const { return dataHome.path() / "test.pelmir.shared" / "IncomingShares"; }

    // Writes the named files to a separate source folder and has the store save them in the order
    // given, so a file's position here is its index in read requests. An empty list with a text is
    // a valid share too.
    Share save(std::initializer_list<std::pair<const char*, std::string>> files, const char* text = "")
    {
        std::vector<Url> urls;
        for (auto& [name, bytes] : files)
            urls.push_back(Url::fileURL(sources.write(name, bytes).string()));
        return IncomingShareStore::save(urls, text).value();
    }

    // Uses a main frame that passes the origin check, so an error in the outcome comes from the
    // body or from the store.
    std::shared_ptr<ScriptOutcome> trusted(json body)
    {
        return send(bridge, message(channel, std::move(body), mainFrame("https", "workspace.pelmir.test")));
    }
};

TEST_F(IncomingSharesBridgeTest, OnlyTheMainFrameOfAnHttpsLinkHostOnTheDefaultPortIsServed)
{
    struct Row { const char* name; FrameInfo frame; bool served; };
    // The refused rows mostly spoil one property of a frame that would otherwise pass. Port 443
    // written out counts as the default port, while scheme and host are compared with their letter
    // case.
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
        auto outcome = send(bridge, message(channel, {{"method", "list"}}, row.frame));
        EXPECT_EQ(outcome->answers, 1);
        if (row.served) {
            // An empty array, not an error, is the answer for a store with nothing in it, and it
            // shows that the request got past the origin check.
            EXPECT_EQ(outcome->value, (json {{"shares", json::array()}}));
        } else {
            EXPECT_EQ(outcome->error, untrusted);
            EXPECT_FALSE(outcome->value);
        }
    }
}

TEST_F(IncomingSharesBridgeTest, MalformedBodiesAreUntrustedAndUnknownMethodsAreUnknown)
{
    struct Row { const char* name; json body; const char* error; };
    // The split is whether the body is an object with a text under "method". An empty text or
    // "List" meets that and fails later as an unknown method, whereas 5, null or ["list"] never
    // gets as far as the method names.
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
    auto share = save({{"a.txt", "abc"}});
    // An expired stray entry: any listing would remove it.
    auto stray = root() / "stray";
    fs::create_directories(stray);
    // The time is set after the folder is created, since creation would stamp it with the present.
    fs::last_write_time(stray, fs::file_time_type::clock::now() - std::chrono::hours(48));
    // The acknowledge entries carry the id of a real share and the list entries would sweep the
    // stray folder, so a request that was carried out before being refused would leave a trace on
    // disk.
    const std::pair<json, FrameInfo> refused[] = {
        {{{"method", "acknowledge"}, {"id", share.id}}, subFrame("https", "workspace.pelmir.test")},
        {{{"method", "list"}}, mainFrame("https", "workspace.pelmir.test", 8443)},
        {{{"method", "list"}}, mainFrame("http", "workspace.pelmir.test")},
        {{{"method", "acknowledge"}, {"id", share.id}}, mainFrame("https", "other.pelmir.test")},
        {{{"id", share.id}}, mainFrame("https", "workspace.pelmir.test")},
    };
    for (auto& [body, frame] : refused) {
        SCOPED_TRACE(body.dump());
        auto outcome = send(bridge, message(channel, body, frame));
        EXPECT_EQ(outcome->error, untrusted);
    }
    // The surviving share rules out an acknowledge, and the surviving stray rules out a listing.
    EXPECT_TRUE(fs::exists(root() / share.id));
    EXPECT_TRUE(fs::exists(stray));
}

TEST_F(IncomingSharesBridgeTest, ListGivesTheManifestsInTheStoresOrder)
{
    // The second file's 70,000 bytes are checked again at the end as a plain number, independent
    // of the size the store reported when saving.
    auto first = save({{"notes.txt", "0123456789"}, {"photo.png", std::string(70000, 'p')}}, "Look at this");
    auto second = save({}, "just text");
    auto outcome = trusted({{"method", "list"}});
    ASSERT_TRUE(outcome->value) << outcome->error.value_or("");
    auto expected = json::array();
    // Shares are listed by ascending id, not by time of saving, so the expected order is worked
    // out from the two ids.
    for (auto* share : first.id < second.id ? std::array {&first, &second} : std::array {&second, &first}) {
        auto files = json::array();
        for (auto& file : share->files)
            files.push_back({{"name", file.name}, {"type", file.type}, {"size", file.size}});
        expected.push_back({{"id", share->id}, {"text", share->text}, {"files", files}});
    }
    EXPECT_EQ(*outcome->value, (json {{"shares", expected}}));
    EXPECT_EQ((*outcome->value)["shares"][first.id < second.id ? 0 : 1]["files"][1]["size"], 70000);
}

TEST_F(IncomingSharesBridgeTest, ReadTakesItsArgumentsWithTheirDefaults)
{
    // The second file is one full chunk plus three bytes, so reading it to the end takes exactly
    // two requests.
    auto share = save({{"ten.txt", "0123456789"}, {"big.bin", std::string(524'288 + 3, 'z')}});
    const std::string id = share.id;
    // A row sets either data or error. An empty data text still counts as set, which keeps a
    // successful read at the end of the file apart from a failure.
    struct Row { const char* name; json body; std::optional<const char*> data; std::optional<const char*> error; };
    // Offset 4 of "0123456789" leaves "456789", six bytes and so eight base64 characters without
    // padding. Offset 10 is the end and gives empty data, while 11 is an error. Index 1.5 would
    // name an existing file if it were cut to 1, so that row proves fractions are refused and not
    // rounded.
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
        // The rows are constant and leave out the method, which is added to a copy.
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
    // Base64 turns each started group of three bytes into four characters: 524,288 bytes make
    // 174,763 groups, hence 699,052 characters.
    EXPECT_EQ((*chunk->value)["data"].get<std::string>().size(), 699'052u);
    auto rest = trusted({{"method", "read"}, {"id", id}, {"index", 1}, {"offset", 524'288}});
    // The three bytes left over are "zzz", which encode to the four characters "enp6".
    EXPECT_EQ(rest->value, (json {{"data", "enp6"}}));
}

TEST_F(IncomingSharesBridgeTest, AcknowledgeDeletesTheShareAndAcceptsOneThatIsGone)
{
    auto share = save({{"a.txt", "abc"}});
    auto missing = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    struct Row { const char* name; json id; std::optional<const char*> error; };
    // The order matters: the first row deletes the share, so the second meets an id that is
    // already gone. Repeating an acknowledgement therefore succeeds, and only a missing or
    // malformed id is an error.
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
        // A null id in the table means that the key is left out of the body altogether.
        if (!row.id.is_null())
            body["id"] = row.id;
        auto outcome = trusted(body);
        EXPECT_EQ(outcome->answers, 1);
        if (row.error)
            EXPECT_EQ(outcome->error, *row.error);
        else
            EXPECT_EQ(outcome->value, json::object());
    }
    EXPECT_FALSE(fs::exists(root() / share.id));
    EXPECT_EQ(trusted({{"method", "list"}})->value, (json {{"shares", json::array()}}));
}

TEST_F(IncomingSharesBridgeTest, StoreFailuresReachThePageAsTheirDescription)
{
    auto share = save({{"a.txt", "abc"}});
    // An undecodable manifest: left out of the list, and reading it fails with the decoding error.
    std::ofstream(root() / share.id / "share.json", std::ios::trunc) << R"({"id": 1})";
    EXPECT_EQ(trusted({{"method", "list"}})->value, (json {{"shares", json::array()}}));
    // The expected text is taken from the store itself, so the test checks that the bridge passes
    // it on unchanged without fixing the decoder's wording.
    auto expected = IncomingShareStore::read(share.id, 0, 0);
    ASSERT_FALSE(expected);
    auto read = trusted({{"method", "read"}, {"id", share.id}, {"index", 0}, {"offset", 0}});
    EXPECT_EQ(read->error, expected.error().description);

    // No shared container at all.
    std::optional<std::string> home;
    // The value is copied because setenv may invalidate the pointer getenv returned. A relative
    // XDG_DATA_HOME is ignored under the XDG rules and an empty HOME leaves no fallback, so no
    // data folder can be found.
    if (auto* value = std::getenv("HOME"))
        home = value;
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "", 1);
    // Both requests run while the environment is broken, and their outcomes are checked after HOME
    // is back, so a failed check cannot leave HOME empty for later tests.
    auto list = trusted({{"method", "list"}});
    auto acknowledge = trusted({{"method", "acknowledge"}, {"id", share.id}});
    if (home)
        ::setenv("HOME", home->c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_EQ(list->error, "Shared storage is unavailable. Install the signed Pelmir app.");
    EXPECT_EQ(acknowledge->error, "Shared storage is unavailable. Install the signed Pelmir app.");
}

} // namespace
