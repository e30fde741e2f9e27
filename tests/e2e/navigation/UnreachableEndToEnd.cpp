// Pages that cannot be reached, in the real engine: every connection is refused (see NavigationHarness.h).

#include "NavigationHarness.h"

namespace {

TEST_F(NavigationTest, AnUnreachableWorkspacePageShowsTheFailureSheetAndRetryLoadsItAgain)
{
    const std::string page = "https://workspace.pelmir.test/Calendar?day=1";
    queueDialogAnswers({{{"button", 0}}, {{"button", 1}}});
    auto* web = Session::app->makeWindow({});
    auto& window = *Session::app->windows().back();
    LoadWatch loads(window);
    web->load({*Url::parse(page)});
    ASSERT_TRUE(runUntil([&] { return shownDialogs().size() == 2; })) << "no failure sheet, or no second one after Retry";
    auto dialogs = shownDialogs();
    for (auto& dialog : dialogs) {
        EXPECT_FALSE(dialog.value("message", "").empty()) << "the sheet does not say what failed";
        EXPECT_EQ(dialog["buttons"], json({"Retry", "Cancel"}));
        EXPECT_FALSE(dialog.contains("textField"));
    }
    EXPECT_EQ(loads.started, (std::vector<std::string> {page, page})) << "Retry did not load the same address";
    EXPECT_TRUE(loads.committed.empty());
    // "Cancel" leaves the window as it is: nothing loads and nothing else is shown.
    ASSERT_TRUE(runUntil([&] { return loads.finished >= 2; }));
    EXPECT_EQ(loads.started.size(), 2u);
    EXPECT_EQ(shownDialogs().size(), 2u);
}

TEST_F(NavigationTest, AProviderPageThatCannotBeReachedRetriesHome)
{
    const std::string provider = "https://idp.pelmir.test/authorize?response_type=code&state=s2";
    queueDialogAnswers({{{"button", 0}}, {{"button", 1}}});
    auto* web = Session::app->makeWindow({});
    auto& window = *Session::app->windows().back();
    // Only a sign-in under way lets a provider's page into the window; here the load is let through as if one were.
    DecisionLog decisions(window);
    decisions.allow(provider);
    LoadWatch loads(window);
    web->load({*Url::parse(provider)});
    ASSERT_TRUE(runUntil([&] { return shownDialogs().size() == 2; }));
    EXPECT_EQ(loads.started, (std::vector<std::string> {provider, "https://workspace.pelmir.test/"}));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Session(true));
    return RUN_ALL_TESTS();
}
