/*
 * Checks who may use the camera and microphone, at three levels. The policy functions are called
 * directly with tables of origins and page addresses, the script message handler runs against a
 * fake capture device and web view, and the window's own capture decision is read through a fake
 * platform. Messages go in through the fixture's post, which hands back an outcome that may be
 * filled later. A settings request is answered during the call, while a retry needs the main loop
 * to run first.
 */
#include "fakes/FakeCaptureDevice.h"
#include "fakes/FakePlatform.h"
#include "main/MediaAccess.h"
#include "main/MediaPermissionPolicy.h"
#include "main/PelmirWindow.h"
#include "main/ScriptReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

constexpr const char* channel = "pelmirMediaAccess";
constexpr const char* invalid = "Invalid media permission request";

// A null text gives no address, so a table row can say that no page is loaded; other text goes
// through the parser, which may also give nothing.
std::optional<Url> url(const char* text) { return text ? Url::parse(text) : std::nullopt; }

// An origin is allowed when it is https, its host is on the list, and the page shown is https at
// that same host. Port 0 is accepted for a page address without a port, and 443 for one that says
// 443.
TEST(MediaPermissionPolicy, AllowsOnlyTheTrustedHostOfThePageShown)
{
    // Listing www here makes its row fail because the page is on another host, while
    // other.pelmir.test matches its page and fails because it is not listed.
    const HostSet hosts {"workspace.pelmir.test", "www.pelmir.test", "login.pelmir.test"};
    struct Row { const char* name; const char* scheme; const char* host; int port; const char* current; bool allowed; };
    const Row rows[] = {
        {"the page's own host", "https", "workspace.pelmir.test", 0, "https://workspace.pelmir.test/Meet", true},
        {"explicit 443 on both", "https", "workspace.pelmir.test", 443, "https://workspace.pelmir.test:443/", true},
        {"letter case ignored on both sides", "https", "Workspace.PELMIR.test", 0, "https://WORKSPACE.pelmir.test/", true},
        {"another trusted host than the page's", "https", "www.pelmir.test", 0, "https://workspace.pelmir.test/", false},
        {"untrusted host", "https", "other.pelmir.test", 0, "https://other.pelmir.test/", false},
        {"http origin", "http", "workspace.pelmir.test", 0, "https://workspace.pelmir.test/", false},
        {"scheme case matters", "HTTPS", "workspace.pelmir.test", 0, "https://workspace.pelmir.test/", false},
        {"origin on port 8443", "https", "workspace.pelmir.test", 8443, "https://workspace.pelmir.test/", false},
        {"page on port 8443", "https", "workspace.pelmir.test", 0, "https://workspace.pelmir.test:8443/", false},
        {"page on http", "https", "workspace.pelmir.test", 0, "http://workspace.pelmir.test/", false},
        {"page scheme case matters", "https", "workspace.pelmir.test", 0, "HTTPS://workspace.pelmir.test/", false},
        {"page address with a user", "https", "workspace.pelmir.test", 0, "https://ann@workspace.pelmir.test/", false},
        {"page address with a password", "https", "workspace.pelmir.test", 0, "https://ann:pw@workspace.pelmir.test/", false},
        {"no page", "https", "workspace.pelmir.test", 0, nullptr, false},
        {"page without a host", "https", "workspace.pelmir.test", 0, "about:blank", false},
        {"opaque origin", "", "", 0, "https://workspace.pelmir.test/", false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MediaPermissionPolicy::allows(row.scheme, row.host, row.port, url(row.current), hosts), row.allowed);
    }
}

// Matching is exact: a capital letter or a trailing space, as in "settings ", is enough to refuse
// the pair.
TEST(MediaPermissionPolicy, ValidTakesTheListedActionsAndKindsExactly)
{
    struct Row { const char* action; const char* kind; bool valid; };
    const Row rows[] = {
        {"retry", "microphone", true}, {"retry", "camera", true}, {"settings", "microphone", true},
        {"settings", "camera", true}, {"Retry", "camera", false}, {"retry", "Camera", false},
        {"open", "camera", false}, {"retry", "screen", false}, {"", "", false}, {"settings ", "camera", false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + "/" + row.kind);
        EXPECT_EQ(MediaPermissionPolicy::valid(row.action, row.kind), row.valid);
    }
}

// Member order counts: access is built from device and from a callback that uses opened and
// settingsOpen, so those three come before it and are destroyed after it.
class MediaAccessTest : public testing::Test {
protected:
    FakeCaptureDevice device;
    std::vector<std::string> opened;
    bool settingsOpen = true;
    // Takes the place of opening a system settings page: it records the requested anchor and
    // reports settingsOpen, which a test sets to false to play a failure.
    MediaAccess access {device, [this](std::string_view anchor) {
        opened.emplace_back(anchor);
        return settingsOpen;
    }};
    FakeWebView web {WebViewConfiguration {}};

    // The page has the same host as the default frame of post, so a message sent with the defaults
    // passes the origin check and its body decides the outcome.
    void SetUp() override { web.currentURL = Url::parse("https://workspace.pelmir.test/Meet"); }
    void TearDown() override { drainMainThread(); }

    // Sends one message and returns its shared outcome at once. A retry fills that outcome when
    // the main loop runs, so the caller drains before reading it. A null view stands for web,
    // which is why a message with no view has to be built by hand.
    std::shared_ptr<ScriptOutcome> post(json body, FrameInfo frame = mainFrame("https", "workspace.pelmir.test"),
        WebView* view = nullptr)
    {
        auto note = message(channel, std::move(body), std::move(frame));
        note.webView = view ? view : &web;
        return send(access, note);
    }
};

TEST_F(MediaAccessTest, UntrustedOrMalformedMessagesAreInvalid)
{
    FakeWebView elsewhere {WebViewConfiguration {}};
    elsewhere.currentURL = Url::parse("https://www.pelmir.test/");
    FakeWebView blank {WebViewConfiguration {}};
    struct Row { const char* name; json body; FrameInfo frame; WebView* view; };
    // A valid body, so the rows that use it can only be refused for their frame or view. The later
    // rows do the reverse: a good frame on the default view, with a body that breaks a rule.
    json settings {{"action", "settings"}, {"kind", "camera"}};
    const Row rows[] = {
        {"sub-frame of the page", settings, subFrame("https", "workspace.pelmir.test"), nullptr},
        {"http", settings, mainFrame("http", "workspace.pelmir.test"), nullptr},
        {"port 8443", settings, mainFrame("https", "workspace.pelmir.test", 8443), nullptr},
        {"outside host", settings, mainFrame("https", "other.pelmir.test"), nullptr},
        {"trusted host other than the page's", settings, mainFrame("https", "workspace.pelmir.test"), &elsewhere},
        {"view with no address", settings, mainFrame("https", "workspace.pelmir.test"), &blank},
        {"not an object", "settings", mainFrame("https", "workspace.pelmir.test"), nullptr},
        {"array", json::array({"settings", "camera"}), mainFrame("https", "workspace.pelmir.test"), nullptr},
        {"no action", {{"kind", "camera"}}, mainFrame("https", "workspace.pelmir.test"), nullptr},
        {"no kind", {{"action", "retry"}}, mainFrame("https", "workspace.pelmir.test"), nullptr},
        {"unknown action", {{"action", "open"}, {"kind", "camera"}}, mainFrame("https", "workspace.pelmir.test"), nullptr},
        {"unknown kind", {{"action", "retry"}, {"kind", "speaker"}}, mainFrame("https", "workspace.pelmir.test"), nullptr},
        {"a non-text value", {{"action", "retry"}, {"kind", "camera"}, {"again", true}}, mainFrame("https", "workspace.pelmir.test"), nullptr},
        {"kind a number", {{"action", "retry"}, {"kind", 1}}, mainFrame("https", "workspace.pelmir.test"), nullptr},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto outcome = post(row.body, row.frame, row.view);
        // Draining before the count brings out a late second answer, which would make answers 2.
        drainMainThread();
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->error, invalid);
        EXPECT_FALSE(outcome->value);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(device.statusQueries.empty());
    EXPECT_TRUE(device.requests.empty());

    // No view at all: there is no page to compare with.
    auto note = message(channel, settings, mainFrame("https", "workspace.pelmir.test"));
    EXPECT_EQ(send(access, note)->error, invalid);
}

// A settings message is answered before post returns, so the value is read without draining the
// loop.
TEST_F(MediaAccessTest, SettingsOpensThePrivacyPageOfTheKind)
{
    EXPECT_EQ(post({{"action", "settings"}, {"kind", "microphone"}})->value, (json {{"opened", true}}));
    EXPECT_EQ(post({{"action", "settings"}, {"kind", "camera"}})->value, (json {{"opened", true}}));
    settingsOpen = false;
    auto refused = post({{"action", "settings"}, {"kind", "camera"}});
    EXPECT_EQ(refused->answers, 1);
    EXPECT_EQ(refused->error, "Could not open privacy settings");
    // Three entries, not two: the refused attempt is recorded too, because the callback notes the
    // anchor before it returns false.
    EXPECT_EQ(opened, (std::vector<std::string> {"Privacy_Microphone", "Privacy_Camera", "Privacy_Camera"}));
}

// When the system has already decided, retry reports that state and shows no prompt. Restricted
// counts as not granted, like denied.
TEST_F(MediaAccessTest, RetryAnswersFromTheSystemsState)
{
    using Status = CaptureAuthorizationStatus;
    struct Row { const char* name; const char* kind; CaptureMediaType type; Status status; bool granted; };
    const Row rows[] = {
        {"authorised microphone", "microphone", CaptureMediaType::Audio, Status::Authorized, true},
        {"authorised camera", "camera", CaptureMediaType::Video, Status::Authorized, true},
        {"denied camera", "camera", CaptureMediaType::Video, Status::Denied, false},
        {"restricted microphone", "microphone", CaptureMediaType::Audio, Status::Restricted, false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        device.status = {{row.type, row.status}};
        // Two rows share each type and the counts would add up; clearing them lets the check below
        // expect exactly 1.
        device.statusQueries.clear();
        auto outcome = post({{"action", "retry"}, {"kind", row.kind}});
        EXPECT_EQ(outcome->answers, 0) << "the state is read in a task of its own";
        drainMainThread();
        EXPECT_EQ(device.statusQueries[row.type], 1);
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->value, (json {{"granted", row.granted}}));
        EXPECT_TRUE(device.requests.empty()) << "no prompt";
    }
}

// An undecided status makes retry ask the system and leave the page's message open until
// device.answer is called. A settings message sent in the meantime is still answered at once.
TEST_F(MediaAccessTest, RetryWhenNotDeterminedAsksTheSystemAndServesOtherMessagesMeanwhile)
{
    device.status = {{CaptureMediaType::Video, CaptureAuthorizationStatus::NotDetermined}};
    auto camera = post({{"action", "retry"}, {"kind", "camera"}});
    drainMainThread();
    ASSERT_EQ(device.requests.size(), 1u);
    EXPECT_EQ(device.requests.front().first, CaptureMediaType::Video);
    EXPECT_EQ(camera->answers, 0);
    EXPECT_EQ(post({{"action", "settings"}, {"kind", "camera"}})->value, (json {{"opened", true}}));

    // The system's answer comes on a thread of its choosing; the page hears it on the main thread.
    std::thread([this] { device.answer(true); }).join();
    // join has returned, so the system's answer is already in, yet the page has heard nothing: the
    // reply waits for the main loop and is not sent from the other thread.
    EXPECT_EQ(camera->answers, 0);
    drainMainThread();
    EXPECT_EQ(camera->value, (json {{"granted", true}}));

    // The grant above is not reused: the second retry asks the system again and reports its new
    // answer, false.
    auto again = post({{"action", "retry"}, {"kind", "camera"}});
    drainMainThread();
    device.answer(false);
    drainMainThread();
    EXPECT_EQ(again->answers, 1);
    EXPECT_EQ(again->value, (json {{"granted", false}}));
}

// The window's capture decision: prompt for the workspace page the window shows, deny everything else.
class CaptureDecisionTest : public testing::Test {
protected:
    FakeApplication platform;
    PelmirWindow window {platform, {}};
    FakeWebView& web() { return *platform.webViews.at(0); }

    // Asks the window for a decision and expects it during the call. The callback writes to locals
    // by reference, so a reply after the return would reach variables that are gone. With no reply
    // the result stays empty and matches no expected decision.
    std::optional<PermissionDecision> decide(SecurityOrigin requesting, FrameInfo initiating, MediaCaptureType type)
    {
        std::optional<PermissionDecision> decision;
        int answers = 0;
        window.requestMediaCapturePermission(web(), requesting, initiating, type,
            Once<PermissionDecision>([&](PermissionDecision value) {
                ++answers;
                decision = value;
            }));
        EXPECT_EQ(answers, 1);
        return decision;
    }
};

// The user is asked only for the main frame of the page the window shows; a frame inside it is refused whatever
// its origin, its own page's included.
TEST_F(CaptureDecisionTest, PromptsOnlyForTheMainFrameOfThePageShown)
{
    auto origin = [](const char* scheme, const char* host, int port = 0) { return SecurityOrigin {scheme, host, port}; };
    // The frame's address is left out, so the decision has to rest on the main-frame flag and the
    // origins.
    auto frame = [](bool main, SecurityOrigin o) { return FrameInfo {main, std::nullopt, o}; };
    const SecurityOrigin page = origin("https", "workspace.pelmir.test");
    struct Row { const char* name; const char* current; SecurityOrigin requesting; FrameInfo initiating; PermissionDecision decision; };
    // The sub-frame rows keep the page's own origin as the requesting one, so their refusal can
    // only come from the initiating frame. The link host page prompts as well: the comparison is
    // with the page shown, not with one fixed host.
    const Row rows[] = {
        {"workspace page", "https://workspace.pelmir.test/Meet", page, frame(true, page), PermissionDecision::Prompt},
        {"same-origin sub-frame", "https://workspace.pelmir.test/Meet", page, frame(false, page), PermissionDecision::Deny},
        {"link host sub-frame in the page", "https://workspace.pelmir.test/Meet", page,
            frame(false, origin("https", "www.pelmir.test")), PermissionDecision::Deny},
        {"link host page", "https://www.pelmir.test/", origin("https", "www.pelmir.test"),
            frame(true, origin("https", "www.pelmir.test")), PermissionDecision::Prompt},
        {"untrusted sub-frame in a trusted page", "https://workspace.pelmir.test/Meet", page,
            frame(false, origin("https", "other.pelmir.test")), PermissionDecision::Deny},
        {"opaque sub-frame in a trusted page", "https://workspace.pelmir.test/Meet", page, frame(false, {}),
            PermissionDecision::Deny},
        {"a frame nobody could tell", "https://workspace.pelmir.test/Meet", page, FrameInfo {}, PermissionDecision::Deny},
        {"trusted host that is not the page's", "https://workspace.pelmir.test/Meet", origin("https", "login.pelmir.test"),
            frame(true, origin("https", "login.pelmir.test")), PermissionDecision::Deny},
        {"port 8443", "https://workspace.pelmir.test:8443/", origin("https", "workspace.pelmir.test", 8443),
            frame(true, origin("https", "workspace.pelmir.test", 8443)), PermissionDecision::Deny},
        {"page address with a user", "https://ann@workspace.pelmir.test/", page, frame(true, page), PermissionDecision::Deny},
        {"outside page", "https://other.pelmir.test/", origin("https", "other.pelmir.test"),
            frame(true, origin("https", "other.pelmir.test")), PermissionDecision::Deny},
        {"nothing loaded", nullptr, page, frame(true, page), PermissionDecision::Deny},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (auto type : {MediaCaptureType::Camera, MediaCaptureType::Microphone, MediaCaptureType::CameraAndMicrophone}) {
            web().currentURL = url(row.current);
            EXPECT_EQ(decide(row.requesting, row.initiating, type), row.decision);
        }
    }
}

} // namespace
