// The page's life in the workspace window against the platform fakes: title and sign-in state on commit,
// the failure sheet, a crashed page process, a page closing its window, and the page's dialogs.

#include "fakes/FakePlatform.h"
#include "main/PelmirApp.h"
#include "main/PelmirWindow.h"
#include "main/TransferActivity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// For addresses that must parse: value() throws on an empty result, so a mistyped row fails
// instead of quietly turning into "no address".
Url url(const std::string& text) { return Url::parse(text).value(); }

// The workspace page's main frame, whose dialogs the window shows as they are.
const FrameInfo pageFrame {true, Url::parse("https://workspace.pelmir.test/Chat"), {"https", "workspace.pelmir.test", 0}};

// Holds one window made directly on the fake platform, without an app, so index 0 is the window
// under test in both of the platform's lists.
class PageLifecycleTest : public testing::Test {
protected:
    FakeWebView& web() { return *platform.webViews.at(0); }
    FakeWindow& sheetWindow() { return *platform.windows.at(0); }

    // Ends the oldest sheet with the button (and field text).
    void answer(int button, std::string text = {})
    {
        // pendingSheets holds the callbacks still waiting, while sheets records what was shown.
        // Answering shortens only the first, so a test can still count sheets that have ended.
        auto& pending = sheetWindow().pendingSheets;
        ASSERT_FALSE(pending.empty());
        // The callback is taken out of the queue before it runs, so the queue is already in order
        // if the callback brings up another sheet.
        auto done = std::move(pending.front());
        pending.pop_front();
        done(AlertResponse {button, std::move(text)});
    }

    FakeApplication platform;
    // Declared after the platform it refers to, so that it is destroyed first.
    PelmirWindow window {platform, {}};
};

// One commit: the sign-in state before it, the page it shows (none when the web view has no
// address), and the state and title expected after it.
struct CommitCase {
    const char* label;
    bool signingInBefore;
    std::optional<std::string> current;
    bool signingInAfter;
    std::string title;
};

TEST_F(PageLifecycleTest, CommitKeepsTheTitleAndSignInInStep)
{
    const CommitCase cases[] = {
        {"workspace page", false, "https://workspace.pelmir.test/Inbox", false, "Pelmir"},
        {"workspace page ends a sign-in", true, "https://workspace.pelmir.test/api/auth/sso/callback?code=c", false, "Pelmir"},
        {"link host ends a sign-in", true, "https://www.pelmir.test/", false, "Pelmir"},
        {"provider page during a sign-in", true, "https://idp.pelmir.test/authorize?x=1", true, "idp.pelmir.test"},
        {"provider page on its own port", true, "https://idp.pelmir.test:8443/step", true, "idp.pelmir.test"},
        {"about:blank during a sign-in", true, "about:blank", true, "Pelmir"},
        {"about:blank", false, "about:blank", false, "Pelmir"},
        {"workspace host on another port keeps a sign-in", true, "https://workspace.pelmir.test:8443/", true,
            "workspace.pelmir.test"},
        {"nothing shown", true, std::nullopt, true, "unchanged"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        if (row.signingInBefore) {
            // The workspace page starts a sign-in and the provider's load begins.
            NavigationAction start;
            start.request = url("https://idp.pelmir.test/authorize?response_type=code"
                                "&redirect_uri=https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback");
            start.targetFrame = FrameInfo {true, url("https://workspace.pelmir.test/"), {"https", "workspace.pelmir.test", 0}};
            start.sourceFrame = *start.targetFrame;
            // The decision itself is dropped. The call is made for what the window remembers from
            // it, which the start of the load on the next line then turns into a sign-in under
            // way.
            window.decidePolicyForNavigationAction(web(), start, Once<NavigationActionPolicy>([](NavigationActionPolicy) { }));
            window.didStartProvisionalNavigation(web());
            ASSERT_TRUE(window.signingInWithProvider());
        }
        // A marker no page would produce: if it survives the commit, the window left the title
        // alone, as expected when nothing is shown.
        sheetWindow().windowTitle = "unchanged";
        web().currentURL = row.current ? std::optional<Url>(url(*row.current)) : std::nullopt;
        window.didCommitNavigation(web());
        EXPECT_EQ(window.signingInWithProvider(), row.signingInAfter);
        EXPECT_EQ(sheetWindow().windowTitle, row.title);
    }
}

// One failed load. With sheet false the last two fields play no part; with sheet true, button is
// the answer given and loaded the address that must then be requested, or none after Cancel.
struct FailureCase {
    const char* label;
    Error error;
    std::optional<std::string> failing;
    bool sheet;
    int button = 0;
    std::optional<std::string> loaded = std::nullopt;
};

TEST_F(PageLifecycleTest, LoadFailures)
{
    const Error refused {urlLoadingErrorDomain, 39, "Could not connect: Connection refused"};
    const FailureCase cases[] = {
        {"retry a workspace page", refused, "https://workspace.pelmir.test/Calendar?day=1", true, 0,
            "https://workspace.pelmir.test/Calendar?day=1"},
        {"cancel", refused, "https://workspace.pelmir.test/Calendar", true, 1},
        {"a provider page retries home", refused, "https://idp.pelmir.test/authorize", true, 0, "https://workspace.pelmir.test/"},
        {"no failing address retries home", refused, std::nullopt, true, 0, "https://workspace.pelmir.test/"},
        {"workspace host on another port retries home", refused, "https://workspace.pelmir.test:8443/", true, 0,
            "https://workspace.pelmir.test/"},
        {"name resolution", {urlLoadingErrorDomain, 0, "Error resolving host"}, "https://api.pelmir.test/", true, 0,
            "https://api.pelmir.test/"},
        {"cancelled load", {urlLoadingErrorDomain, cancelledLoadingCode, "Load request cancelled"},
            "https://workspace.pelmir.test/", false},
        {"policy: interrupted by a download", {"WebKitPolicyError", 102, "Frame load interrupted"},
            "https://workspace.pelmir.test/__download", false},
        {"policy: cancelled", {"WebKitPolicyError", 199, "Policy"}, "https://workspace.pelmir.test/", false},
        {"a navigation the engine stopped", {"pelmir-blocked-navigation", 1, "The navigation was not allowed."},
            "pelmir-blocked:https://outside.example/", false},
        {"download error", {"WebKitDownloadError", 400, "cancelled"}, std::nullopt, false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The same window serves all the rows, so both records are emptied for the counts below to
        // concern this row only.
        web().loads.clear();
        sheetWindow().sheets.clear();
        window.didFailProvisionalNavigation(web(), row.error, row.failing ? std::optional<Url>(url(*row.failing)) : std::nullopt);
        if (!row.sheet) {
            EXPECT_TRUE(sheetWindow().sheets.empty());
            continue;
        }
        ASSERT_EQ(sheetWindow().sheets.size(), 1u);
        auto& sheet = sheetWindow().sheets[0];
        EXPECT_EQ(sheet.message, row.error.description);
        // The order matters as much as the titles: the answer comes back as an index, so 0 has to
        // mean Retry and 1 Cancel.
        ASSERT_EQ(sheet.buttons.size(), 2u);
        EXPECT_EQ(sheet.buttons[0].title, "Retry");
        EXPECT_EQ(sheet.buttons[1].title, "Cancel");
        EXPECT_FALSE(sheet.textField);
        // Nothing may be requested while the question is open; the load belongs to the answer.
        EXPECT_TRUE(web().loads.empty()) << "loaded before the sheet ended";
        answer(row.button);
        if (row.loaded) {
            ASSERT_EQ(web().loads.size(), 1u);
            EXPECT_EQ(web().loads[0].url.text(), *row.loaded);
            EXPECT_EQ(web().loads[0].timeoutSeconds, 60);
        } else {
            EXPECT_TRUE(web().loads.empty());
        }
    }
}

// There is no limit on retries and no memory of an earlier failure: the same error on the same
// address asks each time, so three rounds give three sheets and three loads.
TEST_F(PageLifecycleTest, EveryFailedRetryAsksAgain)
{
    const Error refused {urlLoadingErrorDomain, 39, "Connection refused"};
    auto page = url("https://workspace.pelmir.test/Inbox");
    for (int attempt = 0; attempt < 3; ++attempt) {
        window.didFailProvisionalNavigation(web(), refused, page);
        // Ends this round's sheet before the next failure arrives, so one sheet at a time is
        // pending.
        answer(0);
    }
    EXPECT_EQ(sheetWindow().sheets.size(), 3u);
    EXPECT_EQ(web().loads.size(), 3u);
}

// With no current address there is nothing to reload, so the window loads home; with one, it
// reloads in place. Neither path tells the user anything, by a sheet or by an alert of the
// application.
TEST_F(PageLifecycleTest, ACrashedPageProcessReloadsWithoutAMessage)
{
    window.webContentProcessDidTerminate(web());
    ASSERT_EQ(web().loads.size(), 1u) << "a window that never loaded a page loads home";
    EXPECT_EQ(web().loads[0].url.text(), "https://workspace.pelmir.test/");
    EXPECT_EQ(web().reloads, 0);

    web().currentURL = url("https://workspace.pelmir.test/Chat");
    window.webContentProcessDidTerminate(web());
    EXPECT_EQ(web().reloads, 1);
    // Still the single load from the first crash, which shows that the second went through reload
    // and not through another load.
    EXPECT_EQ(web().loads.size(), 1u);
    EXPECT_TRUE(sheetWindow().sheets.empty());
    EXPECT_TRUE(platform.alerts.empty());
}

// Begins a transfer on the window's channel, as the workspace page does.
void beginTransfer(WebView& view)
{
    auto* handler = view.configuration().userContentController->handler("pelmirTransferActivity");
    ASSERT_TRUE(handler);
    ScriptMessage message;
    message.name = "pelmirTransferActivity";
    message.body = {{"id", "5B4A3C1E-0000-4000-8000-000000000001"}, {"action", "begin"}};
    message.frameInfo = FrameInfo {true, url("https://workspace.pelmir.test/Chat"), {"https", "workspace.pelmir.test", 0}};
    // The message carries the web view it came from, so the same helper serves the popup in the
    // app test as well as the fixture's window.
    message.webView = &view;
    std::optional<ScriptReplyValue> reply;
    handler->didReceiveScriptMessage(message, ScriptReply([&](ScriptReplyValue value) { reply = std::move(value); }));
    ASSERT_TRUE(reply && std::holds_alternative<nlohmann::json>(*reply)) << "the transfer was not accepted";
}

// Gives the handler under its real type. A reference cast throws std::bad_cast if something else
// is registered under the name, so a mix-up cannot pass as an idle transfer.
const TransferActivity& transfers(WebView& view)
{
    return dynamic_cast<const TransferActivity&>(*view.configuration().userContentController->handler("pelmirTransferActivity"));
}

// The transfers end as soon as the next load starts, without waiting for its commit: no commit is
// reported in this test.
TEST_F(PageLifecycleTest, ANewNavigationEndsThePagesTransfers)
{
    beginTransfer(web());
    ASSERT_TRUE(transfers(web()).holdsActivity());
    window.didStartProvisionalNavigation(web());
    EXPECT_FALSE(transfers(web()).holdsActivity());
    EXPECT_TRUE(transfers(web()).requests().empty());
}

// Needs a whole app and not the fixture's lone window, because closing must also take the window
// off the app's list. The page closes it through webViewDidClose, the call the engine makes for
// window.close().
TEST(PageClosesItsWindow, TheWindowClosesLeavesTheListAndEndsItsTransfers)
{
    FakeApplication platform;
    PelmirApp app {platform};
    app.applicationDidFinishLaunching();
    // The launch has already made window 0, so this one is index 1 both in the app's list and on
    // the platform.
    auto* popup = app.makeWindow({});
    ASSERT_EQ(app.windows().size(), 2u);
    beginTransfer(*popup);
    const auto& activity = transfers(*popup);
    ASSERT_TRUE(activity.holdsActivity());
    auto& closing = *app.windows()[1];
    closing.webViewDidClose(*popup);
    EXPECT_FALSE(activity.holdsActivity());
    EXPECT_FALSE(platform.windows[1]->visible);
    ASSERT_EQ(app.windows().size(), 1u);
    // Checks which window is left and not just how many: it has to be the one made at launch.
    EXPECT_EQ(&app.windows()[0]->web(), platform.webViews[0]);
}

// One answer tried on both a confirm and a prompt. The typed text matters only to the prompt,
// where an empty string (OK with nothing typed) differs from no value (Cancel).
struct DialogCase {
    const char* label;
    int button;
    std::string typed;
    bool expectedConfirm;
    std::optional<std::string> expectedPrompt;
};

// An alert has one outcome, so index 1 must finish it just as index 0 does, and must run the
// callback exactly once. The text keeps its line break and leading spaces.
TEST_F(PageLifecycleTest, AlertShowsThePagesTextAndAnswersNothingWhateverTheButton)
{
    for (int button : {0, 1}) {
        SCOPED_TRACE(button);
        sheetWindow().sheets.clear();
        int answered = 0;
        window.runJavaScriptAlertPanel(web(), "Hello from the page\n  with spaces", pageFrame, Once<>([&] { ++answered; }));
        ASSERT_EQ(sheetWindow().sheets.size(), 1u);
        EXPECT_EQ(sheetWindow().sheets[0].message, "Hello from the page\n  with spaces");
        EXPECT_TRUE(sheetWindow().sheets[0].buttons.empty()) << "the platform's own single button";
        EXPECT_EQ(answered, 0) << "answered before the sheet ended";
        answer(button);
        EXPECT_EQ(answered, 1);
    }
}

// Button 0 means true for the confirm and the field's text for the prompt. Button 1 means false
// and no value, even when something was typed: "typed anyway" must not reach the page.
TEST_F(PageLifecycleTest, ConfirmAndPromptAnswers)
{
    const DialogCase cases[] = {
        {"OK", 0, "Weekly", true, "Weekly"},
        {"OK with an empty field", 0, "", true, ""},
        {"Cancel", 1, "typed anyway", false, std::nullopt},
        {"closed without a button counts as Cancel", 1, "", false, std::nullopt},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        sheetWindow().sheets.clear();
        // Starts empty, so the check before the answer asks whether any reply has come yet, not
        // whether the reply was false.
        std::optional<bool> confirmed;
        window.runJavaScriptConfirmPanel(web(), "Delete the draft?", pageFrame, Once<bool>([&](bool value) { confirmed = value; }));
        ASSERT_EQ(sheetWindow().sheets.size(), 1u);
        EXPECT_EQ(sheetWindow().sheets[0].message, "Delete the draft?");
        ASSERT_EQ(sheetWindow().sheets[0].buttons.size(), 2u);
        EXPECT_EQ(sheetWindow().sheets[0].buttons[0].title, "OK");
        EXPECT_EQ(sheetWindow().sheets[0].buttons[1].title, "Cancel");
        EXPECT_FALSE(confirmed);
        answer(row.button);
        EXPECT_EQ(confirmed, row.expectedConfirm);

        // Drops the confirm's sheet so that index 0 below is the prompt's.
        sheetWindow().sheets.clear();
        // Kept apart from text because a cancelled prompt answers with no value, which looks the
        // same as a callback that never ran.
        bool answered = false;
        std::optional<std::string> text;
        window.runJavaScriptTextInputPanel(web(), "Name of the list?", std::string("Groceries"), pageFrame,
            Once<std::optional<std::string>>([&](std::optional<std::string> value) {
                answered = true;
                text = std::move(value);
            }));
        ASSERT_EQ(sheetWindow().sheets.size(), 1u);
        auto& sheet = sheetWindow().sheets[0];
        EXPECT_EQ(sheet.message, "Name of the list?");
        // The page's default text is what the field starts with; the text the answer brings
        // replaces it in the result.
        EXPECT_EQ(sheet.textField, "Groceries");
        EXPECT_EQ(sheet.textFieldWidth, 260);
        EXPECT_EQ(sheet.textFieldHeight, 24);
        ASSERT_EQ(sheet.buttons.size(), 2u);
        EXPECT_EQ(sheet.buttons[0].title, "OK");
        answer(row.button, row.typed);
        EXPECT_TRUE(answered);
        EXPECT_EQ(text, row.expectedPrompt);
    }
}

// Whose the dialog is decides whether it is shown and what it says: the workspace page's own main frame asks with
// its text alone, the provider's page that the window's own sign-in shows asks under its host's name, and every
// other frame (a frame inside either page, whatever its origin; a provider's page with no sign-in of the window's
// under way; a frame nobody could tell) is answered at once, unseen: an alert with nothing, a confirm with false, a
// prompt with no text.
TEST_F(PageLifecycleTest, OnlyTheWindowsOwnPageAsksAndAProvidersPageSaysWhoseItIs)
{
    // Builds a frame on an https origin. Port 0 goes with an address that names no port; the rows
    // on 8443 have to pass theirs.
    auto at = [](bool main, const char* address, const char* host, int port = 0) {
        return FrameInfo {main, Url::parse(address), {"https", host, port}};
    };
    struct Row {
        const char* label;
        FrameInfo frame;
        const char* shown; // the page the window shows
        // Tells apart two rows with the same frame and page: the provider's authorize page is
        // shown during the window's sign-in and refused without one.
        bool signingIn; // the window's own sign-in brought that page in
        // An empty string means that the sheet is shown with nothing added to the page's text; no
        // value means that the page gets its answer without a sheet.
        std::optional<std::string> informativeText; // none: not shown
    };
    const char* workspacePage = "https://workspace.pelmir.test/Chat";
    const char* providerPage = "https://idp.pelmir.test/authorize";
    // The host is given with its port when the origin names one, as in "idp.pelmir.test:8443"; the
    // window title, by contrast, leaves the port out. Being a main frame is not enough during a
    // sign-in: other.pelmir.test is refused while idp.pelmir.test is the page shown.
    const Row rows[] = {
        {"the workspace page", pageFrame, workspacePage, false, ""},
        {"a link host's page", at(true, "https://www.pelmir.test/", "www.pelmir.test"), "https://www.pelmir.test/", false, ""},
        {"the workspace page while a sign-in starts", pageFrame, workspacePage, true, ""},
        {"a frame of the page's own origin", at(false, "about:srcdoc", "workspace.pelmir.test"), workspacePage, false,
            std::nullopt},
        {"a frame on a link host", at(false, "https://www.pelmir.test/embed", "www.pelmir.test"), workspacePage, false,
            std::nullopt},
        {"the provider's page of the window's sign-in", at(true, providerPage, "idp.pelmir.test"), providerPage, true,
            "This message comes from “idp.pelmir.test”."},
        {"the provider's page on its own port", at(true, "https://idp.pelmir.test:8443/step", "idp.pelmir.test", 8443),
            "https://idp.pelmir.test:8443/step", true, "This message comes from “idp.pelmir.test:8443”."},
        {"a frame inside the provider's page", at(false, "https://idp.pelmir.test/widget", "idp.pelmir.test"),
            providerPage, true, std::nullopt},
        {"another site's page than the provider's shown", at(true, "https://other.pelmir.test/", "other.pelmir.test"),
            providerPage, true, std::nullopt},
        {"a provider's page with no sign-in under way", at(true, providerPage, "idp.pelmir.test"), providerPage, false,
            std::nullopt},
        {"a page on another port", at(true, "https://workspace.pelmir.test:8443/", "workspace.pelmir.test", 8443),
            "https://workspace.pelmir.test:8443/", false, std::nullopt},
        {"another site's frame", at(false, "https://other.pelmir.test/embed", "other.pelmir.test"), workspacePage, false,
            std::nullopt},
        {"a workspace frame on another port", at(false, "https://www.pelmir.test:8443/", "www.pelmir.test", 8443),
            workspacePage, false, std::nullopt},
        {"an opaque frame", FrameInfo {false, Url::parse("https://workspace.pelmir.test/sandboxed"), {}}, workspacePage,
            false, std::nullopt},
        {"an opaque main frame", FrameInfo {true, Url::parse("about:blank"), {}}, "about:blank", false, std::nullopt},
        {"a plain http page", FrameInfo {true, Url::parse("http://workspace.pelmir.test/"), {"http", "workspace.pelmir.test", 0}},
            "http://workspace.pelmir.test/", false, std::nullopt},
        {"a frame nobody could tell", FrameInfo {}, workspacePage, false, std::nullopt},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from the workspace page, which ends any sign-in.
        web().currentURL = url(workspacePage);
        window.didCommitNavigation(web());
        // Goes through the same two steps as a real sign-in, the policy decision and then the
        // start of the load, since the window has no direct way here to set the state.
        if (row.signingIn) {
            NavigationAction start;
            start.request = url("https://idp.pelmir.test/authorize?response_type=code"
                                "&redirect_uri=https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback");
            start.targetFrame = pageFrame;
            start.sourceFrame = pageFrame;
            window.decidePolicyForNavigationAction(web(), start, Once<NavigationActionPolicy>([](NavigationActionPolicy) { }));
            window.didStartProvisionalNavigation(web());
        }
        web().currentURL = url(row.shown);
        // Committing the workspace page would end the sign-in just begun, so the row with a
        // sign-in still on the workspace page has to skip the commit. The std::string makes this a
        // comparison of text and not of pointers.
        if (std::string(row.shown) != workspacePage)
            window.didCommitNavigation(web());
        // Confirms the setup before any dialog is asked, so a wrong sign-in state is not mistaken
        // for a wrong dialog.
        ASSERT_EQ(window.signingInWithProvider(), row.signingIn);
        auto& sheets = sheetWindow().sheets;
        sheets.clear();
        int alerted = 0;
        std::optional<bool> confirmed;
        // Two levels: the outer one tells whether the callback ran, the inner one what it was
        // given.
        std::optional<std::optional<std::string>> typed;
        // All three dialogs are asked before any is answered, so shown ones pile up as three
        // pending sheets, while refused ones must have replied by the time these calls return.
        window.runJavaScriptAlertPanel(web(), "Saved.", row.frame, Once<>([&] { ++alerted; }));
        window.runJavaScriptConfirmPanel(web(), "Delete?", row.frame, Once<bool>([&](bool value) { confirmed = value; }));
        window.runJavaScriptTextInputPanel(web(), "Name?", std::string("Weekly"), row.frame,
            Once<std::optional<std::string>>([&](std::optional<std::string> value) { typed = value; }));
        if (!row.informativeText) {
            EXPECT_TRUE(sheets.empty());
            EXPECT_EQ(alerted, 1);
            EXPECT_EQ(confirmed, false);
            // std::in_place makes an outer value that holds an empty inner one, meaning "answered
            // with no text". A bare std::nullopt would make the outer one empty, meaning "not
            // answered".
            EXPECT_EQ(typed, std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
            continue;
        }
        ASSERT_EQ(sheets.size(), 3u);
        EXPECT_EQ(sheets[0].message, "Saved.");
        EXPECT_EQ(sheets[1].message, "Delete?");
        EXPECT_EQ(sheets[2].message, "Name?");
        for (auto& sheet : sheets)
            EXPECT_EQ(sheet.informativeText, *row.informativeText);
        // The sheets end oldest first: alert, confirm, prompt. The text goes along with each
        // answer, but only the prompt's callback can pass it on.
        for (int i = 0; i < 3; ++i)
            answer(0, "Weekly");
        EXPECT_EQ(alerted, 1);
        EXPECT_EQ(confirmed, true);
        EXPECT_EQ(typed, std::optional<std::optional<std::string>>(std::string("Weekly")));
    }
}

// Print follows the channels: the main frame of a link host's page in a window of trusted lineage, no other frame.
TEST_F(PageLifecycleTest, OnlyTheTrustedMainFramePrints)
{
    // Each frame is paired with whether it may print. The origin decides together with the frame's
    // place: the workspace's own origin in a subframe is refused, and so are the sign-in host and
    // the workspace host on port 8443.
    const std::pair<FrameInfo, bool> rows[] = {
        {pageFrame, true},
        {FrameInfo {true, Url::parse("https://www.pelmir.test/"), {"https", "www.pelmir.test", 0}}, true},
        {FrameInfo {false, Url::parse("https://workspace.pelmir.test/embed"), {"https", "workspace.pelmir.test", 0}}, false},
        {FrameInfo {false, Url::parse("https://other.pelmir.test/"), {"https", "other.pelmir.test", 0}}, false},
        {FrameInfo {true, Url::parse("https://idp.pelmir.test/authorize"), {"https", "idp.pelmir.test", 0}}, false},
        {FrameInfo {true, Url::parse("https://login.pelmir.test/"), {"https", "login.pelmir.test", 0}}, false},
        {FrameInfo {true, Url::parse("https://workspace.pelmir.test:8443/"), {"https", "workspace.pelmir.test", 8443}}, false},
        {FrameInfo {}, false},
    };
    for (auto& [frame, prints] : rows) {
        // The last row's frame has no address, so the trace needs a name for it instead of reading
        // an empty optional.
        SCOPED_TRACE(frame.request ? frame.request->text() : "nobody");
        // No page is committed in this test, so the answer follows from the window's own lineage
        // and the frame passed in, not from an address on show.
        EXPECT_EQ(window.allowsPrinting(web(), frame), prints);
    }
}

// An absent default must still give a text field, only an empty one. The failure sheet is the
// contrast: it has no field at all.
TEST_F(PageLifecycleTest, APromptWithoutDefaultTextStartsEmpty)
{
    window.runJavaScriptTextInputPanel(web(), "Name?", std::nullopt, pageFrame, Once<std::optional<std::string>>([](auto) { }));
    ASSERT_EQ(sheetWindow().sheets.size(), 1u);
    EXPECT_EQ(sheetWindow().sheets[0].textField, "");
    // Ends the sheet, so the prompt's callback runs here and is not left waiting when the fixture
    // is torn down.
    answer(1);
}

} // namespace
