// Frames the app distrusts, trying to get through a window, a dialog, a capture request, a file chooser or a large
// message what the app denies them, in the real engine with the app's own windows: attack frames of the local test
// workspace (fixtures/windows-frame.html inside fixtures/windows.html), real clicks where the engine wants one,
// dialogs and panels answered by the scripted responders.

#include "../navigation/NavigationHarness.h"

#include "shared/IncomingShareStore.h"

#include <sys/stat.h>

// gdk/x11/gdkx.h would bring X11's own Window.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface*);

namespace {

constexpr const char* attackFrame = "/fixtures/windows-frame.html";
const std::map<std::string, std::string> untrustedTexts {
    {"pelmirIncomingShares", "Untrusted share request."},
    {"pelmirWidgets", "Untrusted widget request"},
    {"pelmirTransferActivity", "Untrusted transfer"},
    {"pelmirSavedFiles", "Untrusted file request"},
    {"pelmirMediaAccess", "Invalid media permission request"},
};

std::string encoded(const std::string& text)
{
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE), g_free);
    return escaped.get();
}

// The workspace page with the attack frame over it.
std::string pageWithFrame(const std::string& frame, const std::string& more = "")
{
    return std::string(workspace) + "/fixtures/windows.html?frame=" + encoded(frame) + more;
}

fs::path container() { return sessionFolder("XDG_DATA_HOME") / "test.pelmir.shared"; }

class WindowsTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        fs::remove_all(container());
        fs::remove(sessionFolder("PELMIR_TEST_PANELS") / "shown.jsonl");
        fs::remove(sessionFolder("PELMIR_TEST_PANELS") / "answers.jsonl");
        reports.mark();
    }

    void TearDown() override
    {
        NavigationTest::TearDown();
        fs::remove_all(container());
    }

    // The first report of the windows fixtures with this event, waited for.
    json waitForReport(const std::string& event, std::chrono::milliseconds limit = 30s)
    {
        std::optional<json> found;
        runUntil([&] {
            for (auto& entry : reports.entries()) {
                auto& body = entry["body"];
                if (body.is_object() && body.value("fixture", "") == "windows" && body.value("event", "") == event) {
                    found = body;
                    return true;
                }
            }
            return false;
        }, limit);
        EXPECT_TRUE(found) << "no report " << event;
        return found.value_or(json::object());
    }

    // A real click of the pointer at a point of the window's content, repeated until it had its effect: on a busy
    // display the first click after a page loads can be lost.
    static void click(PelmirWindow& window, int x, int y, const std::function<bool()>& effect)
    {
        auto* surface = gtk_native_get_surface(GTK_NATIVE(static_cast<GtkPlatformWindow&>(window.window()).gtkWindow()));
        auto xid = std::to_string(gdk_x11_surface_get_xid(surface));
        auto command = "xdotool windowraise " + xid + " mousemove --window " + xid + " " + std::to_string(x) + " "
            + std::to_string(y) + " click 1";
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_EQ(std::system(command.c_str()), 0);
            if (runUntil(effect, 4s))
                return;
        }
        ADD_FAILURE() << "five clicks at " << x << "," << y << " had no effect";
    }

    bool reported(const std::string& fixture, const std::string& event)
    {
        for (auto& entry : reports.entries()) {
            auto& body = entry["body"];
            if (body.is_object() && body.value("fixture", "") == fixture && body.value("event", "") == event)
                return true;
        }
        return false;
    }

    // Runs an async function body in the window's main frame and gives what it returned.
    static json runAsync(PelmirWindow& window, const std::string& body)
    {
        std::optional<Result<json>> result;
        window.web().callAsyncJavaScript(body, json::object(), Once<Result<json>>([&](Result<json> value) { result = std::move(value); }));
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << body;
        EXPECT_TRUE(result && *result) << body << ": " << (result && !*result ? result->error().description : "");
        return result && *result ? **result : json();
    }

    // What the window's main frame gets from "rememberOriginal" for the file: whether a pick recorded it.
    static json rememberedFor(PelmirWindow& window, const fs::path& file)
    {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        auto modified = double(info.st_mtim.tv_sec) * 1000.0 + double(info.st_mtim.tv_nsec) / 1e6;
        json body = {{"method", "rememberOriginal"}, {"id", std::string(64, 'a')}, {"name", file.filename().string()},
            {"size", info.st_size}, {"modified", modified}};
        return runAsync(window, "try { return {result: await window.webkit.messageHandlers.pelmirSavedFiles.postMessage("
                + body.dump() + ")}; } catch (e) { return {error: e.message}; }");
    }

    static void queuePanelAnswers(const std::vector<json>& answers)
    {
        std::ofstream file(sessionFolder("PELMIR_TEST_PANELS") / "answers.jsonl", std::ios::trunc);
        for (auto& answer : answers)
            file << answer.dump() << "\n";
    }

    static std::vector<json> shownPanels() { return readLines(sessionFolder("PELMIR_TEST_PANELS") / "shown.jsonl"); }

    static std::string storeShare()
    {
        auto note = Session::folder / "note.txt";
        std::ofstream(note) << "kept";
        std::vector<Url> files {Url::fileURL(note.string())};
        return IncomingShareStore::save(files).value().id;
    }

    SiteLog reports {"reports.log"};
};

void expectRefusedOnEveryChannel(const json& replies)
{
    ASSERT_TRUE(replies.is_object()) << replies;
    for (auto& [channel, text] : untrustedTexts) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(replies[channel].value("error", ""), text) << replies[channel];
    }
}

// A frame on a workspace host inside the workspace page opens about:blank without a click: the window it would get
// is a main frame of its own origin, through which it could speak on every channel. It gets no window at all.
TEST_F(WindowsTest, AFrameGetsNoWindowFromScriptAlone)
{
    auto share = storeShare();
    open(pageWithFrame(std::string("https://www.pelmir.test") + attackFrame + "?do=borrow"));
    auto opened = waitForReport("opened");
    EXPECT_EQ(opened["opened"], false) << opened;
    EXPECT_EQ(Session::app->windows().size(), 1u);
    EXPECT_TRUE(fs::exists(container() / "IncomingShares" / share)) << "the share is still waiting";
    EXPECT_FALSE(fs::exists(container() / "WidgetSnapshot.json")) << "the widgets were not written";
}

// On a real click the frame gets its window, but that window, and the one it opens in turn, stay the frame's: every
// channel refuses them and they may not ask the user anything. The workspace page's own window is served.
TEST_F(WindowsTest, AWindowAFrameOpensOnAClickIsUntrustedForGood)
{
    auto share = storeShare();
    auto& window = open(pageWithFrame(std::string("https://www.pelmir.test") + attackFrame + "?do=borrowOnClick"));
    waitForReport("ready");
    click(window, 600, 400, [&] { return reported("windows", "opened"); });
    auto opened = waitForReport("opened");
    ASSERT_EQ(opened["opened"], true) << opened;
    EXPECT_EQ(opened["further"], true) << opened;
    ASSERT_EQ(Session::app->windows().size(), 3u);
    SCOPED_TRACE(opened.dump());
    expectRefusedOnEveryChannel(opened["replies"]);
    expectRefusedOnEveryChannel(opened["furtherReplies"]);
    EXPECT_TRUE(shownDialogs().empty()) << "the alert asked for in the frame's window was shown";
    EXPECT_TRUE(fs::exists(container() / "IncomingShares" / share));
    EXPECT_FALSE(fs::exists(container() / "WidgetSnapshot.json"));

    // The workspace page's own window, opened by its main frame, speaks for it.
    auto listed = runAsync(window, "const popup = open('about:blank');"
                                   "return await popup.webkit.messageHandlers.pelmirIncomingShares.postMessage({method: 'list'});");
    ASSERT_EQ(listed["shares"].size(), 1u) << listed;
    EXPECT_EQ(listed["shares"][0]["id"], share);
}

// A frame on a workspace host makes a page of its own (a blob: address takes the frame's origin) and, on the user's
// click, sends the top window there: it would become the window's main frame under a workspace origin and list the
// shares. The window stays on the workspace page; the workspace page may still show a page of its own making.
TEST_F(WindowsTest, AFrameCannotPutAPageOfItsOwnMakingInTheTopWindow)
{
    auto share = storeShare();
    auto& window = open(pageWithFrame(std::string("https://www.pelmir.test") + attackFrame + "?do=becomeTop"));
    waitForReport("ready");
    click(window, 600, 400, [&] { return reported("windows", "sent"); });
    // The navigation is decided before the blob page could run; give a page that got through time to report.
    runUntil([&] { return reported("windows", "onTop"); }, 5s);
    EXPECT_FALSE(reported("windows", "onTop")) << "the frame's page ran as the main frame";
    auto shown = window.web().url();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->host.value_or(""), "workspace.pelmir.test") << shown->text();
    EXPECT_TRUE(fs::exists(container() / "IncomingShares" / share));

    // The workspace page's own blob: page is still let into the main frame, and speaks for it.
    reports.mark();
    runAsync(window, "const page = `<!doctype html><script>window.webkit.messageHandlers.pelmirIncomingShares"
                     ".postMessage({method: 'list'}).then(replies => fetch('https://workspace.pelmir.test/__report',"
                     " {method: 'POST', body: JSON.stringify({fixture: 'windows', event: 'onTop', replies})}));<\\/script>`;"
                     "setTimeout(() => location.href = URL.createObjectURL(new Blob([page], {type: 'text/html'})));"
                     "return true;");
    auto onTop = waitForReport("onTop");
    ASSERT_TRUE(onTop["replies"].contains("shares")) << onTop;
    EXPECT_EQ(onTop["replies"]["shares"].size(), 1u) << onTop;
}

// Another site's frame floods the app with windows and dialogs, with no click: nothing opens and nothing is shown.
TEST_F(WindowsTest, AnotherSitesFrameOpensNoWindowAndShowsNoDialog)
{
    open(pageWithFrame(std::string("https://other.pelmir.test") + attackFrame + "?do=flood&count=5"));
    auto flooded = waitForReport("flooded");
    EXPECT_EQ(flooded["opened"], 0) << flooded;
    EXPECT_EQ(flooded["confirmed"], false) << flooded;
    EXPECT_TRUE(flooded["typed"].is_null()) << flooded;
    EXPECT_EQ(Session::app->windows().size(), 1u);
    EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().size() << " dialogs shown";
}

// A frame on a link host inside the workspace page asks for an alert, a confirm and a prompt: none is shown, and
// the frame gets the answers of a dismissed dialog. The frame of each dialog is told by the report that comes
// before it: twenty dialogs in a row, of the page and of another site's frame in turn, each find theirs.
TEST_F(WindowsTest, DialogsComeOnlyFromTheWorkspacePageItself)
{
    // What the user would answer, were the sheets shown.
    queueDialogAnswers({{{"button", 0}}, {{"button", 0}}, {{"button", 0}, {"text", "typed"}}});
    auto& window = open(pageWithFrame(std::string("https://www.pelmir.test") + attackFrame + "?do=dialogs"));
    auto dialogs = waitForReport("dialogs");
    EXPECT_EQ(dialogs["confirmed"], false) << dialogs;
    EXPECT_TRUE(dialogs["typed"].is_null()) << dialogs;
    EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().size() << " dialogs shown, the first: " << shownDialogs().front();

    // The page and another site's frame ask in turn; only the page is heard, under no other name.
    window.close();
    reports.mark();
    auto& other = open(pageWithFrame(std::string("https://other.pelmir.test") + attackFrame + "?do=listen"));
    waitForReport("ready");
    fs::remove(Session::dialogs / "shown.jsonl");
    runAsync(other, "const frame = document.querySelector('iframe').contentWindow;"
                    "for (let i = 0; i < 10; ++i) {"
                    "  alert('Workspace ' + i); frame.postMessage('', '*');"
                    "  await new Promise(settle => setTimeout(settle, 20));"
                    "}"
                    "return true;");
    ASSERT_TRUE(runUntil([&] {
        for (auto& entry : reports.entries()) {
            if (entry["body"].value("event", "") == "heard" && entry["body"].value("heard", 0) == 10)
                return true;
        }
        return false;
    }, 30s)) << "the frame did not ask ten times";
    auto shown = shownDialogs();
    ASSERT_EQ(shown.size(), 10u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]["message"], "Workspace " + std::to_string(i));
        EXPECT_EQ(shown[i]["informativeText"], "") << shown[i];
    }
}

// Capture that the workspace page delegates to another site's frame, or to an opaque sandboxed frame, is refused
// without asking; the page's own request is asked about under its name.
TEST_F(WindowsTest, CaptureIsAskedForOnlyForTheWorkspacePagesOwnFrames)
{
    queueDialogAnswers({{{"button", 0}}, {{"button", 0}}, {{"button", 0}}});
    const char* allow = "&allow=" "camera%20*%3B%20microphone%20*";
    open(pageWithFrame(std::string("https://other.pelmir.test") + attackFrame + "?do=capture", allow));
    auto capture = waitForReport("capture");
    EXPECT_EQ(capture["ok"], false) << capture;
    EXPECT_EQ(capture["name"], "NotAllowedError") << capture;
    EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();

    reports.mark();
    open(pageWithFrame(std::string(attackFrame) + "?do=capture", std::string(allow) + "&sandbox=allow-scripts"));
    capture = waitForReport("capture");
    EXPECT_EQ(capture["ok"], false) << capture;
    EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();

    auto& page = *Session::app->windows().back();
    auto own = runAsync(page, "const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});"
                              "stream.getTracks().forEach(t => t.stop()); return stream.getTracks().length;");
    EXPECT_EQ(own, 2);
    auto shown = shownDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["message"], "Allow “workspace.pelmir.test” to use your camera and microphone?");
}

// A click on the workspace page's file input that opens nothing, then another site's frame opening its own chooser
// with showPicker(): the files picked there are the frame's, and the workspace page cannot have them remembered.
TEST_F(WindowsTest, AChooserOpenedWithoutAClickOfItsOwnIsNobodysPick)
{
    auto picked = Session::folder / "picked-by-frame.txt";
    std::ofstream(picked) << "frame's pick";
    queuePanelAnswers({{{"paths", {picked.string()}}}});
    auto& window = open(pageWithFrame(std::string("https://other.pelmir.test") + attackFrame + "?do=pick", "&input=1"));
    waitForReport("ready");
    click(window, 300, 400, [&] { return reported("windows", "main-click"); });
    click(window, 900, 400, [&] { return !shownPanels().empty(); });
    auto chosen = waitForReport("picked");
    ASSERT_EQ(chosen["files"].size(), 1u) << chosen;
    ASSERT_EQ(shownPanels().size(), 1u);
    EXPECT_EQ(rememberedFor(window, picked), json({{"result", false}}));
}

// Picks from a frame of the workspace page, and from a page that is no workspace page, reach their page and are not
// recorded; the same pick in the workspace page itself is.
TEST_F(WindowsTest, OnlyTheWorkspacePagesOwnPicksAreRecorded)
{
    auto picked = Session::folder / "picked.txt";
    std::ofstream(picked) << "picked";
    queuePanelAnswers({{{"paths", {picked.string()}}}, {{"paths", {picked.string()}}}, {{"paths", {picked.string()}}}});
    auto pickedReport = [&](const std::string& event) {
        std::optional<json> found;
        runUntil([&] {
            for (auto& entry : reports.entries()) {
                auto& body = entry["body"];
                if (body.is_object() && body.value("fixture", "") == "files" && body.value("event", "") == event)
                    found = body;
            }
            return found.has_value();
        }, 30s);
        EXPECT_TRUE(found) << "no report " << event;
        return found.value_or(json::object());
    };

    // A frame of the workspace page: the files reach it, and it may not ask for them to be remembered either.
    auto& window = open(pageWithFrame("/fixtures/files-actions.html?do=pick"));
    pickedReport("ready");
    click(window, 600, 400, [&] { return shownPanels().size() == 1; });
    EXPECT_EQ(pickedReport("picked")["files"].size(), 1u);
    EXPECT_EQ(pickedReport("remember").value("error", ""), "Untrusted file request");
    EXPECT_EQ(rememberedFor(window, picked), json({{"result", false}}));

    // An identity provider's page during a sign-in, started by the workspace page's script (from a page without
    // frames: a script navigation of a page with a frame of its origin could be the frame's, and starts nothing).
    reports.mark();
    run(window, "location.href = '" + std::string(workspace) + "/'; 0");
    ASSERT_TRUE(runUntil([&] { return shown(window) == std::string(workspace) + "/"; }));
    run(window, "location.href = '" + ssoStart + "'; 0");
    ASSERT_TRUE(runUntil([&] { return shown(window).starts_with("https://idp.pelmir.test/"); }));
    run(window, "location.href = 'https://idp.pelmir.test/fixtures/files-actions.html?do=pick'; 0");
    pickedReport("ready");
    click(window, 600, 400, [&] { return shownPanels().size() == 2; });
    EXPECT_EQ(pickedReport("picked")["files"].size(), 1u);
    EXPECT_EQ(pickedReport("remember").value("error", ""), "Untrusted file request");
    reports.mark();
    run(window, "location.href = '" + std::string(workspace) + "/fixtures/files-actions.html?do=pick'; 0");
    pickedReport("ready");
    EXPECT_EQ(rememberedFor(window, picked), json({{"result", false}}));

    // The workspace page itself.
    click(window, 600, 400, [&] { return shownPanels().size() == 3; });
    auto remembered = pickedReport("remember");
    EXPECT_EQ(remembered.value("result", json()), true) << remembered;
    EXPECT_EQ(shownPanels().size(), 3u);
}

// Message bodies are bounded before the page sends them: another site's frame posting a huge body is refused
// without the app reading it, and so is the workspace page itself past the bound; a body within it is served.
TEST_F(WindowsTest, MessageBodiesAreBoundedBeforeTheyLeaveThePage)
{
    constexpr const char* tooLarge = "The message body is too large";
    auto& window = open(pageWithFrame(std::string("https://other.pelmir.test") + attackFrame
        + "?do=post&channel=pelmirIncomingShares&size=100000000"));
    auto posted = waitForReport("posted", 60s);
    EXPECT_EQ(posted.value("error", ""), tooLarge) << posted;

    auto post = [&](int padding) {
        return runAsync(window, "try { return {result: await window.webkit.messageHandlers.pelmirIncomingShares.postMessage("
                "{method: 'list', padding: 'x'.repeat(" + std::to_string(padding) + ")})}; }"
                "catch (e) { return {error: e.message}; }");
    };
    // The body's JSON is the padding and 30 characters more.
    EXPECT_EQ(post(1'048'576 - 30), json({{"result", {{"shares", json::array()}}}}));
    EXPECT_EQ(post(1'048'576 - 29), json({{"error", tooLarge}}));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
