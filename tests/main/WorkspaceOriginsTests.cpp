// The one trust rule, and every channel held to it: a table of frames, each posted on all five channels of a
// real window (against the platform fakes), in a window of trusted lineage and in one a frame opened.

#include "fakes/FakeCaptureDevice.h"
#include "fakes/FakePlatform.h"
#include "main/PelmirApp.h"
#include "main/ScriptReplies.h"
#include "main/WorkspaceChannels.h"
#include "main/WorkspaceOrigins.h"
#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

FrameInfo frame(bool main, std::string protocol, std::string host, int port)
{
    return FrameInfo {main, std::nullopt, SecurityOrigin {std::move(protocol), std::move(host), port}};
}

TEST(WorkspaceOrigins, OnlyTheMainFrameOfAnHttpsOriginOnTheDefaultPortInAWindowOfTrustedLineage)
{
    struct Case {
        const char* name;
        FrameInfo frame;
        bool lineage;
        bool trusted;
    };
    const Case cases[] = {
        {"workspace host", frame(true, "https", "workspace.pelmir.test", 0), true, true},
        {"other link host", frame(true, "https", "www.pelmir.test", 0), true, true},
        {"explicit 443", frame(true, "https", "workspace.pelmir.test", 443), true, true},
        {"untrusted lineage", frame(true, "https", "workspace.pelmir.test", 0), false, false},
        {"subframe", frame(false, "https", "workspace.pelmir.test", 0), true, false},
        {"port 8443", frame(true, "https", "workspace.pelmir.test", 8443), true, false},
        {"http", frame(true, "http", "workspace.pelmir.test", 0), true, false},
        {"protocol compared exactly", frame(true, "HTTPS", "workspace.pelmir.test", 0), true, false},
        {"a workspace host that is no link host", frame(true, "https", "api.pelmir.test", 0), true, false},
        {"host compared exactly", frame(true, "https", "Workspace.pelmir.test", 0), true, false},
        {"opaque origin", frame(true, "", "", 0), true, false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WorkspaceOrigins::trusted(row.frame, row.lineage), row.trusted);
    }
    // The window's own rules fold the host's letter case; the protocol still compares exactly.
    EXPECT_TRUE(WorkspaceOrigins::isWorkspaceOrigin({"https", "Login.Pelmir.Test", 443}));
    EXPECT_FALSE(WorkspaceOrigins::isWorkspaceOrigin({"HTTPS", "login.pelmir.test", 0}));
    EXPECT_FALSE(WorkspaceOrigins::isWorkspaceOrigin({"https", "other.pelmir.test", 0}));
    // Page hosts: the workspace hosts less the sign-in host and the hosts named "api.…".
    EXPECT_EQ(
        WorkspaceOrigins::pageHosts(), (HostSet {"workspace.pelmir.test", "www.pelmir.test", "files.pelmir.test"}));
}

class EveryChannel : public testing::Test {
protected:
    void SetUp() override
    {
        // Capture answers at once, so a served request is answered within the test.
        fakeCaptureDevice().status[CaptureMediaType::Video] = CaptureAuthorizationStatus::Authorized;
        app.applicationDidFinishLaunching();
        showWorkspace(*platform.webViews.at(0));
        // A window a frame of the page opened on the user's click: untrusted for good.
        NavigationAction action;
        action.request = Url::parse("about:blank");
        action.sourceFrame = frame(false, "https", "www.pelmir.test", 0);
        action.userGesture = true;
        auto* web = app.windows().at(0)->createWebView(app.windows().at(0)->web(), {}, action);
        ASSERT_TRUE(web);
        borrowed = PelmirWindow::showing(web);
        ASSERT_TRUE(borrowed && !borrowed->hasTrustedLineage());
        showWorkspace(static_cast<FakeWebView&>(borrowed->web()));
    }

    void TearDown() override { fakeCaptureDevice().status.clear(); }

    static void showWorkspace(FakeWebView& view) { view.currentURL = Url::parse("https://workspace.pelmir.test/Chat"); }

    ScopedDataHome dataHome;
    FakeApplication platform;
    PelmirApp app {platform};
    PelmirWindow* borrowed = nullptr;
};

TEST_F(EveryChannel, ServesOnlyTheFramesTheSharedRuleTrusts)
{
    // Bodies each channel serves from a trusted frame without touching the desktop.
    const std::map<std::string, json> bodies {
        {WorkspaceChannels::widgets, {{"method", "available"}}},
        {WorkspaceChannels::incomingShares, {{"method", "list"}}},
        {WorkspaceChannels::savedFiles, {{"method", "exists"}, {"id", std::string(64, 'a')}}},
        {WorkspaceChannels::mediaAccess, {{"action", "retry"}, {"kind", "camera"}}},
        {WorkspaceChannels::transferActivity, {{"action", "end"}, {"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}},
    };
    const std::map<std::string, std::string> refusals {
        {WorkspaceChannels::widgets, "Untrusted widget request"},
        {WorkspaceChannels::incomingShares, "Untrusted share request."},
        {WorkspaceChannels::savedFiles, "Untrusted file request"},
        {WorkspaceChannels::mediaAccess, "Invalid media permission request"},
        {WorkspaceChannels::transferActivity, "Untrusted transfer"},
    };
    // The channels that serve the frame in a window of trusted lineage; a window a frame opened serves nobody.
    // Both windows show the workspace page, and capture is only ever for the host of the page shown.
    const std::vector<std::string> all(WorkspaceChannels::all.begin(), WorkspaceChannels::all.end());
    const std::vector<std::string> none;
    struct Row {
        const char* name;
        FrameInfo frame;
        std::vector<std::string> serving;
    };
    const Row rows[] = {
        {"the workspace page", frame(true, "https", "workspace.pelmir.test", 0), all},
        {"the workspace page on port 443", frame(true, "https", "workspace.pelmir.test", 443), all},
        {"a link host's page", frame(true, "https", "www.pelmir.test", 0),
            {WorkspaceChannels::widgets, WorkspaceChannels::incomingShares, WorkspaceChannels::savedFiles,
                WorkspaceChannels::transferActivity}},
        {"a subframe of the workspace", frame(false, "https", "workspace.pelmir.test", 0), none},
        {"the workspace on http", frame(true, "http", "workspace.pelmir.test", 0), none},
        {"the workspace on port 8443", frame(true, "https", "workspace.pelmir.test", 8443), none},
        {"the sign-in host", frame(true, "https", "login.pelmir.test", 0), none},
        {"an API host", frame(true, "https", "api.pelmir.test", 0), none},
        {"the second API host", frame(true, "https", "files.pelmir.test", 0), {WorkspaceChannels::widgets}},
        {"a host of no list", frame(true, "https", "other.pelmir.test", 0), none},
        {"an opaque origin", frame(true, "", "", 0), none},
    };
    for (auto* window : {app.windows().at(0).get(), borrowed}) {
        bool trustedLineage = window->hasTrustedLineage();
        SCOPED_TRACE(trustedLineage ? "trusted window" : "window a frame opened");
        auto& controller = *window->web().configuration().userContentController;
        ASSERT_EQ(controller.names(), all);
        for (auto& row : rows) {
            SCOPED_TRACE(row.name);
            for (auto& name : all) {
                SCOPED_TRACE(name);
                bool serves = trustedLineage && std::ranges::find(row.serving, name) != row.serving.end();
                // Whatever a channel adds of its own, it never trusts a frame the shared rule refuses on every
                // host the workspace has.
                if (serves) {
                    EXPECT_TRUE(
                        WorkspaceOrigins::trusted(row.frame, trustedLineage, WorkspaceOrigins::workspaceHosts()));
                }
                auto sent = message(name.c_str(), bodies.at(name), row.frame);
                sent.webView = &window->web();
                auto screened = sent;
                screened.body = nullptr;
                auto refusal = controller.handler(name)->refuseSender(screened);
                EXPECT_EQ(refusal ? std::optional(refusal->text) : std::nullopt,
                    serves ? std::nullopt : std::optional(refusals.at(name)));
                // Called directly with the body, and as the channel host calls it, with the body read on demand:
                // a refused sender's body is never read.
                int reads = 0;
                for (auto& outcome : {send(*controller.handler(name), sent), sendUnread(*controller.handler(name), sent, reads)}) {
                    // Some answer through the main loop, a listing of shares from a worker thread.
                    runUntil([&] { return outcome->answers > 0; });
                    drainMainThread();
                    EXPECT_EQ(outcome->answers, 1);
                    if (!serves) {
                        EXPECT_EQ(outcome->error, refusals.at(name));
                    } else {
                        EXPECT_NE(outcome->error, refusals.at(name));
                    }
                }
                EXPECT_EQ(reads, serves ? 1 : 0);
            }
        }
    }
}

} // namespace
