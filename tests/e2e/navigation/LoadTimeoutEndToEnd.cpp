// The time-out of the app's own loads in the real engine, against a page that answers late.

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

} // namespace
