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

// Addresses as links and pages write them: whatever the engine or a link folds or keeps, only https on the
// default port, a workspace host in any letter case, and no user information make a workspace address.
TEST(WorkspaceOrigins, WorkspaceAddresses)
{
    struct Case {
        const char* address;
        bool workspace;
    };
    const Case cases[] = {
        {"https://workspace.pelmir.test/Chat", true},
        {"https://www.pelmir.test/MyTasks", true},
        {"https://login.pelmir.test/", true},
        {"https://api.pelmir.test/v1", true},
        {"https://files.pelmir.test/f/1", true},
        {"https://workspace.pelmir.test", true},
        {"https://workspace.pelmir.test:443/Chat", true},
        {"HTTPS://workspace.pelmir.test/Chat", true},
        {"https://WORKSPACE.Pelmir.Test/Chat", true},
        {"https://workspace.pelmir.test:8443/Chat", false},
        {"https://workspace.pelmir.test:80/Chat", false},
        {"https://workspace.pelmir.test:0/Chat", false},
        {"http://workspace.pelmir.test/Chat", false},
        {"http://workspace.pelmir.test:443/Chat", false},
        {"wss://workspace.pelmir.test/Chat", false},
        {"pelmir://app/Chat", false},
        {"https://workspace.pelmir.test./Chat", false},
        {"https://.workspace.pelmir.test/Chat", false},
        {"https://pelmir.test/Chat", false},
        {"https://other.pelmir.test/Chat", false},
        {"https://workspace.pelmir.test.outside.example/Chat", false},
        {"https://outside.example/workspace.pelmir.test", false},
        {"https://ann@workspace.pelmir.test/Chat", false},
        {"https://ann:pw@workspace.pelmir.test/Chat", false},
        {"https://:pw@workspace.pelmir.test/Chat", false},
        {"https://workspace.pelmir.test@outside.example/Chat", false},
        // Look-alikes: a Cyrillic "і", a Kelvin sign, a dotted capital I and a full-width letter are never folded
        // to the ASCII host, nor is an encoded form of one.
        {"https://workspace.pelm\u0456r.test/Chat", false},
        {"https://wor\u212Aspace.pelmir.test/Chat", false},
        {"https://WORKSPACE.PELM\u0130R.TEST/Chat", false},
        {"https://\uFF57orkspace.pelmir.test/Chat", false},
        {"https://xn--workspace-pelmir-test/Chat", false},
        // An escaped dot in the host is read as the dot, as the engine reads it: the same host.
        {"https://workspace%2Epelmir.test/Chat", true},
        {"https://workspace%2Epelmir.test%2E/Chat", false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.address);
        auto url = Url::parse(row.address);
        ASSERT_TRUE(url);
        EXPECT_EQ(WorkspaceOrigins::isWorkspaceAddress(*url), row.workspace);
    }
    // The same rule on another host set: the link hosts alone leave the sign-in and API hosts out.
    EXPECT_TRUE(WorkspaceOrigins::isTrustedAddress(*Url::parse("https://WWW.pelmir.test/"), WorkspaceOrigins::linkHosts()));
    EXPECT_FALSE(
        WorkspaceOrigins::isTrustedAddress(*Url::parse("https://login.pelmir.test/"), WorkspaceOrigins::linkHosts()));
    EXPECT_FALSE(WorkspaceOrigins::isTrustedAddress(*Url::parse("https://workspace.pelmir.test/"), {}));
}

// The origin of a page on any host, as the engine writes it: the provider's page a sign-in shows is asked by it.
TEST(WorkspaceOrigins, TheOriginOfAnHttpsPage)
{
    struct Case {
        const char* name;
        SecurityOrigin origin;
        const char* page;
        bool same;
    };
    const Case cases[] = {
        {"its own origin", {"https", "idp.pelmir.test", 0}, "https://idp.pelmir.test/step", true},
        {"the address in capitals", {"https", "idp.pelmir.test", 0}, "https://IDP.Pelmir.Test/step", true},
        {"443 written out", {"https", "idp.pelmir.test", 0}, "https://idp.pelmir.test:443/step", true},
        {"both on another port", {"https", "idp.pelmir.test", 8443}, "https://idp.pelmir.test:8443/", true},
        {"the page on another port", {"https", "idp.pelmir.test", 0}, "https://idp.pelmir.test:8443/", false},
        {"the origin on another port", {"https", "idp.pelmir.test", 8443}, "https://idp.pelmir.test/", false},
        {"443 in the origin", {"https", "idp.pelmir.test", 443}, "https://idp.pelmir.test/", false},
        {"another host", {"https", "outside.example", 0}, "https://idp.pelmir.test/", false},
        {"the origin in capitals", {"https", "IDP.pelmir.test", 0}, "https://idp.pelmir.test/", false},
        {"an http origin", {"http", "idp.pelmir.test", 0}, "https://idp.pelmir.test/", false},
        {"an http page", {"https", "idp.pelmir.test", 0}, "http://idp.pelmir.test/", false},
        {"the page's scheme in capitals", {"https", "idp.pelmir.test", 0}, "HTTPS://idp.pelmir.test/", false},
        {"an opaque origin", {"", "", 0}, "https://idp.pelmir.test/", false},
        {"a page without a host", {"https", "idp.pelmir.test", 0}, "about:blank", false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto page = Url::parse(row.page);
        ASSERT_TRUE(page);
        EXPECT_EQ(WorkspaceOrigins::isOriginOf(row.origin, *page), row.same);
    }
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
        borrowed = app.window(web);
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
