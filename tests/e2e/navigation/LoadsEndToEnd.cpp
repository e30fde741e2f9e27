// Loads the page does not start itself, in the real engine: the app's own, with their time-out, and history's.

#include "NavigationHarness.h"

namespace {

TEST_F(NavigationTest, ALoadStartedBeforeTheLastOneCommittedKeepsItsOwnTimeOut)
{
    queueDialogAnswers({{{"button", 1}}}); // Cancel
    auto& window = open(policyPage);
    LoadWatch loads(window);
    // Both answer long after the time-out; the second replaces the first before it commits.
    window.web().load({*Url::parse(std::string(workspace) + "/__slow?ms=30000&load=1"), 3});
    window.web().load({*Url::parse(std::string(workspace) + "/__slow?ms=30000&load=2"), 3});
    ASSERT_TRUE(runUntil([&] { return !shownDialogs().empty(); }, 15s)) << "the second load never timed out";
    auto dialogs = shownDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].value("message", ""), "The request timed out.");
    EXPECT_TRUE(loads.committed.empty());
}

// Back is a navigation of the engine's own making, from history: the page it shows speaks through its channels.
TEST_F(NavigationTest, APageReachedWithBackHasItsChannels)
{
    const std::string first = std::string(workspace) + "/fixtures/nav-target.html?via=first";
    const std::string target = std::string(workspace) + "/fixtures/nav-target.html?via=back";
    auto& window = open(first);
    run(window, "location.href = '" + target + "'; 0");
    ASSERT_TRUE(runUntil([&] { return shown(window) == target; }));
    LoadWatch loads(window);
    window.goBackInWorkspace();
    ASSERT_TRUE(runUntil([&] { return shown(window) == first && loads.finished >= 1; }));
    run(window, R"(window.channelOutcome = 'pending';
        try {
            window.webkit.messageHandlers.pelmirTransferActivity.postMessage({method: 'end', id: '0F8FAD5B-D9CB-469F-A165-70867728950E'})
                .then(() => { window.channelOutcome = 'answered'; }, e => { window.channelOutcome = 'refused: ' + e.message; });
        } catch (e) {
            window.channelOutcome = 'threw: ' + e.message;
        }
        0)");
    json outcome;
    ASSERT_TRUE(runUntil([&] { return (outcome = run(window, "window.channelOutcome")) != "pending"; }));
    EXPECT_EQ(outcome, "answered");
}

} // namespace
