// The bridges' origin checks in the real engine: pages on http, on port 8443 and on every kind of host post on
// the five channels through the app's own web view and channel transport, and only the pages each bridge
// trusts are served; the others change nothing in the shared container. The saved-files channel is asked
// through a workspace window of the app's own, as only a workspace window carries its requests out.

#include "../navigation/NavigationHarness.h"
#include "base/FileSystem.h"
#include "main/IncomingSharesBridge.h"
#include "main/MediaAccess.h"
#include "main/PelmirWindow.h"
#include "main/TransferActivity.h"
#include "main/WidgetBridge.h"
#include "main/WorkspaceChannels.h"
#include "platform/SharedWidgetCenter.h"
#include "shared/IncomingShareStore.h"
#include "shared/WidgetSnapshotFile.h"

namespace {

constexpr const char* transferId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

class CountingActivity final : public ProcessActivity {
public:
    std::unique_ptr<Token> beginActivity(std::uint64_t, const std::string&) override
    {
        ++begun;
        return std::make_unique<Token>();
    }
    int begun = 0;
};

class GrantingDevice final : public CaptureDevice {
public:
    CaptureAuthorizationStatus authorizationStatus(CaptureMediaType) override
    {
        ++asked;
        return CaptureAuthorizationStatus::Authorized;
    }
    void requestAccess(CaptureMediaType, Once<bool> completion) override { completion(true); }
    int asked = 0;
};

// This harness loads what it likes: the navigation policy is not under test here.
class LoadEverything final : public NavigationDelegate {
public:
    bool mainFrameMayLoad(const Url&) { return true; }
};

// Reports the fixture pages posted to the test site.
std::vector<json> reports()
{
    std::vector<json> found;
    for (auto& record : readLines(sessionFolder("PELMIR_TEST_SITE_DIR") / "reports.log")) {
        if (record.is_object() && record["body"].is_object() && record["body"].value("fixture", "") == "bridge")
            found.push_back(record["body"]);
    }
    return found;
}

std::optional<json> reportLabelled(const std::string& label)
{
    for (auto& report : reports()) {
        if (report.value("label", "") == label)
            return report;
    }
    return std::nullopt;
}

std::string percentEncoded(const std::string& text)
{
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE), g_free);
    return escaped.get();
}

class BridgeOrigins : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("PELMIR_TEST_SITE_DIR")) << "run through tests/e2e/session-run";
        // As the app does before its first view: the engine offers pages the app's channels.
        application.declareScriptChannels({WorkspaceChannels::all.begin(), WorkspaceChannels::all.end()});
        container = fs::path(std::getenv("XDG_DATA_HOME")) / "test.pelmir.shared";
        fs::remove_all(container);
        auto note = fs::path(std::getenv("TMPDIR")) / "note.txt";
        std::ofstream(note) << "kept";
        std::vector<Url> files {Url::fileURL(note.string())};
        share = IncomingShareStore::save(files).value().id;
        snapshotText = json {{"version", 1}, {"language", "en"}, {"appearance", json::object()},
            {"validUntil", 1.7e12}, {"refresh", "r"}, {"open", "o"}, {"cards", json::object()}}.dump();
        ASSERT_TRUE(WidgetSnapshotFile::write(snapshotText, sharedWidgetCenter()));
    }

    void TearDown() override { fs::remove_all(container); }

    // Loads the page in a workspace web view serving the four bridges and waits for its four replies.
    std::map<std::string, json> visit(const std::string& name, const std::string& origin)
    {
        auto configuration = WebViewConfiguration {};
        auto& controller = *configuration.userContentController;
        controller.addScriptMessageHandler(std::make_shared<WidgetBridge>(sharedWidgetCenter()), "pelmirWidgets");
        controller.addScriptMessageHandler(std::make_shared<IncomingSharesBridge>(), "pelmirIncomingShares");
        controller.addScriptMessageHandler(std::make_shared<MediaAccess>(device, [this](std::string_view) {
            ++settingsOpened;
            return true;
        }), "pelmirMediaAccess");
        controller.addScriptMessageHandler(std::make_shared<TransferActivity>(activity), "pelmirTransferActivity");
        GtkWorkspaceWebView view(std::move(configuration));
        LoadEverything policy;
        view.setNavigationDelegate(&policy);
        auto* window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_child(window, view.widget());
        gtk_window_present(window);

        json steps = json::array();
        const std::pair<const char*, json> posts[] = {
            {"pelmirIncomingShares", {{"method", "acknowledge"}, {"id", share}}},
            {"pelmirWidgets", {{"method", "write"}, {"json", ""}}},
            {"pelmirTransferActivity", {{"action", "begin"}, {"id", transferId}}},
            {"pelmirMediaAccess", {{"action", "retry"}, {"kind", "microphone"}}},
        };
        for (auto& [channel, body] : posts)
            steps.push_back({{"post", channel}, {"body", body}, {"label", name + ":" + channel}});
        view.load({*Url::parse(origin + "/fixtures/bridge-probe?steps=" + percentEncoded(steps.dump()))});
        std::map<std::string, json> replies;
        runUntil([&] {
            for (auto& [channel, body] : posts) {
                if (auto report = reportLabelled(name + ":" + channel))
                    replies[channel] = *report;
            }
            return replies.size() == std::size(posts);
        }, 30s);
        gtk_window_destroy(window);
        return replies;
    }

    // What "exists" on the saved-files channel answers the page, through a workspace window showing it.
    json askSavedFiles(const std::string& name, const std::string& origin)
    {
        PelmirWindow window(application, {});
        window.web().setNavigationDelegate(&policy);
        window.window().makeKeyAndOrderFront();
        auto label = name + ":pelmirSavedFiles";
        json steps = json::array({{{"post", "pelmirSavedFiles"}, {"body", {{"method", "exists"}, {"id", std::string(64, 'a')}}},
            {"label", label}}});
        window.web().load({*Url::parse(origin + "/fixtures/bridge-probe?steps=" + percentEncoded(steps.dump()))});
        std::optional<json> reply;
        runUntil([&] { return (reply = reportLabelled(label)).has_value(); }, 30s);
        window.close();
        return reply.value_or(json::object());
    }

    TestApplication application;
    LoadEverything policy;
    fs::path container;
    std::string share;
    std::string snapshotText;
    CountingActivity activity;
    GrantingDevice device;
    int settingsOpened = 0;
};

TEST_F(BridgeOrigins, EachBridgeServesOnlyThePagesItTrusts)
{
    constexpr const char* shares = "Untrusted share request.";
    constexpr const char* widgets = "Untrusted widget request";
    constexpr const char* transfer = "Untrusted transfer";
    constexpr const char* media = "Invalid media permission request";
    constexpr const char* files = "Untrusted file request";
    struct Row {
        const char* name;
        const char* origin;
        std::optional<const char*> sharesError, widgetsError, transferError, mediaError, filesError;
    };
    // A served page really acknowledges the share and removes the snapshot; both are put back for the next row.
    const Row rows[] = {
        {"http", "http://workspace.pelmir.test", shares, widgets, transfer, media, files},
        {"port-8443", "https://workspace.pelmir.test:8443", shares, widgets, transfer, media, files},
        {"outside", "https://other.pelmir.test", shares, widgets, transfer, media, files},
        {"sign-in", "https://login.pelmir.test", shares, widgets, transfer, {}, files},
        {"api", "https://api.pelmir.test", shares, widgets, transfer, {}, files},
        {"second-api", "https://files.pelmir.test", shares, {}, transfer, {}, files},
        {"link-host", "https://www.pelmir.test", {}, {}, {}, {}, {}},
        {"workspace", "https://workspace.pelmir.test", {}, {}, {}, {}, {}},
    };
    int transfersBegun = 0;
    int mediaServed = 0;
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Restore what a served page changed, so each row starts alike.
        if (!fs::exists(container / "IncomingShares" / share)) {
            auto note = fs::path(std::getenv("TMPDIR")) / "note.txt";
            std::vector<Url> files {Url::fileURL(note.string())};
            share = IncomingShareStore::save(files).value().id;
        }
        ASSERT_TRUE(WidgetSnapshotFile::write(snapshotText, sharedWidgetCenter()));
        auto replies = visit(row.name, row.origin);
        if (replies.size() != 4u) {
            ADD_FAILURE() << "only " << replies.size() << " of the four channels answered";
            continue;
        }
        auto check = [&](const char* channel, std::optional<const char*> error) {
            SCOPED_TRACE(channel);
            auto& reply = replies[channel];
            EXPECT_EQ(reply["href"].get<std::string>().rfind(row.origin, 0), 0u) << reply;
            if (error)
                EXPECT_EQ(reply.value("error", ""), *error) << reply;
            else
                EXPECT_FALSE(reply.contains("error")) << reply;
        };
        check("pelmirIncomingShares", row.sharesError);
        check("pelmirWidgets", row.widgetsError);
        check("pelmirTransferActivity", row.transferError);
        check("pelmirMediaAccess", row.mediaError);
        EXPECT_EQ(fs::exists(container / "IncomingShares" / share), bool(row.sharesError));
        EXPECT_EQ(fs::exists(container / "WidgetSnapshot.json"), bool(row.widgetsError));
        transfersBegun += row.transferError ? 0 : 1;
        mediaServed += row.mediaError ? 0 : 1;
        EXPECT_EQ(activity.begun, transfersBegun);
        runUntil([&] { return device.asked == mediaServed; }, 5s);
        EXPECT_EQ(device.asked, mediaServed);

        // A trusted page asks about an attachment it never saved: false. Nothing else may ask at all.
        auto savedFiles = askSavedFiles(row.name, row.origin);
        EXPECT_EQ(savedFiles.value("href", "").rfind(row.origin, 0), 0u) << savedFiles;
        if (row.filesError)
            EXPECT_EQ(savedFiles.value("error", ""), *row.filesError) << savedFiles;
        else
            EXPECT_EQ(savedFiles["result"], false) << savedFiles;
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    gtk_init();
    return RUN_ALL_TESTS();
}
