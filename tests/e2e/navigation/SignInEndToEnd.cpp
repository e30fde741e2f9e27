// A sign-in through a provider that never shows its page, in the real engine: the window goes back to letting
// nothing outside in, and nothing else rides on the sign-in meanwhile (see NavigationHarness.h).

#include "NavigationHarness.h"

namespace {

constexpr const char* signInPage = "https://workspace.pelmir.test/fixtures/nav-sign-in.html";
constexpr const char* outsideLink = "https://other.pelmir.test/fixtures/nav-target.html?via=stuck-link";
constexpr const char* outsideFrameLink = "https://other.pelmir.test/fixtures/nav-target.html?via=stuck-frame";

bool reported(const SiteLog& reports, const std::string& fixture, const std::string& event)
{
    return std::ranges::any_of(reports.entries(), [&](const json& entry) {
        auto& body = entry["body"];
        return body.is_object() && body.value("fixture", "") == fixture && body.value("event", "") == event;
    });
}

class SignInTest : public NavigationTest {
protected:
    // The names of the save sheets shown.
    static std::vector<std::string> savedNames()
    {
        std::vector<std::string> names;
        for (auto& panel : readLines(Session::folder / "panels" / "shown.jsonl"))
            names.push_back(panel.value("name", ""));
        return names;
    }

    // A real click in the middle of the page's element with the id.
    static int clickOn(PelmirWindow& window, const std::string& id)
    {
        auto box = run(window, "boxOf('" + id + "')");
        if (!box.is_object())
            return -1;
        return clickInPage(window, box["x"].get<double>() + box["width"].get<double>() / 2,
            box["y"].get<double>() + box["height"].get<double>() / 2);
    }

    PelmirWindow& openSignInPage()
    {
        SiteLog reports("reports.log");
        auto& window = open(signInPage);
        EXPECT_TRUE(runUntil([&] { return reported(reports, "nav-sign-in", "ready"); })) << "the page's frame did not load";
        return window;
    }

    // An ordinary outside link in the page goes to the desktop, not into the window.
    void expectOutsideLinkGoesToTheDesktop(PelmirWindow& window, const SiteLog& requests)
    {
        run(window, "go('outside')");
        EXPECT_TRUE(runUntil([&] { return contains(handedOver, outsideLink); })) << "the link did not reach the desktop";
        EXPECT_EQ(shown(window), signInPage);
        EXPECT_FALSE(contains(requested(requests, "other.pelmir.test"), "/fixtures/nav-target.html?via=stuck-link"))
            << "the outside page was loaded in the window";
    }
};

TEST_F(SignInTest, ASignInWhoseProviderCannotBeReachedOrAnswersWithADownloadEnds)
{
    struct Case {
        const char* link;
        // The save sheets the sign-in's answer opens: only a file the provider sends is one.
        std::vector<std::string> saved;
    };
    const Case cases[] = {
        // The proxy refuses the unknown host: the answer the engine gives the window has no headers at all.
        {"sso-unreachable", {}},
        {"sso-download", {"sign-in.bin"}},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.link);
        fs::remove(Session::folder / "panels" / "shown.jsonl");
        auto& window = openSignInPage();
        SiteLog requests("requests.log");
        LoadWatch loads(window);
        DecisionLog decisions(window);
        run(window, std::string("go('") + row.link + "')");
        ASSERT_TRUE(runUntil([&] { return window.signingInWithProvider() || loads.finished > 0; }));
        ASSERT_TRUE(runUntil([&] { return loads.finished > 0; })) << "the provider's load did not end";
        EXPECT_TRUE(loads.committed.empty());
        EXPECT_FALSE(window.signingInWithProvider()) << "the sign-in outlived its load";
        if (!row.saved.empty()) {
            EXPECT_TRUE(runUntil([&] { return savedNames().size() == row.saved.size(); }));
        }
        expectOutsideLinkGoesToTheDesktop(window, requests);
        EXPECT_EQ(savedNames(), row.saved);
        EXPECT_EQ(window.window().title(), "Pelmir");
        ASSERT_TRUE(runUntil([&] { return contains(recordedAddresses(), outsideLink); }));
        fs::remove(Session::recorded);
        handedOver.clear();
        window.close();
        runUntil([&] { return Session::app->windows().empty(); }, 5s);
    }
    EXPECT_TRUE(shownDialogs().empty());
}

// An error page a provider of another site sends with no type is no file either: the engine makes a page of it,
// which shows as the provider's while the sign-in goes on.
TEST_F(SignInTest, AProvidersAnswerWithNoTypeIsNotADownload)
{
    fs::remove(Session::folder / "panels" / "shown.jsonl");
    auto& window = openSignInPage();
    LoadWatch loads(window);
    run(window, "go('sso-no-type')");
    ASSERT_TRUE(runUntil([&] { return loads.finished > 0; })) << "the provider's load did not end";
    ASSERT_EQ(loads.committed.size(), 1u);
    EXPECT_TRUE(loads.committed.front().starts_with("https://login.idp-example.test/__status?code=502&type=none"));
    EXPECT_TRUE(window.signingInWithProvider());
    EXPECT_EQ(window.window().title(), "login.idp-example.test");
    EXPECT_EQ(savedNames(), std::vector<std::string> {});
    EXPECT_TRUE(handedOver.empty());
}

TEST_F(SignInTest, WhileTheProviderDoesNotAnswerNothingElseRidesOnTheSignIn)
{
    auto& window = openSignInPage();
    SiteLog requests("requests.log");
    SiteLog reports("reports.log");
    DecisionLog decisions(window);
    // The user clicks the sign-in link.
    ASSERT_EQ(clickOn(window, "sso-slow"), 0);
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(requested(requests, "idp.pelmir.test"), [](auto& path) { return path.starts_with("/__slow"); });
    })) << "the sign-in's load did not leave";
    ASSERT_TRUE(window.signingInWithProvider());

    // A real click on a cross-origin frame's link to the top. (The engine gives up the provider's load as soon as
    // anything in the page starts a main-frame navigation, before the window is asked.)
    ASSERT_EQ(clickOn(window, "frame"), 0);
    ASSERT_TRUE(runUntil([&] { return reported(reports, "nav-top-link-frame", "click"); })) << "the click did not reach the frame";
    ASSERT_TRUE(runUntil([&] { return decisions.decided(outsideFrameLink).has_value(); })) << "the engine asked nothing";
    EXPECT_EQ(decisions.decided(outsideFrameLink), NavigationActionPolicy::Cancel) << "the frame's link rode on the sign-in";

    // The page's own outside link, as without a sign-in.
    expectOutsideLinkGoesToTheDesktop(window, requests);
    EXPECT_FALSE(contains(requested(requests, "other.pelmir.test"), "/fixtures/nav-target.html?via=stuck-frame"));
    EXPECT_EQ(handedOver, std::vector<std::string> {outsideLink}) << "the frame's link reached the desktop";
    EXPECT_EQ(shown(window), signInPage);
    ASSERT_TRUE(runUntil([&] { return contains(recordedAddresses(), outsideLink); }));
    fs::remove(Session::recorded);
}

} // namespace
