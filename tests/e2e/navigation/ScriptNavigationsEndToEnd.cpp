// Navigations a page starts by script, with no link followed, in the real engine: which frame started them
// decides whether they reach the desktop (see NavigationHarness.h).

#include "NavigationHarness.h"

namespace {

constexpr const char* scriptPage = "https://workspace.pelmir.test/fixtures/nav-script.html";
constexpr const char* mailPage = "https://workspace.pelmir.test/fixtures/nav-mail.html";

class ScriptNavigationTest : public NavigationTest {
protected:
    // A page with a frame, once the page reports it has loaded, frame and all.
    PelmirWindow& openWithFrame(const std::string& address, const std::string& fixture)
    {
        SiteLog reports("reports.log");
        auto& window = open(address);
        EXPECT_TRUE(runUntil([&] {
            return std::ranges::any_of(reports.entries(), [&](const json& entry) {
                return entry["body"].is_object() && entry["body"].value("fixture", "") == fixture;
            });
        })) << "the page's frame did not load";
        return window;
    }

    void waitForDesktop(const std::vector<std::string>& expected)
    {
        ASSERT_TRUE(runUntil([&] { return recordedAddresses().size() >= expected.size(); }));
        EXPECT_EQ(recordedAddresses(), expected);
        fs::remove(Session::recorded);
    }
};

TEST_F(ScriptNavigationTest, ASameOriginFramesScriptCannotSendTheTopPageToTheDesktop)
{
    auto& window = openWithFrame(scriptPage, "nav-script");
    DecisionLog decisions(window);
    const std::string address = "https://other.pelmir.test/fixtures/nav-target.html?via=same-frame-script";
    run(window, "tellFrame('top-script')");
    ASSERT_TRUE(runUntil([&] { return decisions.decided(address).has_value(); })) << "the engine asked nothing";
    EXPECT_EQ(decisions.decided(address), NavigationActionPolicy::Cancel);
    EXPECT_TRUE(handedOver.empty()) << "the frame's navigation reached the desktop";
    EXPECT_EQ(shown(window), scriptPage);

    // The top page's own script, on a page whose only frame is of another origin, still can.
    auto& other = open(policyPage);
    run(other, "to('https://other.pelmir.test/from-top-script')");
    ASSERT_TRUE(runUntil([&] { return !handedOver.empty(); }));
    EXPECT_EQ(handedOver, std::vector<std::string> {"https://other.pelmir.test/from-top-script"});
    waitForDesktop({"https://other.pelmir.test/from-top-script"});
}

TEST_F(ScriptNavigationTest, TheTopPagesScriptHandsAMailLinkToTheMailProgram)
{
    auto& window = openWithFrame(mailPage, "nav-mail");
    DecisionLog decisions(window);
    run(window, "mailTo('mailto:someone@pelmir.test?subject=Script&attach=/etc/passwd')");
    ASSERT_TRUE(runUntil([&] { return !handedOver.empty(); })) << "the mail link went nowhere";
    EXPECT_EQ(handedOver, std::vector<std::string> {"mailto:someone@pelmir.test?subject=Script"});
    EXPECT_EQ(shown(window), mailPage);
    waitForDesktop({"mailto:someone@pelmir.test?subject=Script"});

    // A frame of another origin that the user clicked in, sending the top page to a mail link: not handed over.
    handedOver.clear();
    SiteLog reports("reports.log");
    auto box = run(window, "boxOf('frame')");
    ASSERT_TRUE(box.is_object());
    ASSERT_EQ(clickInPage(window, box["x"].get<double>() + 40, box["y"].get<double>() + 10), 0);
    const std::string fromFrame = "mailto:frame@pelmir.test?subject=Frame";
    ASSERT_TRUE(runUntil([&] { return decisions.decided(fromFrame) == NavigationActionPolicy::Cancel; }))
        << "the frame's mail link was not decided again where it left";
    EXPECT_TRUE(handedOver.empty()) << "the frame's mail link reached the mail program";
    EXPECT_EQ(shown(window), mailPage);

    // On a page with a frame of its own origin, which could have done the same, nothing is handed over.
    auto& withFrame = openWithFrame(scriptPage, "nav-script");
    DecisionLog frameDecisions(withFrame);
    const std::string unsure = "mailto:someone@pelmir.test?subject=Script";
    run(withFrame, "mailTo()");
    ASSERT_TRUE(runUntil([&] { return frameDecisions.decided(unsure) == NavigationActionPolicy::Cancel; }));
    EXPECT_TRUE(handedOver.empty());
    EXPECT_TRUE(shownDialogs().empty());
}

TEST_F(ScriptNavigationTest, AFormTheTopPageSendsToANewWindowByScriptGoesToTheDesktop)
{
    auto& window = openWithFrame(scriptPage, "nav-script");
    DecisionLog decisions(window);
    const std::string fromTop = "https://other.pelmir.test/fixtures/nav-target.html?via=form-submit";
    const std::string fromFrame = "https://other.pelmir.test/fixtures/nav-target.html?via=frame-form-submit";
    run(window, "tellFrame('submit-blank')");
    ASSERT_TRUE(runUntil([&] { return decisions.decided(fromFrame).has_value(); })) << "the engine asked nothing";
    run(window, "submitBlank()");
    ASSERT_TRUE(runUntil([&] { return !handedOver.empty(); })) << "the form went nowhere";
    EXPECT_EQ(handedOver, std::vector<std::string> {fromTop}) << "the frame's form reached the desktop";
    EXPECT_EQ(Session::app->windows().size(), 1u);
    EXPECT_EQ(shown(window), scriptPage);
    waitForDesktop({fromTop});
}

} // namespace
