/*
 * Sends hand-built script messages to a WidgetBridge backed by a fake widget centre and a
 * temporary data home, then checks the reply, the stored snapshot file and the centre's counters.
 * Requests go through post(), whose outcome holds the number of answers with either a value or an
 * error text. A write is answered by the time post() returns. An "available" request is answered
 * only from the main thread's queue, so a test has to drain that queue before it reads the value.
 * When the centre reports from another thread, that thread is joined before the drain, or its
 * report could arrive too late.
 */
#include "fakes/FakeWidgetCenter.h"
#include "main/ScriptReplies.h"
#include "main/WidgetBridge.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* channel = "pelmirWidgets";
constexpr const char* untrusted = "Untrusted widget request";
constexpr const char* unknown = "Unknown widget request";

// Builds a text the bridge accepts as a snapshot. The value argument ends up inside the "today"
// card, so a different argument yields a different stored text.
std::string snapshot(const char* value = "3")
{
    json card = {{"title", "Today"}, {"value", value}, {"label", "tasks"}, {"detail", ""}, {"updated", "now"},
        {"validUntil", 1.7e12}, {"path", "/MyTasks"}, {"actions", json::array()}};
    return json {{"version", 1}, {"language", "en"}, {"appearance", json::object()}, {"validUntil", 1.7e12},
        {"refresh", "Open Pelmir to refresh"}, {"open", "Open"}, {"cards", {{"today", card}}}}
        .dump();
}

class WidgetBridgeTest : public testing::Test {
protected:
    // Declaration order matters: the bridge is built on the centre, so the centre has to come
    // first, and members are destroyed in reverse. Tests change the centre after this point and
    // the bridge sees the change.
    ScopedDataHome dataHome;
    FakeWidgetCenter center;
    WidgetBridge bridge {center};

    fs::path snapshotFile() const { return dataHome.path() / "test.pelmir.shared" / "WidgetSnapshot.json"; }
    // Reads in binary so that the comparison is byte for byte. A missing file also gives an empty
    // string, which is why absence is checked with fs::exists instead.
    std::string stored() const
    {
        std::ifstream file(snapshotFile(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }
    // The default frame is one the origin test shows to be served, so a test that passes only a
    // body is testing the body.
    std::shared_ptr<ScriptOutcome> post(json body, FrameInfo frame = mainFrame("https", "workspace.pelmir.test"))
    {
        return send(bridge, message(channel, std::move(body), std::move(frame)));
    }
    void TearDown() override
    {
        // Join first: a thread still running could queue work after the drain, and that work would
        // then outlive the fixture's members.
        center.joinThreads();
        drainMainThread();
    }
};

TEST_F(WidgetBridgeTest, TheOriginTestServesWorkspaceAndLinkHostsOnly)
{
    struct Row { const char* name; FrameInfo frame; bool served; };
    // The refused rows differ from a served one in frame, scheme, port or host. Port 443 written
    // out is served while 8443 is not, and the host is compared with its case, so "Workspace"
    // fails.
    const Row rows[] = {
        {"workspace host", mainFrame("https", "workspace.pelmir.test"), true},
        {"link host", mainFrame("https", "www.pelmir.test"), true},
        {"explicit port 443", mainFrame("https", "workspace.pelmir.test", 443), true},
        {"second API host, not named api.", mainFrame("https", "files.pelmir.test"), true},
        {"sub-frame", subFrame("https", "workspace.pelmir.test"), false},
        {"http", mainFrame("http", "workspace.pelmir.test"), false},
        {"port 8443", mainFrame("https", "workspace.pelmir.test", 8443), false},
        {"sign-in host", mainFrame("https", "login.pelmir.test"), false},
        {"API host", mainFrame("https", "api.pelmir.test"), false},
        {"outside host", mainFrame("https", "other.pelmir.test"), false},
        {"host in capitals", mainFrame("https", "Workspace.pelmir.test"), false},
        {"opaque origin", mainFrame("", ""), false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The body is the same valid write in each row, so only the frame can decide the result.
        // From the second served row on the text is unchanged, and the answer is still an empty
        // object.
        auto outcome = post({{"method", "write"}, {"json", snapshot()}}, row.frame);
        EXPECT_EQ(outcome->answers, 1);
        if (row.served) {
            EXPECT_EQ(outcome->value, json::object());
        } else {
            EXPECT_EQ(outcome->error, untrusted);
            EXPECT_FALSE(outcome->value);
        }
    }
}

TEST_F(WidgetBridgeTest, BodiesAndMethodsGetTheirTexts)
{
    struct Row { const char* name; json body; const char* error; };
    // The sender is acceptable here, so "untrusted" is about the body's shape: not an object, or
    // no string under "method". A string method that is not known, or a write whose "json" is not
    // a string, gets the "unknown" text. Only a string "json" gets as far as the snapshot check.
    const Row rows[] = {
        {"array", json::array({"available"}), untrusted},
        {"text", "available", untrusted},
        {"empty object", json::object(), untrusted},
        {"no method", {{"json", ""}}, untrusted},
        {"method a number", {{"method", 1}}, untrusted},
        {"method in capitals", {{"method", "Available"}}, unknown},
        {"WRITE", {{"method", "WRITE"}, {"json", ""}}, unknown},
        {"other method", {{"method", "reload"}}, unknown},
        {"write without json", {{"method", "write"}}, unknown},
        {"write with json a number", {{"method", "write"}, {"json", 5}}, unknown},
        {"write with json an object", {{"method", "write"}, {"json", json::parse(snapshot())}}, unknown},
        {"write with an invalid snapshot", {{"method", "write"}, {"json", "{\"version\": 2}"}}, "Could not update the widgets"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto outcome = post(row.body);
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->error, row.error);
        EXPECT_FALSE(outcome->value);
    }
    // Work still queued would not show in the counters, so the queue is emptied before they are
    // compared with zero.
    drainMainThread();
    EXPECT_EQ(center.queries, 0);
    EXPECT_EQ(center.reloads, 0);
    EXPECT_FALSE(fs::exists(snapshotFile()));
}

TEST_F(WidgetBridgeTest, WriteStoresTheTextAsSentAndKeepsTheOldFileOnFailure)
{
    auto first = snapshot("3");
    EXPECT_EQ(post({{"method", "write"}, {"json", first}})->value, json::object());
    EXPECT_EQ(stored(), first);
    EXPECT_EQ(center.reloads, 1);
    EXPECT_EQ(post({{"method", "write"}, {"json", first}})->value, json::object());
    EXPECT_EQ(center.reloads, 1) << "unchanged text is not written again";
    EXPECT_EQ(post({{"method", "write"}, {"json", "not json"}})->error, "Could not update the widgets");
    // An extra key in the body does not change the outcome: the request still counts as a write
    // and fails on its snapshot, which has a version and nothing else.
    EXPECT_EQ(post({{"method", "write"}, {"json", "{\"version\": 1}"}, {"other", 1}})->error,
        "Could not update the widgets");
    EXPECT_EQ(stored(), first);
    // Refused senders write nothing either.
    EXPECT_EQ(post({{"method", "write"}, {"json", ""}}, subFrame("https", "workspace.pelmir.test"))->error, untrusted);
    EXPECT_EQ(stored(), first);
    // This write succeeds and leaves no snapshot file. It counts as a change, so reloads goes from
    // 1 to 2, while the refused and failed writes in between added nothing.
    EXPECT_EQ(post({{"method", "write"}, {"json", ""}})->value, json::object());
    EXPECT_FALSE(fs::exists(snapshotFile()));
    EXPECT_EQ(center.reloads, 2);
}

TEST_F(WidgetBridgeTest, AvailableAnswersOnTheMainThreadWithThePlacedKindsInOrder)
{
    using Report = FakeWidgetCenter::Report;
    auto placed = [](std::initializer_list<const char*> kinds) {
        std::vector<WidgetInfo> widgets;
        for (auto* kind : kinds)
            widgets.push_back({kind, "small"});
        return Result<std::vector<WidgetInfo>>(widgets);
    };
    struct Row { const char* name; Report report; Result<std::vector<WidgetInfo>> placed; json kinds; };
    // Expected kinds follow the fixed order today, meetings, inbox, quick, whatever order they
    // were placed in. Duplicates collapse: today, quick, today gives today, quick. A failing
    // centre gives an empty list, not an error.
    const Row rows[] = {
        {"none placed", Report::AtOnce, placed({}), json::array()},
        {"two today and one quick", Report::AtOnce, placed({"today", "quick", "today"}), {"today", "quick"}},
        {"all, unknown dropped", Report::AtOnce, placed({"quick", "other", "inbox", "meetings", "today"}),
            {"today", "meetings", "inbox", "quick"}},
        {"the centre fails", Report::AtOnce, failWith(Error {"PelmirWidgetCenter", 2, "bad"}), json::array()},
        {"reported on another thread", Report::FromAnotherThread, placed({"inbox"}), {"inbox"}},
        {"the centre never reports", Report::Dropped, placed({"inbox"}), json::array()},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        center.report = row.report;
        center.placed = row.placed;
        auto outcome = post({{"method", "available"}});
        // After the join the report from the other thread has certainly been made, so zero answers
        // below shows that it was queued and not answered on that thread.
        center.joinThreads();
        // Never answered within the message: the answer is posted to the main thread.
        EXPECT_EQ(outcome->answers, 0);
        drainMainThread();
        EXPECT_EQ(outcome->answers, 1);
        // The extra parentheses keep the preprocessor from splitting the braces at their commas
        // into further macro arguments.
        EXPECT_EQ(outcome->value, (json {{"kinds", row.kinds}}));
    }
}

TEST_F(WidgetBridgeTest, OutstandingAvailableRequestsAreAnsweredIndependently)
{
    // Held makes the fake keep the callbacks in request order, so the test can answer the second
    // request before the first.
    center.report = FakeWidgetCenter::Report::Held;
    auto first = post({{"method", "available"}});
    auto second = post({{"method", "available"}});
    ASSERT_EQ(center.held.size(), 2u);
    center.held[1](std::vector<WidgetInfo> {{"meetings", "medium"}});
    drainMainThread();
    EXPECT_EQ(first->answers, 0);
    EXPECT_EQ(second->value, (json {{"kinds", {"meetings"}}}));
    center.held[0](std::vector<WidgetInfo> {{"today", "small"}});
    // A centre that reports twice does not answer twice.
    center.held[0](std::vector<WidgetInfo> {{"quick", "small"}});
    // Destroying the callbacks must not produce another answer either, so this comes before the
    // last count.
    center.held.clear();
    drainMainThread();
    EXPECT_EQ(first->answers, 1);
    EXPECT_EQ(first->value, (json {{"kinds", {"today"}}}));
}

} // namespace
