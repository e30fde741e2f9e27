/*
 * Drives the script message channels of PelmirWindow against the platform fakes and checks who
 * owns a file transfer and what ends it. A begin message goes to the handler that the window's web
 * view has registered by name, posing as the workspace page's main frame; the handler then takes a
 * process activity. Those activities are recorded in fakeProcessInfo(), which is no member of the
 * fixture, so SetUp empties it before a test counts what is held. Closing, resetting or destroying
 * the window must each bring that count back to zero.
 */
#include "fakes/FakePlatform.h"
#include "fakes/FakeProcessActivity.h"
#include "main/IncomingSharesBridge.h"
#include "main/MediaAccess.h"
#include "main/PelmirWindow.h"
#include "main/ScriptReplies.h"
#include "main/TransferActivity.h"
#include "main/WidgetBridge.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

constexpr const char* transferId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

class PelmirWindowBridgesTest : public testing::Test {
protected:
    FakeApplication platform;

    void SetUp() override { fakeProcessInfo().activities.clear(); }

    static ScriptMessageHandler& channel(WebView& web, const char* name)
    {
        auto* handler = web.configuration().userContentController->handler(name);
        EXPECT_TRUE(handler) << name;
        return *handler;
    }

    // Sends one begin for the fixed transfer id. The outcome's value is the page's reply, JSON
    // true for an accepted transfer; tests that check only the side effect drop it.
    static std::shared_ptr<ScriptOutcome> begin(WebView& web)
    {
        return send(channel(web, "pelmirTransferActivity"),
            message("pelmirTransferActivity", {{"action", "begin"}, {"id", transferId}},
                mainFrame("https", "workspace.pelmir.test")));
    }
};

TEST_F(PelmirWindowBridgesTest, EveryWindowServesItsOwnChannels)
{
    // The order of these two lines fixes the indexes below: web view 0 belongs to the first
    // window, 1 to the popup.
    PelmirWindow first(platform, {});
    PelmirWindow popup(platform, {});
    auto& web = *platform.webViews.at(0);
    auto& popupWeb = *platform.webViews.at(1);
    // Comparing whole vectors pins the order of registration as well as the names.
    EXPECT_EQ(web.configuration().userContentController->names(),
        (std::vector<std::string> {"pelmirWidgets", "pelmirIncomingShares", "pelmirSavedFiles", "pelmirMediaAccess",
            "pelmirTransferActivity"}));
    EXPECT_TRUE(dynamic_cast<WidgetBridge*>(&channel(web, "pelmirWidgets")));
    EXPECT_TRUE(dynamic_cast<IncomingSharesBridge*>(&channel(web, "pelmirIncomingShares")));
    EXPECT_TRUE(dynamic_cast<MediaAccess*>(&channel(web, "pelmirMediaAccess")));
    EXPECT_TRUE(dynamic_cast<TransferActivity*>(&channel(web, "pelmirTransferActivity")));
    for (auto* name : {"pelmirWidgets", "pelmirIncomingShares", "pelmirMediaAccess", "pelmirTransferActivity"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(&channel(web, name), &channel(popupWeb, name));
    }
    // A transfer in the popup is the popup's own.
    begin(popupWeb);
    auto& opener = dynamic_cast<TransferActivity&>(channel(web, "pelmirTransferActivity"));
    auto& own = dynamic_cast<TransferActivity&>(channel(popupWeb, "pelmirTransferActivity"));
    EXPECT_TRUE(opener.requests().empty());
    EXPECT_EQ(own.requests().size(), 1u);
}

TEST_F(PelmirWindowBridgesTest, ClosingTheWindowEndsTheTransferActivity)
{
    PelmirWindow window(platform, {});
    EXPECT_EQ(begin(window.web())->value, json(true));
    EXPECT_EQ(fakeProcessInfo().held(), 1);
    EXPECT_EQ(fakeProcessInfo().activities.at(0)->reason, "Pelmir file transfer");
    window.close();
    EXPECT_EQ(fakeProcessInfo().held(), 0);
    EXPECT_FALSE(platform.windows.at(0)->isVisible());
}

TEST_F(PelmirWindowBridgesTest, ResettingTheWindowsTransferActivityForgetsItsTransfers)
{
    PelmirWindow window(platform, {});
    begin(window.web());
    // The window stays open after the reset, so its handler can still be looked up below and asked
    // for its requests.
    window.resetTransferActivity();
    EXPECT_EQ(fakeProcessInfo().held(), 0);
    auto& transfers = dynamic_cast<TransferActivity&>(channel(window.web(), "pelmirTransferActivity"));
    EXPECT_TRUE(transfers.requests().empty());
}

TEST_F(PelmirWindowBridgesTest, AWindowLetGoWithoutCloseHoldsNoActivity)
{
    {
        // The inner scope destroys the window at its brace with no call to close(), so the release
        // checked after it can come only from destruction.
        PelmirWindow window(platform, {});
        begin(window.web());
        EXPECT_EQ(fakeProcessInfo().held(), 1);
    }
    EXPECT_EQ(fakeProcessInfo().held(), 0);
}

} // namespace
