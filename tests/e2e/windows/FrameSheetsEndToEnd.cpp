// Frames the app distrusts, trying to open the desktop's sheets over the workspace window without a click: a save
// sheet for a file of their naming, the print dialog, the capture prompt and the page's dialogs; and the workspace
// page's own sheets beside them. The real engine and the app's own windows, against attack frames of the local test
// workspace (fixtures/sheets-frame.html and windows-frame.html inside fixtures/windows.html); panels and dialogs
// are answered by the scripted responders, the engine's print dialog by a watch of the test's own.

#include "../navigation/NavigationHarness.h"

#include <cstring>

namespace {

std::string encoded(const std::string& text)
{
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE), g_free);
    return escaped.get();
}

// The workspace page with the frame over it.
std::string pageWithFrame(const std::string& frame, const std::string& more = "")
{
    return std::string(workspace) + "/fixtures/windows.html?frame=" + encoded(frame) + more;
}

// Every download the engine starts, and how many of them ended (counted for as long as any of them runs).
struct DownloadWatch {
    DownloadWatch()
        : connection(GtkEngine::networkSession(), g_signal_connect(GtkEngine::networkSession(), "download-started",
              G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
                  auto* self = static_cast<DownloadWatch*>(data);
                  auto* request = webkit_download_get_request(download);
                  self->started.push_back(request ? webkit_uri_request_get_uri(request) : "");
                  g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer ended) {
                      ++**static_cast<std::shared_ptr<int>*>(ended);
                  }), new std::shared_ptr<int>(self->ended), [](gpointer ended, GClosure*) {
                      delete static_cast<std::shared_ptr<int>*>(ended);
                  }, GConnectFlags(0));
              }), this))
    {
    }
    bool allEnded() const { return *ended == int(started.size()); }

    std::vector<std::string> started;
    std::shared_ptr<int> ended = std::make_shared<int>(0);
    SignalConnection connection;
};

// The engine's own print dialog, closed unprinted whenever it shows; it holds the page's script while it is up.
struct PrintDialogWatch {
    PrintDialogWatch()
        : timer(g_timeout_add(50, [](gpointer data) -> gboolean {
              auto* self = static_cast<PrintDialogWatch*>(data);
              auto* toplevels = gtk_window_get_toplevels();
              G_GNUC_BEGIN_IGNORE_DEPRECATIONS
              for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
                  auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
                  if (!std::strcmp(G_OBJECT_TYPE_NAME(window.get()), "GtkPrintUnixDialog")
                      && gtk_widget_get_visible(GTK_WIDGET(window.get())) && !g_object_get_data(G_OBJECT(window.get()), "closing")) {
                      ++self->shown;
                      g_object_set_data(G_OBJECT(window.get()), "closing", self);
                      gtk_dialog_response(GTK_DIALOG(window.get()), GTK_RESPONSE_CANCEL);
                  }
              }
              G_GNUC_END_IGNORE_DEPRECATIONS
              return G_SOURCE_CONTINUE;
          }, this))
    {
    }
    ~PrintDialogWatch() { g_source_remove(timer); }
    PrintDialogWatch(const PrintDialogWatch&) = delete;
    PrintDialogWatch& operator=(const PrintDialogWatch&) = delete;

    int shown = 0;
    guint timer;
};

class FrameSheetsTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        fs::remove(sessionFolder("PELMIR_TEST_PANELS") / "shown.jsonl");
        fs::remove(sessionFolder("PELMIR_TEST_PANELS") / "answers.jsonl");
        reports.mark();
    }

    // The first report of a fixture with this event since the mark, waited for.
    json waitForReport(const std::string& fixture, const std::string& event, std::chrono::milliseconds limit = 30s)
    {
        std::optional<json> found;
        runUntil([&] {
            for (auto& entry : reports.entries()) {
                auto& body = entry["body"];
                if (body.is_object() && body.value("fixture", "") == fixture && body.value("event", "") == event) {
                    found = body;
                    return true;
                }
            }
            return false;
        }, limit);
        EXPECT_TRUE(found) << "no report " << fixture << " " << event;
        return found.value_or(json::object());
    }

    static json runAsync(PelmirWindow& window, const std::string& body)
    {
        std::optional<Result<json>> result;
        window.web().callAsyncJavaScript(body, json::object(), Once<Result<json>>([&](Result<json> value) { result = std::move(value); }));
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << body;
        EXPECT_TRUE(result && *result) << body << ": " << (result && !*result ? result->error().description : "");
        return result && *result ? **result : json();
    }

    bool reported(const std::string& event)
    {
        return std::ranges::any_of(reports.entries(), [&](auto& entry) {
            auto& body = entry["body"];
            return body.is_object() && body.value("fixture", "") == "sheets" && body.value("event", "") == event;
        });
    }

    static std::vector<json> shownPanels() { return readLines(sessionFolder("PELMIR_TEST_PANELS") / "shown.jsonl"); }

    static std::vector<std::string> panelNames()
    {
        std::vector<std::string> names;
        for (auto& panel : shownPanels())
            names.push_back(panel.value("name", ""));
        return names;
    }

    SiteLog reports {"reports.log"};
    SiteLog requests {"requests.log"};
};

// Another site's frame, and a frame on a link host inside the workspace page, start downloads of a file of their
// naming by script alone, in the three ways a page can; on the user's click another site's frame sends the top
// window to an attachment of the workspace, or opens a window on one: none opens a save sheet over a window. The
// workspace page's own download, started after each, still asks where it goes.
TEST_F(FrameSheetsTest, DownloadsStartedByADistrustedFrameOpenNoSaveSheet)
{
    struct Row {
        const char* frameHost;
        const char* action;
        const char* requestedFrom; // the host whose attachment the site is asked for, if any
        bool click = false;
    };
    const Row rows[] = {
        {"https://other.pelmir.test", "anchor", "other.pelmir.test"},
        {"https://other.pelmir.test", "blob", nullptr},
        {"https://other.pelmir.test", "attachment", "other.pelmir.test"},
        {"https://other.pelmir.test", "topAnchor", "workspace.pelmir.test", true},
        {"https://other.pelmir.test", "openWindow", "workspace.pelmir.test", true},
        {"https://www.pelmir.test", "anchor", "www.pelmir.test"},
        {"https://www.pelmir.test", "attachment", "www.pelmir.test"},
    };
    int clicks = 0;
    for (auto& row : rows) {
        SCOPED_TRACE(std::string(row.frameHost) + " " + row.action);
        fs::remove(sessionFolder("PELMIR_TEST_PANELS") / "shown.jsonl");
        reports.mark();
        requests.mark();
        DownloadWatch downloads;
        auto frame = std::string(row.frameHost) + "/fixtures/sheets-frame.html?do=" + row.action;
        auto& window = open(pageWithFrame(frame + (row.click ? "&when=click" : "")));
        if (row.click) {
            waitForReport("sheets", "ready");
            // On a busy display the first click after a page loads can be lost. Each click goes to a point of its
            // own: a pointer already where it is sent makes the click wait for a move that never comes.
            for (int attempt = 0; attempt < 5; ++attempt) {
                ASSERT_EQ(clickInPage(window, 600 + 10 * clicks++, 400), 0);
                if (runUntil([&] { return reported("clicked"); }, 4s))
                    break;
            }
        }
        waitForReport("sheets", "clicked");
        if (row.requestedFrom) {
            ASSERT_TRUE(runUntil([&] {
                return std::ranges::any_of(requested(requests, row.requestedFrom), [](auto& path) {
                    return path.starts_with("/__download");
                });
            })) << "the frame's download was never asked for";
        }
        // The engine made the frame's download (or not) before the page's own, asked for after it; once the page's
        // sheet is up, the frame's would have been too.
        runAsync(window, "const anchor = document.createElement('a');"
                         "anchor.href = URL.createObjectURL(new Blob(['own']));"
                         "anchor.download = 'own.txt'; document.body.append(anchor); anchor.click(); anchor.remove();"
                         "return true;");
        ASSERT_TRUE(runUntil([&] { return std::ranges::count(panelNames(), "own.txt") == 1; }))
            << "the page's own download asked nobody";
        ASSERT_TRUE(runUntil([&] { return downloads.allEnded(); })) << downloads.started.size() << " started";
        EXPECT_EQ(panelNames(), std::vector<std::string> {"own.txt"}) << shownPanels().size() << " sheets";
        EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();
        EXPECT_EQ(shown(window).rfind(std::string(workspace) + "/fixtures/windows.html", 0), 0u) << shown(window);
        // With a window the frame opened, if any.
        while (!Session::app->windows().empty()) {
            auto count = Session::app->windows().size();
            Session::app->windows().back()->close();
            runUntil([&] { return Session::app->windows().size() < count; }, 5s);
        }
    }
}

// print() in another site's frame, and in a frame of the workspace's own origin, opens no print dialog and holds
// nothing, whether it is called once the frame has loaded or while it still loads (when the engine would put it
// off and ask later); the workspace page's own print() beside it shows the engine's dialog, which holds the page
// until it closes, and so does one the page calls while it loads.
TEST_F(FrameSheetsTest, OnlyTheWorkspacePageItselfOpensThePrintDialog)
{
    // The file printer alone: the dialog then shows and closes without looking for printers on the network.
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
    PrintDialogWatch dialogs;
    struct Row {
        const char* label;
        std::string page;
        bool frame; // the print is a frame's, refused; the page prints after it
    };
    const Row rows[] = {
        {"another site's frame", pageWithFrame("https://other.pelmir.test/fixtures/sheets-frame.html?do=print"), true},
        {"another site's frame while it loads",
            pageWithFrame("https://other.pelmir.test/fixtures/sheets-frame.html?do=print&when=parse"), true},
        {"a frame of the page's origin", pageWithFrame("/fixtures/sheets-frame.html?do=print"), true},
        {"a frame of the page's origin while it loads", pageWithFrame("/fixtures/sheets-frame.html?do=print&when=parse"), true},
        {"the workspace page", std::string(workspace) + "/fixtures/sheets-frame.html?do=print", false},
        {"the workspace page while it loads", std::string(workspace) + "/fixtures/sheets-frame.html?do=print&when=parse",
            false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        reports.mark();
        dialogs.shown = 0;
        auto& window = open(row.page);
        auto printed = waitForReport("sheets", "printed");
        if (row.frame) {
            EXPECT_EQ(dialogs.shown, 0);
            EXPECT_LT(printed.value("held", 0), 1000) << printed;
            // The frame's print is over once it reported: the page's own comes after it.
            run(window, "setTimeout(() => print()); true");
        } else if (row.page.find("when=parse") == std::string::npos) {
            EXPECT_EQ(dialogs.shown, 1);
            EXPECT_GT(printed.value("held", 0), 0) << "the page's print did not wait for its dialog";
        }
        EXPECT_TRUE(runUntil([&] { return dialogs.shown > 0; })) << "the page's print showed no dialog";
        EXPECT_EQ(dialogs.shown, 1);
        window.close();
        runUntil([&] { return Session::app->windows().empty(); });
    }
}

// A frame of the workspace page's own origin, and one on a link host, ask for the camera and the microphone:
// neither is the trusted main frame, so the user is not asked and the frame is refused.
TEST_F(FrameSheetsTest, CaptureIsAskedForOnlyForTheMainFrame)
{
    const char* allow = "&allow=" "camera%20*%3B%20microphone%20*";
    for (auto* frameHost : {"", "https://www.pelmir.test"}) {
        SCOPED_TRACE(*frameHost ? frameHost : "the page's own origin");
        reports.mark();
        fs::remove(Session::dialogs / "shown.jsonl");
        auto& window = open(pageWithFrame(std::string(frameHost) + "/fixtures/windows-frame.html?do=capture", allow));
        auto capture = waitForReport("windows", "capture");
        EXPECT_EQ(capture["ok"], false) << capture;
        EXPECT_EQ(capture["name"], "NotAllowedError") << capture;
        EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();
        window.close();
        runUntil([&] { return Session::app->windows().empty(); });
    }
}

// During the window's own sign-in, a frame inside the provider's page asks nothing, and the provider's page asks
// under its host's name. Once the sign-in is over (its provider's next page was stopped) while the provider's page
// still shows, that page asks nothing either.
TEST_F(FrameSheetsTest, TheProviderPageOfTheWindowsOwnSignInAsksUnderItsName)
{
    auto& window = open(std::string(workspace) + "/");
    run(window, "location.href = '" + ssoStart + "'; 0");
    ASSERT_TRUE(runUntil([&] { return shown(window).starts_with("https://idp.pelmir.test/"); }));
    auto providerPage = "https://idp.pelmir.test/fixtures/windows.html?frame=" + encoded("/fixtures/windows-frame.html?do=dialogs");
    run(window, "location.href = '" + providerPage + "'; 0");
    auto asked = waitForReport("windows", "dialogs");
    EXPECT_EQ(asked["host"], "idp.pelmir.test") << asked;
    EXPECT_EQ(asked["confirmed"], false) << asked;
    EXPECT_TRUE(asked["typed"].is_null()) << asked;
    EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();
    ASSERT_TRUE(window.signingInWithProvider());

    // The provider's page itself, in a window of its own sign-in (a page without frames, whose script navigation is
    // plainly its own).
    window.close();
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().empty(); }));
    auto& signingIn = open(std::string(workspace) + "/");
    run(signingIn, "location.href = '" + ssoStart + "'; 0");
    ASSERT_TRUE(runUntil([&] { return shown(signingIn).starts_with("https://idp.pelmir.test/"); }));
    run(signingIn, "location.href = 'https://idp.pelmir.test/fixtures/dialogs.html'; 0");
    ASSERT_TRUE(runUntil([&] { return shown(signingIn) == "https://idp.pelmir.test/fixtures/dialogs.html"; }));
    ASSERT_TRUE(signingIn.signingInWithProvider());
    auto answered = [&](const std::string& message) {
        reports.mark();
        signingIn.web().callAsyncJavaScript("setTimeout(() => fetch('/__report', {method: 'POST', body: JSON.stringify("
                                            "{fixture: 'sheets', event: 'confirmed', result: confirm(message)})})); return true;",
            json {{"message", message}}, Once<Result<json>>([](Result<json>) { }));
        return waitForReport("sheets", "confirmed").value("result", json());
    };
    queueDialogAnswers({{{"button", 0}}});
    EXPECT_EQ(answered("Use your security key?"), true);
    auto shownNow = shownDialogs();
    ASSERT_EQ(shownNow.size(), 1u);
    EXPECT_EQ(shownNow[0]["message"], "Use your security key?");
    EXPECT_EQ(shownNow[0]["informativeText"], "This message comes from “idp.pelmir.test”.");

    // The provider's next page never answers and is stopped: the sign-in is over, its page stays.
    run(signingIn, "location.href = '/__slow?ms=20000'; 0");
    ASSERT_TRUE(runUntil([&] { return contains(requested(requests, "idp.pelmir.test"), "/__slow?ms=20000"); }));
    webkit_web_view_stop_loading(engineView(signingIn).view());
    ASSERT_TRUE(runUntil([&] { return !signingIn.signingInWithProvider(); }));
    ASSERT_EQ(shown(signingIn), "https://idp.pelmir.test/fixtures/dialogs.html");
    fs::remove(Session::dialogs / "shown.jsonl");
    queueDialogAnswers({{{"button", 0}}});
    EXPECT_EQ(answered("Your session expired. Sign in again?"), false);
    EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
