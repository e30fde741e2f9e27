/*
 * Feeds begin and end messages to a TransferActivity and compares its state with what a
 * FakeProcessActivity recorded. Messages go through send, which returns the answer; the checks
 * then look at the set of running ids, the total of activities begun and the number held now. The
 * sequence table builds a new pair of objects for each row, while tests on the fixture's own pair
 * let state build up within one test.
 */
#include "fakes/FakeProcessActivity.h"
#include "main/ScriptReplies.h"
#include "main/TransferActivity.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

constexpr const char* channel = "pelmirTransferActivity";
constexpr const char* idA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* idB = "0A1B2C3D-0000-4000-8000-00000000ABCD";
// The same UUID as idA in lower case; the sequence table uses the two to show that ids are
// compared as text.
constexpr const char* idALower = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

class TransferActivityTest : public testing::Test {
protected:
    // Declared before transfers, which works on it: members are destroyed in reverse order, and a
    // TransferActivity ends a held activity when destroyed, so the fake has to outlive it.
    FakeProcessActivity processInfo;
    TransferActivity transfers {processInfo};

    std::shared_ptr<ScriptOutcome> post(json body, FrameInfo frame = mainFrame("https", "workspace.pelmir.test"))
    {
        return send(transfers, message(channel, std::move(body), std::move(frame)));
    }
    std::shared_ptr<ScriptOutcome> post(const char* action, const char* id) { return post({{"action", action}, {"id", id}}); }
};

TEST_F(TransferActivityTest, SequencesOfBeginAndEndHoldOneActivityWhileAnyTransferRuns)
{
    // The numbers describe the state after the step. activitiesBegun is the total since the row
    // started and does not fall when an activity ends.
    struct Step { const char* action; const char* id; std::size_t requests; int activitiesBegun; bool held; };
    struct Row { const char* name; std::vector<Step> steps; };
    // Ids form a set, not a count: two begins of idA leave one request, and a single end empties
    // it. With idA and idB running, the first end leaves the activity held and the second releases
    // it. A begin after idle brings the total to 2 with one held.
    const Row rows[] = {
        {"begin twice, end once", {{"begin", idA, 1, 1, true}, {"begin", idA, 1, 1, true}, {"end", idA, 0, 1, false}}},
        {"two transfers", {{"begin", idA, 1, 1, true}, {"begin", idB, 2, 1, true}, {"end", idA, 1, 1, true},
                              {"end", idB, 0, 1, false}}},
        {"end of a transfer never begun", {{"end", idA, 0, 0, false}}},
        {"end of another id while busy", {{"begin", idA, 1, 1, true}, {"end", idB, 1, 1, true}}},
        {"ids kept as written", {{"begin", idALower, 1, 1, true}, {"end", idA, 1, 1, true},
                                    {"end", idALower, 0, 1, false}}},
        {"a new activity after idle", {{"begin", idA, 1, 1, true}, {"end", idA, 0, 1, false},
                                          {"begin", idB, 1, 2, true}}},
        {"other actions change nothing", {{"pause", idA, 0, 0, false}, {"begin", idA, 1, 1, true},
                                             {"Begin", idB, 1, 1, true}, {"END", idA, 1, 1, true}}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeProcessActivity system;
        TransferActivity activity(system);
        int index = 0;
        for (auto& step : row.steps) {
            SCOPED_TRACE(index++);
            auto outcome = send(activity, message(channel, {{"action", step.action}, {"id", step.id}},
                mainFrame("https", "workspace.pelmir.test")));
            EXPECT_EQ(outcome->answers, 1);
            // True means accepted, not that something changed: "pause" and the end of an unknown
            // id get it too.
            EXPECT_EQ(outcome->value, json(true));
            EXPECT_EQ(activity.requests().size(), step.requests);
            EXPECT_EQ(int(system.activities.size()), step.activitiesBegun);
            EXPECT_EQ(system.held(), step.held ? 1 : 0);
            EXPECT_EQ(activity.holdsActivity(), step.held);
        }
    }
}

TEST_F(TransferActivityTest, TheActivityLetsTheMachineSleepAndNamesTheTransfer)
{
    post("begin", idA);
    ASSERT_EQ(processInfo.activities.size(), 1u);
    EXPECT_EQ(processInfo.activities[0]->options, 0xEFFFFFu);
    EXPECT_EQ(processInfo.activities[0]->reason, "Pelmir file transfer");
}

TEST_F(TransferActivityTest, RefusedMessagesAreUntrustedAndChangeNothing)
{
    // Gives the rows something to disturb: an "end" let through would empty the set.
    post("begin", idA);
    struct Row { const char* name; json body; FrameInfo frame; };
    // A number elsewhere in the body is enough for refusal: the row with "bytes" set to 10 fails
    // although its action and id are fine.
    const Row rows[] = {
        {"sub-frame", {{"action", "end"}, {"id", idA}}, subFrame("https", "workspace.pelmir.test")},
        {"http page", {{"action", "end"}, {"id", idA}}, mainFrame("http", "workspace.pelmir.test")},
        {"port 8443", {{"action", "end"}, {"id", idA}}, mainFrame("https", "workspace.pelmir.test", 8443)},
        {"workspace host that is no link host", {{"action", "end"}, {"id", idA}}, mainFrame("https", "login.pelmir.test")},
        {"outside host", {{"action", "end"}, {"id", idA}}, mainFrame("https", "other.pelmir.test")},
        {"host in capitals", {{"action", "end"}, {"id", idA}}, mainFrame("https", "WORKSPACE.pelmir.test")},
        {"id not a UUID", {{"action", "begin"}, {"id", "transfer-1"}}, mainFrame("https", "workspace.pelmir.test")},
        {"id without hyphens", {{"action", "begin"}, {"id", "6F9619FF8B86D011B42D00C04FC964FF"}}, mainFrame("https", "workspace.pelmir.test")},
        {"no id", {{"action", "end"}}, mainFrame("https", "workspace.pelmir.test")},
        {"id a number", {{"action", "begin"}, {"id", 7}}, mainFrame("https", "workspace.pelmir.test")},
        {"another value a number", {{"action", "end"}, {"id", idA}, {"bytes", 10}}, mainFrame("https", "workspace.pelmir.test")},
        {"action a boolean", {{"action", true}, {"id", idA}}, mainFrame("https", "workspace.pelmir.test")},
        {"string body", "begin", mainFrame("https", "workspace.pelmir.test")},
        {"array body", json::array({idA}), mainFrame("https", "workspace.pelmir.test")},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto outcome = post(row.body, row.frame);
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->error, "Untrusted transfer");
        EXPECT_FALSE(outcome->value);
        EXPECT_EQ(transfers.requests(), std::set<std::string> {idA});
        EXPECT_EQ(processInfo.held(), 1);
    }
    // The held count would also be 1 had the activity ended and a new one begun; a total of one
    // rules that out.
    EXPECT_EQ(processInfo.activities.size(), 1u);
}

TEST_F(TransferActivityTest, MessagesWithoutAnActionAreAcceptedAndChangeNothing)
{
    // A missing action is accepted, whereas an action that is not text is refused.
    auto outcome = post({{"id", idA}});
    EXPECT_EQ(outcome->value, json(true));
    EXPECT_TRUE(transfers.requests().empty());
    EXPECT_TRUE(processInfo.activities.empty());
    // An explicit port 443 passes, as does 0, the default of mainFrame.
    EXPECT_EQ(post({{"id", idB}, {"action", "begin"}}, mainFrame("https", "www.pelmir.test", 443))->value, json(true));
    EXPECT_EQ(processInfo.held(), 1);
}

TEST_F(TransferActivityTest, ResetForgetsEveryTransferAndEndsTheActivity)
{
    post("begin", idA);
    post("begin", idB);
    transfers.reset();
    EXPECT_TRUE(transfers.requests().empty());
    EXPECT_FALSE(transfers.holdsActivity());
    EXPECT_EQ(processInfo.held(), 0);
    transfers.reset(); // idle: nothing to end
    // Ended activities stay in the list, so one entry means that the begin of idB and the second
    // reset started no other.
    EXPECT_EQ(processInfo.activities.size(), 1u);
    // The page's late "end" changes nothing.
    EXPECT_EQ(post("end", idA)->value, json(true));
    EXPECT_EQ(processInfo.activities.size(), 1u);
}

TEST_F(TransferActivityTest, LettingGoOfTheBridgeEndsAHeldActivity)
{
    // Lives outside the inner block so that it can still be asked once the TransferActivity is
    // gone.
    FakeProcessActivity system;
    {
        TransferActivity activity(system);
        send(activity, message(channel, {{"action", "begin"}, {"id", idA}}, mainFrame("https", "workspace.pelmir.test")));
        EXPECT_EQ(system.held(), 1);
    }
    EXPECT_EQ(system.held(), 0);
}

} // namespace
