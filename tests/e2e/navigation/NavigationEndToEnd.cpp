// The navigation policy and the page's lifecycle in the real engine (see NavigationHarness.h).

#include "NavigationHarness.h"
#include "main/WorkspaceChannels.h"

namespace {

// The link is observed twice: handedOver lists what the app gave away, and recordedAddresses()
// what the desktop's handler received. The wait is on the second, which comes last, so handedOver
// can be compared without a wait of its own. It is compared whole, so a second hand-over of the
// same click would fail the test too.
TEST_F(NavigationTest, AMainFrameLinkToAnOutsidePageGoesToTheDesktopAndTheWindowStays)
{
    auto& window = open(policyPage);
    SiteLog requests("requests.log");
    run(window, "go('outside')");
    ASSERT_TRUE(runUntil([&] { return contains(recordedAddresses(), "https://other.pelmir.test/from-link"); }))
        << "the desktop's handler was not started with the address";
    EXPECT_EQ(handedOver, std::vector<std::string> {"https://other.pelmir.test/from-link"});
    EXPECT_EQ(shown(window), policyPage);
    EXPECT_FALSE(contains(requested(requests, "other.pelmir.test"), "/from-link")) << "the outside page was loaded";
    EXPECT_TRUE(shownDialogs().empty());
}

// Nine links are clicked and five must come through. The four to be refused (ftp, file, user-info,
// user-port) stand first in the list, which is what lets the wait for the fifth hand-over also
// cover them: one wrongly let through would already be in handedOver and break the comparison.
TEST_F(NavigationTest, MailPhoneAndWebLinksOnAnyPortReachTheirHandlersOtherSchemesAndOddAddressesNothing)
{
    auto& window = open(policyPage);
    for (auto* link : {"ftp", "file", "user-info", "user-port", "odd-port", "mailto", "tel", "outside-http", "local-port"})
        run(window, std::string("go('") + link + "')");
    // In the order of the last five links above: odd-port, mailto, tel, outside-http, local-port.
    // A link added to the loop that should be handed over needs its address at the same place
    // here.
    const std::vector<std::string> expected {"https://other.pelmir.test:8443/odd-port", "mailto:someone@pelmir.test?subject=Hello",
        "tel:+15550100", "http://other.pelmir.test/from-http-link", "http://localhost:3000/from-local"};
    ASSERT_TRUE(runUntil([&] { return handedOver.size() >= expected.size(); }));
    // The decisions come in the order of the clicks: by the last one, every earlier one was made.
    EXPECT_EQ(handedOver, expected);
    // The desktop's side is compared as a set, since the order in which the handler records the
    // addresses is not promised; order and duplicates are already covered by handedOver. Waiting
    // for all five before the record is removed below keeps a late one from turning up after the
    // removal.
    ASSERT_TRUE(runUntil([&] { return recordedAddresses().size() >= expected.size(); }));
    auto desktop = recordedAddresses();
    EXPECT_EQ(std::set<std::string>(desktop.begin(), desktop.end()), std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(shown(window), policyPage);
    fs::remove(Session::recorded);
}

// The frame moves itself once by script and once by a link. Each target carries its own "moved"
// value, so the report of the first load cannot satisfy the wait for the second. That the window
// still shows policyPage proves the loads happened in the frame and not in the top page.
TEST_F(NavigationTest, ACrossOriginFrameNavigatesItselfAndNothingReachesTheDesktop)
{
    auto& window = open(policyPage);
    SiteLog reports("reports.log");
    run(window, "tellFrame('self-script')");
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://other.pelmir.test/fixtures/nav-cross-frame.html?moved=script"); }))
        << "the frame's own script navigation did not load in the frame";
    run(window, "tellFrame('self-link')");
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://other.pelmir.test/fixtures/nav-cross-frame.html?moved=link"); }))
        << "the frame's link did not load in the frame";
    EXPECT_EQ(shown(window), policyPage);
    EXPECT_TRUE(handedOver.empty());
}

TEST_F(NavigationTest, ACrossOriginFrameCannotTakeTheTopPageOutsideNorReachTheDesktop)
{
    auto& window = open(policyPage);
    SiteLog requests("requests.log");
    LoadWatch loads(window);
    // By script: the engine lets it through (the frame had the user's gesture), the frames are unknown, and the
    // web process stops the top-level request before it leaves.
    run(window, "tellFrame('top-script')");
    // An ended load with nothing committed is the sign of a stopped navigation. The wait comes
    // before the check because an empty list of commits would also be seen while the load is still
    // under way.
    ASSERT_TRUE(runUntil([&] { return loads.finished >= 1; })) << "the frame's navigation of the top page never ended";
    EXPECT_TRUE(loads.committed.empty()) << "a page committed in the main frame";
    // By a link: the engine makes it a new-window request from the frame.
    run(window, "tellFrame('top-link')");
    // A workspace page, from the same frame, may go to the top: it shows that the frame's earlier requests ran.
    run(window, "tellFrame('top-workspace')");
    ASSERT_TRUE(runUntil([&] { return !loads.committed.empty(); }));
    // Compared as a whole list, so this is also the check that neither outside address committed
    // before the workspace page did. The absences below are checked after this commit for the same
    // reason: by then the frame's two outside attempts have had their turn.
    EXPECT_EQ(loads.committed, std::vector<std::string> {"https://workspace.pelmir.test/fixtures/nav-target.html?via=frame"});
    auto outside = requested(requests, "other.pelmir.test");
    EXPECT_FALSE(contains(outside, "/from-frame-script")) << "the outside host was asked";
    EXPECT_FALSE(contains(outside, "/from-frame-link")) << "the outside host was asked";
    EXPECT_TRUE(handedOver.empty());
    EXPECT_TRUE(recordedAddresses().empty());
    EXPECT_EQ(Session::app->windows().size(), 1u);
    EXPECT_TRUE(shownDialogs().empty()) << "a stopped navigation showed the failure sheet";
}

// The link that must lead nowhere, app-link-api, is clicked before the one that must work. Once
// /Calendar is shown and asked for, the earlier click has been decided, so the absence of a
// request under /api/keys means something.
TEST_F(NavigationTest, AnAppLinkInThePageLoadsItsWorkspacePageInTheSameWindow)
{
    auto& window = open(policyPage);
    SiteLog requests("requests.log");
    run(window, "go('app-link-api')");
    run(window, "go('app-link')");
    ASSERT_TRUE(runUntil([&] { return shown(window) == std::string(workspace) + "/Calendar"; }));
    ASSERT_TRUE(runUntil([&] { return contains(requested(requests, "workspace.pelmir.test"), "/Calendar"); }));
    auto paths = requested(requests, "workspace.pelmir.test");
    EXPECT_FALSE(std::ranges::any_of(paths, [](auto& path) { return path.starts_with("/api/keys"); }));
    EXPECT_EQ(Session::app->windows().size(), 1u);
    EXPECT_TRUE(handedOver.empty());
}

TEST_F(NavigationTest, ASignInKeepsTheProviderInTheWindowUntilAWorkspacePageCommits)
{
    // The same provider address is tried through two functions of the page, go() and to(), each
    // round in a fresh window with fresh logs. SCOPED_TRACE adds the current script to a failure
    // message, which would otherwise not tell the rounds apart.
    for (auto how : {"go('sso')", "to(document.getElementById('sso').href)"}) {
        SCOPED_TRACE(how);
        auto& window = open(policyPage);
        SiteLog requests("requests.log");
        SiteLog reports("reports.log");
        run(window, how);
        ASSERT_TRUE(runUntil([&] { return loaded(reports, ssoStart); })) << "the provider's page did not load in the window";
        EXPECT_TRUE(window.signingInWithProvider());
        // While the provider's page is in the window, the title is the provider's host; it must
        // hold through the second step as well, and return to "Pelmir" once a workspace page has
        // taken over.
        EXPECT_EQ(window.window().title(), "idp.pelmir.test");
        run(window, "go('second-step')");
        ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://idp.pelmir.test/authorize-step2"); }));
        EXPECT_EQ(window.window().title(), "idp.pelmir.test");
        // The provider's own redirect takes the window back to the workspace's callback.
        run(window, "go('continue')");
        ASSERT_TRUE(runUntil([&] { return shown(window).starts_with("https://workspace.pelmir.test/api/auth/sso/callback"); }));
        // Waited for separately from the address: the window may show the callback's address
        // before the sign-in state is cleared, and the title is checked only after both.
        ASSERT_TRUE(runUntil([&] { return !window.signingInWithProvider(); }));
        EXPECT_EQ(window.window().title(), "Pelmir");
        auto provider = requested(requests, "idp.pelmir.test");
        EXPECT_TRUE(contains(provider, "/authorize-step2"));
        // Shows that the provider's host served the redirect, so the callback was reached through
        // it and not by the page going straight to the workspace.
        EXPECT_TRUE(std::ranges::any_of(provider, [](auto& path) { return path.starts_with("/__redirect?to="); }));
        EXPECT_TRUE(handedOver.empty());
        window.close();
        // Lets the closed window leave the list before the next round opens its own. The result is
        // not checked; a window that lingers does not by itself fail this test.
        runUntil([&] { return Session::app->windows().empty(); }, 5s);
    }
}

// Both addresses resemble a sign-in but differ in one point: the first asks for
// response_type=token, the second names a callback under /api/auth/other instead of
// /api/auth/sso/callback. Each must be treated as an ordinary outside link, so no sign-in begins
// and the provider's host gets no request from the window.
TEST_F(NavigationTest, AnotherFlowOrCallbackGoesToTheDesktopNotTheWindow)
{
    auto& window = open(policyPage);
    SiteLog requests("requests.log");
    run(window, "go('sso-token')");
    run(window, "go('sso-other-path')");
    ASSERT_TRUE(runUntil([&] { return handedOver.size() == 2; }));
    EXPECT_TRUE(handedOver[0].starts_with("https://idp.pelmir.test/authorize?response_type=token"));
    // The callback is a query value inside the provider's address, so its slashes are
    // percent-encoded: /auth/other appears as %2Fauth%2Fother.
    EXPECT_TRUE(handedOver[1].find("api%2Fauth%2Fother") != std::string::npos);
    EXPECT_FALSE(window.signingInWithProvider());
    EXPECT_EQ(shown(window), policyPage);
    EXPECT_TRUE(requested(requests, "idp.pelmir.test").empty());
    ASSERT_TRUE(runUntil([&] { return recordedAddresses().size() >= 2; }));
    fs::remove(Session::recorded);
}

// The window count goes 1, 2, 3, 4, one step for each workspace page. The two outside addresses
// are opened first and must not add to it, which is why the counts are compared for equality and
// not as a minimum. Each count is followed by a wait for the page's own report, since a window is
// listed before its page has loaded.
TEST_F(NavigationTest, NewWindowsForTheWorkspaceAreAppWindowsAndOutsideOnesGoToTheDesktop)
{
    auto& window = open(policyPage);
    SiteLog reports("reports.log");
    run(window, "go('blank-outside')");
    run(window, "openWindow('https://other.pelmir.test/from-open')");
    run(window, "go('blank-workspace')");
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 2; }));
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://workspace.pelmir.test/fixtures/nav-target.html?via=blank"); }));
    run(window, "openWindow('/fixtures/nav-target.html?via=open')");
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 3; }));
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://workspace.pelmir.test/fixtures/nav-target.html?via=open"); }));
    // Long after any click, as when a page opens a window once a request comes back.
    run(window, "setTimeout(() => openWindow('/fixtures/nav-target.html?via=timer'), 1500); 0");
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 4; })) << "a window opened by script alone";
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://workspace.pelmir.test/fixtures/nav-target.html?via=timer"); }));
    EXPECT_EQ(handedOver, (std::vector<std::string> {"https://other.pelmir.test/from-blank", "https://other.pelmir.test/from-open"}));
    // Each new window has the channels of its own.
    for (auto& entry : reports.entries()) {
        auto& body = entry["body"];
        if (body.value("fixture", "") == "nav-target") {
            // The page reports the channels it can see, and their number is compared with the
            // app's own list. A channel added to WorkspaceChannels::all is therefore expected in
            // opened windows without a change here.
            EXPECT_EQ(body["channels"].size(), WorkspaceChannels::all.size()) << body.dump();
        }
        if (body.value("event", "") == "opened") {
            EXPECT_EQ(body.value("opened", false), body.value("url", "").starts_with("/")) << body.dump();
        }
    }
    ASSERT_TRUE(runUntil([&] { return recordedAddresses().size() >= 2; }));
    fs::remove(Session::recorded);
}

TEST_F(NavigationTest, APageClosingItsScriptOpenedWindowRemovesIt)
{
    auto& window = open(policyPage);
    SiteLog reports("reports.log");
    run(window, "openWindow('/fixtures/nav-target.html?via=close')");
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 2; }));
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://workspace.pelmir.test/fixtures/nav-target.html?via=close"); }));
    auto& popup = *Session::app->windows().back();
    // Taken while the popup is still open, as the reference popup must not be used once the window
    // has left the list. Leaving the list and the view being freed are checked separately: a view
    // still referenced somewhere would pass the first check and fail the second.
    WeakView popupView(engineView(popup).view());
    run(popup, "window.close()");
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 1; })) << "the popup is still in the window list";
    EXPECT_EQ(&*Session::app->windows().front(), &window);
    EXPECT_TRUE(runUntil([&] { return popupView.gone(); })) << "the closed popup's page lives on";

    // An opener that closes goes too, while the window it opened stays.
    run(window, "openWindow('/fixtures/nav-target.html?via=opener')");
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 2; }));
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://workspace.pelmir.test/fixtures/nav-target.html?via=opener"); }));
    // The roles are now reversed: the first window closes and the one it opened remains. After
    // close() the reference window is not used again; openerView alone tells what became of its
    // page.
    WeakView openerView(engineView(window).view());
    window.close();
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 1; }));
    EXPECT_TRUE(runUntil([&] { return openerView.gone(); })) << "the opener's page lives on in the window it opened";
}

TEST_F(NavigationTest, AttachmentsAndTypesTheEngineCannotShowBecomeDownloads)
{
    auto& window = open(policyPage);
    // Declared before the signal connection, so it is destroyed after it; the handlers below write
    // to it through a raw pointer.
    struct Downloads {
        std::vector<std::string> started;
        int ended = 0;
    } downloads;
    SignalConnection started(GtkEngine::networkSession(), g_signal_connect(GtkEngine::networkSession(), "download-started",
        G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
            auto* self = static_cast<Downloads*>(data);
            self->started.push_back(webkit_uri_request_get_uri(webkit_download_get_request(download)));
            // WebKit emits "finished" for a download that failed or was cancelled as well, after
            // "failed", so ended also counts the ones cancelled here. These handlers belong to
            // each download and not to the connection above, so the wait for two ends also sees
            // them done before the struct goes.
            g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                ++static_cast<Downloads*>(data)->ended;
            }), data);
        }), &downloads));
    LoadWatch loads(window);
    run(window, "go('attachment')");
    ASSERT_TRUE(runUntil([&] { return downloads.started.size() == 1; })) << "the attachment did not become a download";
    run(window, "go('unknown-type')");
    ASSERT_TRUE(runUntil([&] { return downloads.started.size() == 2; })) << "the unknown type did not become a download";
    EXPECT_TRUE(downloads.started[0].find("disposition=Attachment") != std::string::npos);
    EXPECT_TRUE(downloads.started[1].find("x-pelmir-unknown") != std::string::npos);
    // Where they go is not this test's business: the save panel's responder cancels them.
    ASSERT_TRUE(runUntil([&] { return downloads.ended == 2; }));
    // The page loads behind the two downloads must end as well before the absence of a commit or a
    // failure sheet can be judged; the end of a download does not imply the end of its load.
    ASSERT_TRUE(runUntil([&] { return loads.finished >= 2; }));
    EXPECT_TRUE(loads.committed.empty());
    EXPECT_EQ(shown(window), policyPage);
    EXPECT_TRUE(shownDialogs().empty()) << "a download showed the failure sheet";
}

// In both cases the clicked address is followed by a redirect from the server, so the decision has
// to be made on the target and not just on the link. The outside target must reach the desktop
// without its host being asked for it; the workspace target loads in the window as usual.
TEST_F(NavigationTest, AServerRedirectStaysInsideTheWorkspaceOrGoesToTheDesktop)
{
    auto& window = open(policyPage);
    SiteLog requests("requests.log");
    SiteLog reports("reports.log");
    run(window, "go('redirect-outside')");
    ASSERT_TRUE(runUntil([&] { return handedOver.size() == 1; })) << "the redirect's target did not reach the desktop";
    EXPECT_EQ(handedOver[0], "https://other.pelmir.test/from-redirect");
    EXPECT_FALSE(contains(requested(requests, "other.pelmir.test"), "/from-redirect"));
    run(window, "go('redirect-workspace')");
    ASSERT_TRUE(runUntil([&] { return loaded(reports, "https://workspace.pelmir.test/fixtures/nav-target.html?via=redirect"); }));
    ASSERT_TRUE(runUntil([&] { return recordedAddresses().size() >= 1; }));
    fs::remove(Session::recorded);
}

// The web processes this test program started: its descendants named WebKitWebProcess.
std::vector<pid_t> webProcesses()
{
    // Maps each pid to its parent's pid and its name. All processes are read first, because the
    // walk up to this program needs parents that may be listed after their children.
    std::map<pid_t, std::pair<pid_t, std::string>> processes;
    for (auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the directory listing and this read; its file then yields no
        // line and it is skipped.
        if (!std::getline(stat, line))
            continue;
        // The name sits in parentheses and may itself contain spaces or parentheses, so its end is
        // the last ')' of the line. For "812 (WebKitWebProces) S 800 ..." open is 4 and close is
        // 20: the name is the 15 characters from 5, and the text from 22 starts with the state S
        // and the parent 800.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        processes[pid_t(std::stol(name))] = {parent, line.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> found;
    for (auto& [pid, info] : processes) {
        // Linux keeps 15 characters of a process name in this file, so the 16 of WebKitWebProcess
        // arrive without the final "s". Comparing with the full name would find nothing.
        if (!info.second.starts_with("WebKitWebProces"))
            continue;
        // Climbs from parent to parent, so a process started through a helper in between is found
        // too. The contains() check ends the climb at a parent that was not read, and keeps
        // operator[] from inserting into the map while the outer loop iterates over it.
        for (pid_t ancestor = info.first; ancestor > 1 && processes.contains(ancestor); ancestor = processes[ancestor].first) {
            if (ancestor == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

TEST_F(NavigationTest, AfterItsPageProcessEndsTheWindowReloadsWithoutAMessage)
{
    const std::string page = "https://workspace.pelmir.test/fixtures/nav-target.html?via=crash";
    auto& window = open(page);
    SiteLog reports("reports.log");
    // Ended by the engine's own call...
    webkit_web_view_terminate_web_process(engineView(window).view());
    ASSERT_TRUE(runUntil([&] { return loaded(reports, page); })) << "the page did not come back";
    // ...and killed from outside.
    reports.mark();
    auto processes = webProcesses();
    ASSERT_FALSE(processes.empty()) << "no web process of this program found";
    // The pids do not tell which process shows the page, so every web process of this program is
    // killed.
    for (auto pid : processes)
        kill(pid, SIGKILL);
    ASSERT_TRUE(runUntil([&] { return loaded(reports, page); })) << "the page did not come back after its process was killed";
    EXPECT_EQ(shown(window), page);
    EXPECT_TRUE(shownDialogs().empty());
}

TEST_F(NavigationTest, ThePagesDialogsGetTheAnswersOfTheSheets)
{
    // One answer for each dialog, in the order the script below opens them. Button 0 is OK and 1
    // is Cancel. The fourth answer has both Cancel and a text, to show that typed text is dropped
    // on Cancel.
    queueDialogAnswers({{{"button", 0}}, {{"button", 1}}, {{"button", 0}, {"text", ""}}, {{"button", 1}, {"text", "typed"}},
        {{"button", 0}, {"text", "Weekly"}}, {{"button", 1}}});
    auto& window = open("https://workspace.pelmir.test/fixtures/dialogs.html");
    SiteLog reports("reports.log");
    // The page's reports may arrive in any order: each dialog has its own message.
    auto answers = [&] {
        std::map<std::string, json> results;
        for (auto& entry : reports.entries()) {
            if (entry["body"].value("fixture", "") == "dialogs")
                results[entry["body"].value("message", "")] = entry["body"]["result"];
        }
        return results;
    };
    run(window, "askConfirm('Keep the draft?'); askConfirm('Delete the draft?'); askPrompt('First name?', 'Groceries');"
                "askPrompt('Second name?', 'Groceries'); askPrompt('Third name?'); askAlert('Saved.'); 0");
    // Six different messages must be in before the results are read: operator[] on the map gives a
    // null value for a missing one, which would look like the expected null of "Second name?" and
    // "Saved.".
    ASSERT_TRUE(runUntil([&] { return answers().size() == 6; }));
    auto results = answers();
    EXPECT_EQ(results["Keep the draft?"], true);
    EXPECT_EQ(results["Delete the draft?"], false);
    EXPECT_EQ(results["First name?"], "") << "OK with an empty field answers the empty text";
    EXPECT_TRUE(results["Second name?"].is_null()) << "Cancel answers nothing";
    EXPECT_EQ(results["Third name?"], "Weekly");
    EXPECT_TRUE(results["Saved."].is_null());
    auto dialogs = shownDialogs();
    ASSERT_EQ(dialogs.size(), 6u);
    EXPECT_EQ(dialogs[0]["message"], "Keep the draft?");
    EXPECT_EQ(dialogs[0]["buttons"], json({"OK", "Cancel"}));
    EXPECT_EQ(dialogs[2]["message"], "First name?");
    EXPECT_EQ(dialogs[2]["textField"], "Groceries");
    EXPECT_EQ(dialogs[4]["textField"], "");
    EXPECT_EQ(dialogs[5]["message"], "Saved.");
    EXPECT_EQ(dialogs[5]["buttons"], json::array());
}

// The sheets the user answers some time later, through the real dialog.
TEST_F(NavigationTest, ADialogAnsweredLaterReachesThePage)
{
    // Without this variable the scripted answers are off and real GTK dialogs appear, which the
    // test finds and answers itself.
    unsetenv("PELMIR_TEST_DIALOGS");
    auto& window = open("https://workspace.pelmir.test/fixtures/dialogs.html");
    SiteLog reports("reports.log");
    auto dialog = [] () -> GtkWidget* {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint index = 0; index < g_list_model_get_n_items(toplevels); ++index) {
            auto* widget = GTK_WIDGET(g_list_model_get_item(toplevels, index));
            // g_list_model_get_item returns a reference of its own, dropped here at once; GTK
            // holds another for as long as the window is a toplevel, so the pointer stays usable
            // for the short look below.
            g_object_unref(widget);
            if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget))
                return widget;
        }
        return nullptr;
    };
    auto result = [&]() -> std::optional<json> {
        for (auto& entry : reports.entries()) {
            if (entry["body"].value("fixture", "") == "dialogs")
                return entry["body"]["result"];
        }
        return std::nullopt;
    };
    // The prompt holds the page's script until it is answered. Started from a timer, it lets run()
    // return first; called directly, run() would wait for an answer that this test has yet to
    // give.
    run(window, "setTimeout(() => askPrompt('Name of the list?', 'Groceries')); 0");
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
    // Some time passes with the sheet up; the page waits for it.
    bool waited = false;
    g_timeout_add(300, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &waited);
    runUntil([&] { return waited; });
    EXPECT_FALSE(result());
    auto* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog()));
    GtkWidget* entry = nullptr;
    for (auto* child = gtk_widget_get_first_child(area); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_ENTRY(child))
            entry = child;
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(entry))), "Groceries");
    // In GTK 4 an entry hands the keyboard to a text widget inside it, so the focus is normally a
    // descendant of the entry and not the entry itself.
    auto* focus = gtk_window_get_focus(GTK_WINDOW(dialog()));
    EXPECT_TRUE(focus && (focus == entry || gtk_widget_is_ancestor(focus, entry))) << "the field is not where typing goes";
    int width = 0, height = 0;
    gtk_widget_get_size_request(entry, &width, &height);
    EXPECT_EQ(width, 260);
    EXPECT_EQ(height, 24);
    // Clearing the field and then answering OK (response 0) must give the page an empty string. A
    // null would mean Cancel, and the untouched default would be "Groceries".
    gtk_editable_set_text(GTK_EDITABLE(entry), "");
    gtk_dialog_response(GTK_DIALOG(dialog()), 0);
    ASSERT_TRUE(runUntil([&] { return result().has_value(); }));
    EXPECT_EQ(*result(), "");
    setenv("PELMIR_TEST_DIALOGS", Session::dialogs.c_str(), 1);
}

// A sheet waits on its own window only: the user can still click in the other windows meanwhile.
TEST_F(NavigationTest, ASheetBlocksOnlyItsOwnWindow)
{
    unsetenv("PELMIR_TEST_DIALOGS");
    // Restores the variable from a destructor, so the scripted answers return for later tests even
    // when an ASSERT leaves this one early.
    struct Scripted {
        ~Scripted() { setenv("PELMIR_TEST_DIALOGS", Session::dialogs.c_str(), 1); }
    } scriptedAgain;
    auto& sheeted = open("https://workspace.pelmir.test/fixtures/dialogs.html");
    auto& other = open("https://workspace.pelmir.test/fixtures/window.html");
    SiteLog reports("reports.log");
    auto reported = [&](const std::string& fixture, const std::string& key, const std::string& value) -> std::optional<json> {
        for (auto& entry : reports.entries()) {
            if (entry["body"].value("fixture", "") == fixture && entry["body"].value(key, "") == value)
                return entry["body"];
        }
        return std::nullopt;
    };
    // A real click on a window's page, away from where the sheet could be.
    auto click = [](PelmirWindow& window) {
        auto* surface = gtk_native_get_surface(GTK_NATIVE(static_cast<GtkPlatformWindow&>(window.window()).gtkWindow()));
        auto xid = std::to_string(gdk_x11_surface_get_xid(surface));
        // The window is raised first, since a pointer click lands on whatever is on top at that
        // spot. The position 600, 400 is relative to the window, wherever it stands on the screen.
        // The surface's X id is needed for this, so the test has to run on an X11 display.
        auto command = "xdotool windowraise " + xid + " mousemove --window " + xid + " 600 400 click 1";
        return std::system(command.c_str());
    };
    // The counter is set up before the confirm is opened from a timer, so it is in place for a
    // click that gets past the sheet.
    run(sheeted, "window.clicks = 0; window.addEventListener('mousedown', () => ++window.clicks);"
                 "setTimeout(() => askConfirm('Leave the meeting?')); 0");
    GtkWidget* sheet = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // The caller owns the list but not the windows in it. Each step frees the current node and
        // moves to the next; the loop runs to the end without a break so that the whole list is
        // freed.
        for (auto* list = gtk_window_list_toplevels(); list; list = g_list_delete_link(list, list)) {
            if (GTK_IS_MESSAGE_DIALOG(list->data) && gtk_widget_get_mapped(GTK_WIDGET(list->data)))
                sheet = GTK_WIDGET(list->data);
        }
        return sheet != nullptr;
    }));
    // The blocked window is clicked first. When the second click has arrived in the other page,
    // the first has been sent long enough to be judged.
    ASSERT_EQ(click(sheeted), 0);
    ASSERT_EQ(click(other), 0);
    EXPECT_TRUE(runUntil([&] { return reported("window", "event", "click").has_value(); }, 10s))
        << "the click did not reach the page of the window without the sheet";

    EXPECT_FALSE(reported("dialogs", "message", "Leave the meeting?")) << "the sheet's page goes on waiting";
    gtk_dialog_response(GTK_DIALOG(sheet), 0);
    ASSERT_TRUE(runUntil([&] { return reported("dialogs", "message", "Leave the meeting?").has_value(); }));
    EXPECT_EQ((*reported("dialogs", "message", "Leave the meeting?"))["result"], true);
    // Read only after the sheet is answered, because the page's script stands still inside the
    // confirm until then. The count must still be 0.
    EXPECT_EQ(run(sheeted, "window.clicks"), 0) << "the sheet let a click through to its own window";
}

// The page has the keyboard from the start: the window gives it to the web view as it is set up, before it is
// first shown (GTK would otherwise pick the first focusable widget when showing it).
TEST_F(NavigationTest, TheWebViewHasTheKeyboardBeforeTheWindowIsShown)
{
    // Built directly and not through open(), so that it is never shown: the focus found below can
    // then only come from the window's own setup.
    PelmirWindow window(*Session::application, {});
    auto* gtkWindow = static_cast<GtkPlatformWindow&>(window.window()).gtkWindow();
    ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtkWindow)));
    EXPECT_EQ(gtk_window_get_focus(gtkWindow), engineView(window).widget());
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the Session and deletes it, so it must not be freed here. It
    // is registered before RUN_ALL_TESTS because its set-up runs ahead of the first test, and the
    // tests rely on its static members, such as Session::app and Session::dialogs.
    testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
