/*
 * Runs the whole app on a fake platform: launch, links, shared files, reopening, and the set-up of
 * windows and web views. Links and files handed over before launch settle where the first window
 * goes. After launch a link opens a window, wakes an open page or is dropped, and files are saved
 * to the share store on a worker thread. Tests read the effects from the fake's windows, views and
 * alerts and from the store, and keep the main loop running while they wait for the worker's
 * result.
 */
#include "fakes/FakePlatform.h"
#include "base/Uuid.h"
#include "main/DownloadDestination.h"
#include "main/PelmirApp.h"
#include "platform/Files.h"
#include "main/FilesTestSupport.h"
#include "shared/IncomingShareStore.h"
#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

namespace {

// Runs the sources that are ready now and returns without waiting. It cannot see work still going
// on in a worker thread, so tests that wait for a save use runUntil or a loop of their own.
void drainMainThread()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

// The app is built but not launched: a test calls applicationDidFinishLaunching itself, so it can
// hand over links or files first. dataHome is declared ahead of app and so outlives it.
class PelmirAppTest : public testing::Test {
protected:
    ScopedDataHome dataHome;
    TemporaryFolder files;
    FakeApplication platform;
    PelmirApp app {platform};

    std::vector<Url> links(std::initializer_list<const char*> texts)
    {
        std::vector<Url> urls;
        for (auto* text : texts)
            urls.push_back(*Url::parse(text));
        return urls;
    }
    FakeWebView& web(std::size_t index) { return *platform.webViews.at(index); }
    std::string loaded(std::size_t index) { return web(index).loads.back().url.text(); }
    std::size_t shareCount() { return IncomingShareStore::list().value().size(); }
};

TEST_F(PelmirAppTest, LaunchBuildsTheMenuAndOpensHome)
{
    platform.fakeUpdater.automatic = true;
    app.applicationDidFinishLaunching();
    // Stops here on a wrong count, since the rows below index the menus without a bounds check.
    ASSERT_EQ(platform.menus.size(), 5u);
    EXPECT_EQ(platform.windowsMenu, 4u);
    struct Row { std::size_t menu, item; const char* title; const char* action; const char* key; MenuItem::Target target; };
    using T = MenuItem::Target;
    const Row rows[] = {
        {0, 0, "Check for Updates…", "checkForUpdates", "", T::Updater},
        {0, 1, "Quit Pelmir", "terminate", "q", T::FirstResponder},
        {1, 0, "New Window", "newWindow", "n", T::Application},
        {1, 1, "Close Window", "performClose", "w", T::FirstResponder},
        {2, 1, "Redo", "redo", "Z", T::FirstResponder},
        {2, 5, "Select All", "selectAll", "a", T::FirstResponder},
        {3, 0, "Back", "goBackInWorkspace", "[", T::FirstResponder},
        {3, 2, "Reload", "reloadWorkspace", "r", T::FirstResponder},
        {4, 0, "Minimize", "performMiniaturize", "m", T::FirstResponder},
        {4, 1, "Desktop Widgets", "showDesktopWidgets", "", T::Application},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.title);
        auto& item = platform.menus[row.menu].items.at(row.item);
        EXPECT_EQ(item.title, row.title);
        EXPECT_EQ(item.action, row.action);
        EXPECT_EQ(item.key, row.key);
        EXPECT_EQ(item.target, row.target);
    }
    EXPECT_EQ(platform.menus[0].title, "Pelmir");
    EXPECT_FALSE(platform.menus[0].localized);
    EXPECT_EQ(platform.menus[2].items.size(), 6u);

    EXPECT_TRUE(app.didLaunch());
    ASSERT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(loaded(0), "https://workspace.pelmir.test/");
    EXPECT_EQ(web(0).loads.back().timeoutSeconds, 60);
    EXPECT_EQ(platform.windows[0]->autosaveName, "PelmirWorkspace");
    EXPECT_EQ(platform.fakeUpdater.starts, 1);
    EXPECT_EQ(platform.fakeUpdater.backgroundChecks, 1);
}

// At start, what earlier runs left in the private temporary folder goes once a day old, but the viewer's folder
// keeps to its own sweep (when a download is opened): at start nothing in it goes, whatever its name or age.
TEST_F(PelmirAppTest, StartLeavesTheViewerFolderToItsOwnSweep)
{
    // The variable is set before temporaryDirectory is called and before the app launches, so the
    // test and the start-up sweep work from the same cache home.
    TemporaryFolder cache;
    ScopedVariable cacheHome("XDG_CACHE_HOME", cache.path().string());
    auto temporary = Files::temporaryDirectory().value();
    auto viewer = DownloadDestination::viewerFolder(temporary).value();
    auto opened = Uuid::random();
    auto write = [](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "the user's";
    };
    // Three shapes in the viewer folder: a file under a random name, a loose file and a folder
    // with an ordinary name. The last write, outside it, is the control that shows the sweep did
    // run.
    write(viewer / opened / "report.pdf");
    write(viewer / "notes.txt");
    write(viewer / "Projects" / "plan.md");
    write(temporary / "old-copy" / "photo.png");
    // Everything two days old, the folders after what they hold.
    auto when = ::time(nullptr) - 2 * 86'400;
    // The ages are set once all files exist, because creating an entry gives its folder a fresh
    // modification time. Two days are 172,800 seconds, well past the one-day limit.
    for (auto& path : {viewer / opened / "report.pdf", viewer / opened, viewer / "notes.txt",
             viewer / "Projects" / "plan.md", viewer / "Projects", viewer, temporary / "old-copy" / "photo.png",
             temporary / "old-copy"}) {
        struct timespec times[2] {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    app.applicationDidFinishLaunching();

    ASSERT_TRUE(std::filesystem::is_directory(viewer)) << "the viewer folder went at start";
    std::vector<std::string> kept;
    for (auto& entry : std::filesystem::directory_iterator(viewer))
        kept.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted by byte value. Capitals come before
    // small letters, which puts Projects ahead of notes.txt; the random name comes first if it
    // starts with a digit or a capital A to F.
    std::ranges::sort(kept);
    EXPECT_EQ(kept, (std::vector<std::string> {opened, "Projects", "notes.txt"}));
    EXPECT_TRUE(std::filesystem::exists(viewer / opened / "report.pdf"));
    EXPECT_TRUE(std::filesystem::exists(viewer / "Projects" / "plan.md"));
    EXPECT_FALSE(std::filesystem::exists(temporary / "old-copy")) << "other leftovers still go";
}

// The last link that maps to a page wins, not the last one delivered: Calendar gives way to Meet,
// the foreign address changes nothing, MyTasks replaces Meet, and the api link leaves MyTasks in
// place.
TEST_F(PelmirAppTest, LinksDuringLaunchTheLastOneWins)
{
    app.openURLs(links({"pelmir://app/Calendar"}));
    app.openURLs(links({"pelmir-widget://app/Meet", "https://evil.test/x", "pelmir://app/MyTasks", "pelmir://app/api/x"}));
    EXPECT_TRUE(app.windows().empty());
    EXPECT_EQ(app.launchDestination()->text(), "https://workspace.pelmir.test/MyTasks");
    app.applicationDidFinishLaunching();
    ASSERT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(loaded(0), "https://workspace.pelmir.test/MyTasks");
    EXPECT_FALSE(app.launchDestination());
}

TEST_F(PelmirAppTest, LinksAfterLaunchOpenWindowsOrAreDropped)
{
    app.applicationDidFinishLaunching();
    app.openURLs(links({"pelmir-widget://app/MyTasks?tab=today-overdue"}));
    ASSERT_EQ(app.windows().size(), 2u);
    EXPECT_EQ(loaded(1), "https://workspace.pelmir.test/MyTasks?tab=today-overdue");
    // The later window is placed relative to the first and has no autosave name, so the two do not
    // share one saved frame.
    EXPECT_EQ(platform.windows[1]->cascadedFrom, platform.windows[0]);
    EXPECT_EQ(platform.windows[1]->autosaveName, "");
    app.openURLs(links({"https://evil.test/", "pelmir://other/Chat", "pelmir-widget://app/Settings"}));
    EXPECT_EQ(app.windows().size(), 2u) << "links that map to nothing are dropped";
}

// A share link tells a page that is already open to look again, by a focus event, and opens no
// window as long as some window shows a workspace page.
TEST_F(PelmirAppTest, IncomingShareFocusesTheNewestWorkspaceWindow)
{
    app.applicationDidFinishLaunching();
    app.newWindow();
    app.newWindow();
    // Window 2 is newer but shows another site, so the search passes over it and settles on window
    // 1.
    web(1).currentURL = Url::parse("https://workspace.pelmir.test/Chat");
    web(2).currentURL = Url::parse("https://idp.example/login"); // a provider's page during sign-in
    app.openURLs(links({"pelmir://app/Chat?incomingShare=1"}));
    EXPECT_EQ(app.windows().size(), 3u);
    EXPECT_EQ(web(1).scripts, std::vector<std::string> {"window.dispatchEvent(new Event('focus'))"});
    EXPECT_TRUE(web(2).scripts.empty());
    EXPECT_EQ(platform.windows[1]->broughtToFront, 2);
    EXPECT_EQ(platform.activations, 1);
    // The path is compared as decoded, like the query items.
    app.openURLs(links({"pelmir://app/%43hat?incomingShare=%31"}));
    // %43 decodes to C and %31 to 1, so this is the same link again: a second event for the same
    // page and still three windows.
    EXPECT_EQ(app.windows().size(), 3u);
    EXPECT_EQ(web(1).scripts.size(), 2u);

    // Both the path Chat and the value 1 are needed; with either one different the link is an
    // ordinary one and opens its own window, taking the count from 3 to 5.
    for (const char* other : {"pelmir://app/Chat?incomingShare=0", "pelmir://app/Inbox?incomingShare=1"}) {
        SCOPED_TRACE(other);
        auto before = app.windows().size();
        app.openURLs(links({other}));
        EXPECT_EQ(app.windows().size(), before + 1);
    }
    web(1).currentURL = Url::parse("https://idp.example/x");
    web(0).currentURL.reset();
    // The two windows opened just above must have no address either, or one of them could take the
    // share.
    for (auto* view : platform.webViews)
        if (view != &web(1) && view != &web(2) && view != &web(0))
            view->currentURL.reset();
    // No window has closed in this test, so the window count, 5 here, is also the index of the
    // next web view.
    auto before = app.windows().size();
    app.openURLs(links({"pelmir://app/Chat?incomingShare=1"}));
    EXPECT_EQ(app.windows().size(), before + 1) << "no window shows a workspace page";
    EXPECT_EQ(loaded(before), "https://workspace.pelmir.test/Chat?incomingShare=1");
}

// Files of one delivery become one share even with a link between them, and the share, not the
// Calendar link, decides the launch page.
TEST_F(PelmirAppTest, FilesBecomeOneShareAndBringChatForward)
{
    auto a = Url::fileURL(files.write("a.txt", "a"));
    auto b = Url::fileURL(files.write("b.txt", "bb"));
    app.openURLs({a, *Url::parse("pelmir://app/Calendar"), b});
    EXPECT_EQ(shareCount(), 1u);
    EXPECT_EQ(app.launchDestination()->text(), "https://workspace.pelmir.test/Chat?incomingShare=1")
        << "saved at once, the window waits for launch";
    app.applicationDidFinishLaunching();
    EXPECT_EQ(loaded(0), "https://workspace.pelmir.test/Chat?incomingShare=1");
    auto shares = IncomingShareStore::list().value();
    ASSERT_EQ(shares[0].files.size(), 2u);
    EXPECT_EQ(shares[0].files[1].name, "b.txt");

    // In the running app the share is saved on a worker, and the page told once it is there.
    app.openURLs({a});
    ASSERT_TRUE(runUntil([&] { return web(0).scripts.size() == 1; }));
    EXPECT_EQ(shareCount(), 2u) << "a second delivery is a second share";
    drainMainThread();
    EXPECT_EQ(web(0).scripts.size(), 1u);
}

// The running app saves on a worker while the main thread goes on: what the page lists meanwhile is no share or
// the whole one, never one short of its bytes, and the page is told only once it is there.
TEST_F(PelmirAppTest, AListWhileTheAppSavesSeesNoShareOrTheWholeOne)
{
    // 32 MiB, or 33,554,432 bytes, gives the worker enough to do for the main thread to list the
    // store while the save is under way.
    const std::string bytes(32 * 1'048'576, 's');
    auto large = Url::fileURL(files.write("large.bin", bytes));
    app.applicationDidFinishLaunching();
    web(0).currentURL = Url::parse("https://workspace.pelmir.test/Chat");
    app.openURLs({large});
    int emptyLists = 0;
    // Each pass lists the store and then lets the loop run one step without blocking, until the
    // page is told. There is no time limit here: without that script, or a failed assertion, the
    // loop goes on.
    while (web(0).scripts.empty()) {
        auto shares = IncomingShareStore::list().value();
        if (shares.empty()) {
            ++emptyLists;
        } else {
            ASSERT_EQ(shares.size(), 1u);
            ASSERT_EQ(shares[0].files.at(0).size, std::int64_t(bytes.size()));
            // Reads from offset 33,554,429, the last three bytes, to show that a listed share is
            // filled to its end and does not merely report the full size.
            auto read = IncomingShareStore::readBytes(shares[0].id, 0, std::int64_t(bytes.size()) - 3);
            ASSERT_TRUE(read) << read.error().description;
            EXPECT_EQ(*read, "sss");
        }
        g_main_context_iteration(nullptr, FALSE);
    }
    // Had the save run inside openURLs, the first list would already have found the share and this
    // count would be 0.
    EXPECT_GT(emptyLists, 0) << "the save held the main thread";
    EXPECT_EQ(shareCount(), 1u) << "the page was told before the share was there";
    std::cout << "lists that found nothing yet while the app saved: " << emptyLists << "\n";
}

// Quitting while a large file is saved on the worker: the app waits for the save, so the share is in the store,
// whole, and nothing half-made (a staging folder) is left beside it.
TEST_F(PelmirAppTest, QuittingDuringASaveLeavesTheWholeShare)
{
    const std::string bytes(48 * 1'048'576, 'q');
    auto large = Url::fileURL(files.write("large.bin", bytes));
    {
        // This test needs an app it can destroy midway. The platform is declared first, so it is
        // still there while reset runs the app's destructor, which has to wait for the worker.
        FakeApplication quitting;
        std::optional<PelmirApp> running(std::in_place, quitting);
        running->applicationDidFinishLaunching();
        running->openURLs({large});
        running.reset();
    }
    auto shares = IncomingShareStore::list().value();
    ASSERT_EQ(shares.size(), 1u) << "the save in flight was not waited for";
    EXPECT_EQ(shares[0].files.at(0).size, std::int64_t(bytes.size()));
    auto root = IncomingShareStore::root().value();
    std::vector<std::string> entries;
    for (auto& entry : std::filesystem::directory_iterator(root))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string> {shares[0].id});
    drainMainThread(); // the app's answer, posted as it quit, finds it gone
}

TEST_F(PelmirAppTest, RefusedFilesShowOneAlertAndChangeNothing)
{
    app.applicationDidFinishLaunching();
    // The limit counts addresses, not different files: the same file eleven times is already too
    // many.
    std::vector<Url> eleven(11, Url::fileURL(files.write("a.txt", "a")));
    std::filesystem::create_directory(files.path() / "folder");
    struct Case { const char* what; std::vector<Url> urls; const char* message; };
    const Case cases[] = {
        {"eleven files", eleven, "Share up to 10 files at a time."},
        {"a folder", {Url::fileURL(files.path() / "folder")}, "Choose files, not folders."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform.alerts.clear();
        app.openURLs(c.urls);
        // The refusal may come after openURLs has returned, so the test waits for the first alert
        // and then drains to catch a second.
        ASSERT_TRUE(runUntil([&] { return !platform.alerts.empty(); }));
        drainMainThread();
        ASSERT_EQ(platform.alerts.size(), 1u);
        EXPECT_EQ(platform.alerts[0].description, c.message);
        EXPECT_EQ(shareCount(), 0u);
        EXPECT_EQ(app.windows().size(), 1u);
        EXPECT_TRUE(web(0).scripts.empty());
    }
}

TEST_F(PelmirAppTest, ReopenAndClosing)
{
    app.applicationDidFinishLaunching();
    EXPECT_TRUE(app.applicationShouldHandleReopen(true));
    EXPECT_EQ(app.windows().size(), 1u);
    app.performAction("newWindow");
    ASSERT_EQ(app.windows().size(), 2u);
    auto* second = app.windows()[1].get();
    platform.windows[0]->close();
    ASSERT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(app.windows()[0].get(), second);
    drainMainThread();
    second->close();
    EXPECT_TRUE(app.windows().empty());
    drainMainThread();
    // The argument says whether windows are showing: true above opened nothing, while false with
    // no window left opens home again.
    EXPECT_TRUE(app.applicationShouldHandleReopen(false));
    ASSERT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(platform.windows.back()->autosaveName, "PelmirWorkspace") << "the first window again remembers its frame";
    EXPECT_EQ(platform.webViews.back()->loads.back().url.text(), "https://workspace.pelmir.test/");
}

TEST_F(PelmirAppTest, WindowSetUp)
{
    // The platform learns the channels once, before any view exists, and they are the ones every window serves.
    ASSERT_EQ(platform.declaredChannels.size(), 1u);
    EXPECT_TRUE(platform.webViews.empty());
    app.applicationDidFinishLaunching();
    auto& window = *platform.windows[0];
    auto& view = web(0);
    EXPECT_EQ(view.configuration().applicationNameForUserAgent, "PelmirDesktopFiles/1 PelmirMediaAccess/1");
    EXPECT_TRUE(view.configuration().elementFullscreenEnabled);
    EXPECT_EQ(view.configuration().userContentController->names(),
        (std::vector<std::string> {"pelmirWidgets", "pelmirIncomingShares", "pelmirSavedFiles", "pelmirMediaAccess",
            "pelmirTransferActivity"}));
    EXPECT_EQ(platform.declaredChannels.at(0), view.configuration().userContentController->names());
    EXPECT_EQ(std::pair(window.contentWidth, window.contentHeight), std::pair(1160, 760));
    EXPECT_EQ(std::pair(window.minWidth, window.minHeight), std::pair(360, 300));
    EXPECT_EQ(window.windowTitle, "Pelmir");
    EXPECT_EQ(window.content, &view);
    EXPECT_EQ(window.firstResponder, &view);
    EXPECT_TRUE(view.gestures);
    EXPECT_NE(view.navigationDelegate, nullptr);
    EXPECT_NE(view.uiDelegate, nullptr);

    window.actions.at("goBackInWorkspace")();
    window.actions.at("goForwardInWorkspace")();
    EXPECT_EQ(std::pair(view.backs, view.forwards), std::pair(1, 1));
    window.actions.at("reloadWorkspace")();
    EXPECT_EQ(view.reloads, 1);
    view.currentURL.reset();
    window.actions.at("reloadWorkspace")();
    EXPECT_EQ(view.loads.back().url.text(), "https://workspace.pelmir.test/") << "nothing loaded: load home";
    EXPECT_EQ(view.reloads, 1);
}

// The popup comes in with a blank configuration, and the app fills in the user agent name and five
// channels, on a controller that is not shared with the opener.
TEST_F(PelmirAppTest, PopupsBecomeWindowsWithTheirOwnChannels)
{
    app.applicationDidFinishLaunching();
    auto& opener = web(0);
    NavigationAction action;
    action.request = Url::parse("https://workspace.pelmir.test/Meet");
    action.sourceFrame = FrameInfo {true, Url::parse("https://workspace.pelmir.test/"), {"https", "workspace.pelmir.test", 0}};
    auto* popup = opener.uiDelegate->createWebView(opener, WebViewConfiguration {}, action);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(app.windows().size(), 2u);
    EXPECT_EQ(popup->configuration().userContentController->names().size(), 5u);
    EXPECT_NE(popup->configuration().userContentController, opener.configuration().userContentController);
    EXPECT_EQ(popup->configuration().applicationNameForUserAgent, "PelmirDesktopFiles/1 PelmirMediaAccess/1");
}

TEST_F(PelmirAppTest, EveryChannelRefusesAMessageFromAnUnknownFrame)
{
    app.applicationDidFinishLaunching();
    auto& controller = *web(0).configuration().userContentController;
    for (auto& name : controller.names()) {
        SCOPED_TRACE(name);
        std::optional<ScriptReplyValue> answer;
        // The frame is left empty while the view is the window's own. The answer has to come
        // during the call, since the loop is not run here; its text may differ between channels,
        // so it is only checked for not being empty.
        controller.handler(name)->didReceiveScriptMessage(ScriptMessage {name, {{"method", "list"}}, {}, &web(0)},
            ScriptReply([&](ScriptReplyValue value) { answer = std::move(value); }));
        ASSERT_TRUE(answer);
        ASSERT_TRUE(std::holds_alternative<ScriptError>(*answer));
        EXPECT_FALSE(std::get<ScriptError>(*answer).text.empty());
    }
}

} // namespace
