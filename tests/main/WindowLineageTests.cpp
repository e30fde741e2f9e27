// Trust by window lineage against the platform fakes: which frames may open windows, which windows the workspace
// may trust, and what a window of untrusted lineage is refused (channels, dialogs, capture, the desktop).

#include "fakes/FakePlatform.h"
#include "main/PelmirApp.h"
#include "main/ScriptReplies.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// Address and origin are given separately because they can differ: a blank popup has the address
// about:blank but the origin of the page that wrote it.
FrameInfo frame(bool main, const char* address, SecurityOrigin origin)
{
    return FrameInfo {main, Url::parse(address), std::move(origin)};
}

// Namespace constants in one source file are initialized from top to bottom, so the origins have
// to stay above the frames that copy them.
const SecurityOrigin workspaceOrigin {"https", "workspace.pelmir.test", 0};
const SecurityOrigin linkHostOrigin {"https", "www.pelmir.test", 0};
const FrameInfo workspacePage = frame(true, "https://workspace.pelmir.test/Chat", workspaceOrigin);
const FrameInfo linkHostPage = frame(true, "https://www.pelmir.test/", linkHostOrigin);
// A popup the workspace page opened and wrote itself: about:blank with the workspace's origin.
const FrameInfo workspaceBlankPage = frame(true, "about:blank", workspaceOrigin);
const FrameInfo workspaceSub = frame(false, "https://workspace.pelmir.test/embed", workspaceOrigin);
const FrameInfo linkHostSub = frame(false, "https://www.pelmir.test/embed", linkHostOrigin);
const FrameInfo outsideSub = frame(false, "https://other.pelmir.test/embed", {"https", "other.pelmir.test", 0});
const FrameInfo providerPage = frame(true, "https://idp.pelmir.test/authorize", {"https", "idp.pelmir.test", 0});
// No address, an empty origin and not a main frame: the case where nothing about the sender is
// known.
const FrameInfo unknownFrame {false, std::nullopt, {}};

// Each name here needs an entry in the table of refusal texts below, because the channel test
// looks it up with at(), which throws for a missing key.
const std::pair<const char*, json> channelPosts[] = {
    {"pelmirWidgets", {{"method", "available"}}},
    {"pelmirIncomingShares", {{"method", "list"}}},
    {"pelmirSavedFiles", {{"method", "exists"}, {"id", std::string(64, 'a')}}},
    {"pelmirMediaAccess", {{"action", "settings"}, {"kind", "camera"}}},
    {"pelmirTransferActivity", {{"action", "end"}, {"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}},
};

const std::map<std::string, std::string> untrustedTexts {
    {"pelmirWidgets", "Untrusted widget request"},
    {"pelmirIncomingShares", "Untrusted share request."},
    {"pelmirSavedFiles", "Untrusted file request"},
    {"pelmirMediaAccess", "Invalid media permission request"},
    {"pelmirTransferActivity", "Untrusted transfer"},
};

class WindowLineageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Launching must come first: it opens the first window, and the view at index 0 exists
        // only after that.
        app.applicationDidFinishLaunching();
        platform.webViews.at(0)->currentURL = Url::parse("https://workspace.pelmir.test/Chat");
    }

    // The window the frame of `opener`'s page opens, if any, showing `address` once loaded.
    PelmirWindow* openFrom(PelmirWindow& opener, const FrameInfo& source, bool gesture, const char* address = "about:blank")
    {
        // A gesture stands for a click. Together with the source frame and the opener's own
        // lineage it determines whether a window opens and whether that window is trusted.
        NavigationAction action;
        action.request = Url::parse(address);
        action.sourceFrame = source;
        action.userGesture = gesture;
        auto* web = opener.createWebView(opener.web(), {}, action);
        auto* window = app.window(web);
        // A refused popup yields a null view, and the app must then know no window for it; an
        // opened view must always have one.
        EXPECT_EQ(web != nullptr, window != nullptr);
        // The view is put on the workspace's chat page whatever address was asked for. An
        // untrusted window therefore looks just like a trusted one by its page, and only its
        // lineage can explain a refusal.
        if (window)
            static_cast<FakeWebView&>(window->web()).currentURL = Url::parse("https://workspace.pelmir.test/Chat");
        return window;
    }

    PelmirWindow& first() { return *app.windows().at(0); }

    // Order matters: the app holds on to the platform it is given, so the platform is built before
    // it and destroyed after it, and the temporary data home outlives both.
    ScopedDataHome dataHome;
    FakeApplication platform;
    PelmirApp app {platform};
};

// There are three outcomes: a trusted main frame opens a trusted window even without a click, any
// other frame opens an untrusted one on a click, and without a click those other frames open
// nothing. Sharing the workspace's origin does not lift a subframe out of the second group.
TEST_F(WindowLineageTest, OnlyTheTrustedMainFrameOfATrustedWindowPassesTrustOnAndOtherFramesNeedAClick)
{
    struct Row {
        const char* label;
        FrameInfo source;
        bool gesture;
        bool opens;
        bool trusted;
    };
    const Row rows[] = {
        {"the workspace page, by script alone", workspacePage, false, true, true},
        {"a link host's page, on a click", linkHostPage, true, true, true},
        {"a page the workspace wrote into about:blank", workspaceBlankPage, false, true, true},
        {"a frame of the workspace's own origin, on a click", workspaceSub, true, true, false},
        {"a frame of the workspace's own origin, by script alone", workspaceSub, false, false, false},
        {"a link host's frame, by script alone", linkHostSub, false, false, false},
        {"a link host's frame, on a click", linkHostSub, true, true, false},
        {"another site's frame, by script alone", outsideSub, false, false, false},
        {"another site's frame, on a click", outsideSub, true, true, false},
        {"a provider's page, on a click", providerPage, true, true, false},
        {"a frame nobody could tell, by script alone", unknownFrame, false, false, false},
        {"a frame nobody could tell, on a click", unknownFrame, true, true, false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Windows opened by earlier rows stay open, so the count is compared with the one before
        // this row and not with a fixed number.
        auto before = app.windows().size();
        auto* opened = openFrom(first(), row.source, row.gesture);
        EXPECT_EQ(opened != nullptr, row.opens);
        EXPECT_EQ(app.windows().size(), before + (row.opens ? 1 : 0));
        // Lineage can be asked only of a window that exists; rows that expect a refusal have a
        // null pointer here.
        if (opened) {
            EXPECT_EQ(opened->hasTrustedLineage(), row.trusted);
        }
    }
    EXPECT_TRUE(first().hasTrustedLineage()) << "the first window opened by the app is trusted";
}

TEST_F(WindowLineageTest, AWindowOfUntrustedLineageOpensOnlyUntrustedWindowsAndOnlyOnAClick)
{
    // A subframe's click is the simplest way to get an untrusted window; the later tests borrow
    // one in the same way.
    auto* borrowed = openFrom(first(), linkHostSub, true);
    ASSERT_TRUE(borrowed);
    // Its own main frame looks like a trusted page: the opener made it so.
    EXPECT_EQ(openFrom(*borrowed, linkHostPage, false), nullptr);
    // The same page was just refused by script alone, so the click is what lets this one open. It
    // does not restore trust.
    auto* further = openFrom(*borrowed, linkHostPage, true);
    ASSERT_TRUE(further);
    EXPECT_FALSE(further->hasTrustedLineage());
    // Distrust passes down each generation: even the workspace's own page, opening a workspace
    // address on a click, cannot win trust back for a window two steps away.
    auto* furthest = openFrom(*further, workspacePage, true, "https://workspace.pelmir.test/Meet");
    ASSERT_TRUE(furthest);
    EXPECT_FALSE(furthest->hasTrustedLineage());
}

TEST_F(WindowLineageTest, EveryChannelRefusesAWindowOfUntrustedLineageBeforeItsBodyIsRead)
{
    // This one opens by script alone, as the workspace's main frame may, while the borrowed window
    // needs the click because a subframe asks for it.
    auto* trusted = openFrom(first(), workspacePage, false);
    auto* borrowed = openFrom(first(), linkHostSub, true);
    ASSERT_TRUE(trusted && borrowed);
    for (auto& [name, body] : channelPosts) {
        SCOPED_TRACE(name);
        // Handlers are looked up through each window's own configuration, so the check covers what
        // that window was actually given.
        auto* trustedHandler = trusted->web().configuration().userContentController->handler(name);
        auto* handler = borrowed->web().configuration().userContentController->handler(name);
        ASSERT_TRUE(trustedHandler && handler);
        for (auto& page : {workspacePage, linkHostPage}) {
            // The frame in the message is one that a trusted window would accept, so the view set
            // on the next line is what ties the message to the untrusted window.
            auto sent = message(name, body, page);
            sent.webView = &borrowed->web();
            auto screened = sent;
            // With the body gone, the refusal can rest only on the sender, and it must already
            // carry the final text.
            screened.body = nullptr;
            auto refusal = handler->refuseSender(screened);
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->text, untrustedTexts.at(name));
            // The complete message takes the ordinary route and must end in the same text,
            // answered once, so the early check and the handler agree.
            auto outcome = send(*handler, sent);
            EXPECT_EQ(outcome->answers, 1);
            EXPECT_EQ(outcome->error, untrustedTexts.at(name));
        }
        // The counterpart: the same workspace page in a trusted popup passes with a null body,
        // which shows that lineage made the difference above.
        auto sent = message(name, nullptr, workspacePage);
        sent.webView = &trusted->web();
        EXPECT_FALSE(trustedHandler->refuseSender(sent)) << "the workspace page's own popup is refused";
    }
}

TEST_F(WindowLineageTest, AWindowOfUntrustedLineageAsksTheUserNothingAndHandsNothingToTheDesktop)
{
    auto* borrowed = openFrom(first(), linkHostSub, true);
    ASSERT_TRUE(borrowed);
    // The borrowed window was opened last, so its fake is at the back. The reference lets the
    // later check see sheets added by the calls below.
    auto& sheets = platform.windows.back()->sheets;
    int alerts = 0;
    // The page waits for its dialog, so each callback must still run although no sheet is shown:
    // the alert simply completes, the confirmation gives false and the prompt counts as cancelled.
    borrowed->runJavaScriptAlertPanel(borrowed->web(), "Your session expired.", linkHostPage, Once<>([&] { ++alerts; }));
    std::optional<bool> confirmed;
    borrowed->runJavaScriptConfirmPanel(borrowed->web(), "Sign in again?", linkHostPage, Once<bool>([&](bool value) {
        confirmed = value;
    }));
    std::optional<std::optional<std::string>> typed;
    borrowed->runJavaScriptTextInputPanel(borrowed->web(), "Password:", std::string(), linkHostPage,
        Once<std::optional<std::string>>([&](std::optional<std::string> value) { typed = value; }));
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(confirmed, false);
    // in_place builds an outer value that is present and holds an empty one, meaning answered with
    // no text. A plain nullopt would mean that the prompt never answered.
    EXPECT_EQ(typed, std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
    EXPECT_TRUE(sheets.empty());

    std::optional<PermissionDecision> decision;
    // Origin and frame are both the workspace's own, so the denial has to come from the window.
    borrowed->requestMediaCapturePermission(borrowed->web(), workspaceOrigin, workspacePage,
        MediaCaptureType::CameraAndMicrophone, Once<PermissionDecision>([&](PermissionDecision value) { decision = value; }));
    EXPECT_EQ(decision, PermissionDecision::Deny);

    std::vector<std::string> handedOver;
    // Stands in for the desktop and accepts every address, so a single hand-over would leave its
    // text in the list.
    borrowed->setDefaultHandler([&](const Url& address) {
        handedOver.push_back(address.text());
        return true;
    });
    NavigationAction action;
    action.request = Url::parse("https://outside.example/offer");
    // Source and target are the same main frame, so this is a page navigating itself to an outside
    // address and not a popup request.
    action.targetFrame = linkHostPage;
    action.sourceFrame = linkHostPage;
    borrowed->decidePolicyForNavigationAction(borrowed->web(), action, Once<NavigationActionPolicy>([](auto) { }));
    // The message is evaluated only when the expectation fails, and then the list has an element,
    // so front() is never called on an empty one.
    EXPECT_TRUE(handedOver.empty()) << handedOver.front();
}

// Two conditions must hold together: a trusted window and a trusted main frame. Every row is put
// to both windows, and the borrowed one says no even where the trusted one says yes.
TEST_F(WindowLineageTest, OnlyTheWorkspacePageOfATrustedWindowNotifies)
{
    auto* trusted = openFrom(first(), workspacePage, false);
    auto* borrowed = openFrom(first(), linkHostSub, true);
    ASSERT_TRUE(trusted && borrowed);
    struct Row {
        const char* label;
        FrameInfo frame;
        bool notifies;
    };
    const Row rows[] = {
        {"the workspace page", workspacePage, true},
        {"a link host's page", linkHostPage, true},
        {"a frame of the workspace's own origin", workspaceSub, false},
        {"a link host's frame", linkHostSub, false},
        {"another site's frame", outsideSub, false},
        {"a provider's page", providerPage, false},
        {"a frame nobody could tell", unknownFrame, false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(trusted->allowsNotifications(trusted->web(), row.frame), row.notifies);
        EXPECT_FALSE(borrowed->allowsNotifications(borrowed->web(), row.frame)) << "a window a frame opened";
    }
    // The engine learns the link hosts' origins, and only those, with every window's view.
    const std::vector<SecurityOrigin> granted {workspaceOrigin, linkHostOrigin};
    // Vectors compare element by element, so an extra origin, a missing one or a different order
    // fails here.
    EXPECT_EQ(trusted->web().configuration().notificationOrigins, granted);
}

} // namespace
