// Any message on "pelmirMediaAccess", from any frame, over any page the view may show, whatever the system's
// permission and the user's answer: one answer with the channel's own words, and the settings are opened or
// the system asked only for the page the view shows.
//
// Input: the sender byte (BridgeFuzzing.h); a byte for the situation: bits 0-2 the page the view shows, bits
// 3-4 the system's permission (not determined, restricted, denied, authorised), bit 5 the settings cannot be
// opened, bit 6 the user grants access when asked, bit 7 the system answers from another thread; then the
// body as JSON.
#include "BridgeFuzzing.h"
#include "fakes/FakeCaptureDevice.h"
#include "fakes/FakePlatform.h"
#include "main/MediaAccess.h"

#include <cstring>
#include <thread>

namespace {

using json = nlohmann::json;

struct Page {
    const char* name;
    const char* url; // what the view shows; nothing: no address
    bool view; // false: the message has no view at all
    const char* host; // lower case, when the page may use the channel at all (https, default port, no user)
};

const Page pages[8] = {
    {"the workspace page", "https://workspace.pelmir.test/Meet", true, "workspace.pelmir.test"},
    {"a link host's page", "https://www.pelmir.test/", true, "www.pelmir.test"},
    {"an address with a user", "https://ann@workspace.pelmir.test/", true, nullptr},
    {"no view", nullptr, false, nullptr},
    {"a view with no address", nullptr, true, nullptr},
    {"host in capitals on 443", "https://WORKSPACE.pelmir.test:443/Meet", true, "workspace.pelmir.test"},
    {"port 8443", "https://workspace.pelmir.test:8443/", true, nullptr},
    {"the sign-in page", "https://login.pelmir.test/", true, "login.pelmir.test"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FakeCaptureDevice device;
    static std::vector<std::string> opened;
    static bool settingsOpen = true;
    static MediaAccess access {device, [](std::string_view anchor) {
        opened.emplace_back(anchor);
        return settingsOpen;
    }};
    static FakeWebView web {WebViewConfiguration {}};
    if (size < 2)
        return 0;
    auto& from = Fuzz::sender(data[0]);
    auto situation = data[1];
    auto body = Fuzz::body(data, size, 2);
    if (!body)
        return 0;

    auto& page = pages[situation & 7];
    auto status = CaptureAuthorizationStatus((situation >> 3) & 3);
    settingsOpen = !(situation & 0x20);
    bool grants = situation & 0x40;
    bool fromAnotherThread = situation & 0x80;
    web.currentURL = page.url ? Url::parse(page.url) : std::nullopt;
    device.status = {{CaptureMediaType::Audio, status}, {CaptureMediaType::Video, status}};
    device.statusQueries.clear();
    opened.clear();

    auto note = message("pelmirMediaAccess", *body, from.frame);
    note.webView = page.view ? &web : nullptr;
    auto outcome = send(access, note);
    int answeredAtOnce = outcome->answers;
    drainMainThread();

    bool trusted = from.mediaHost && page.host && std::strcmp(from.mediaHost, page.host) == 0;
    auto action = Fuzz::textOf(*body, "action"), kind = Fuzz::textOf(*body, "kind");
    bool valid = Fuzz::textsOnly(*body) && Fuzz::hasText(*body, "action") && Fuzz::hasText(*body, "kind")
        && (action == "retry" || action == "settings") && (kind == "microphone" || kind == "camera");
    if (!trusted || !valid) {
        FUZZ_CHECK(answeredAtOnce == 1);
        Fuzz::checkAnsweredOnce(*outcome);
        FUZZ_CHECK(outcome->error == MediaAccess::invalidRequest);
        FUZZ_CHECK(opened.empty() && device.statusQueries.empty() && device.requests.empty());
        return 0;
    }
    if (action == "settings") {
        FUZZ_CHECK(answeredAtOnce == 1);
        Fuzz::checkAnsweredOnce(*outcome);
        FUZZ_CHECK(opened == std::vector<std::string> {kind == "camera" ? "Privacy_Camera" : "Privacy_Microphone"});
        if (settingsOpen)
            FUZZ_CHECK(outcome->value == (json {{"opened", true}}));
        else
            FUZZ_CHECK(outcome->error == MediaAccess::couldNotOpenSettings);
        FUZZ_CHECK(device.statusQueries.empty() && device.requests.empty());
        return 0;
    }

    // "retry": the state is read in a task of its own, and only for the kind asked about.
    FUZZ_CHECK(answeredAtOnce == 0);
    auto type = kind == "camera" ? CaptureMediaType::Video : CaptureMediaType::Audio;
    FUZZ_CHECK(device.statusQueries.size() == 1 && device.statusQueries[type] == 1);
    FUZZ_CHECK(opened.empty());
    bool granted = status == CaptureAuthorizationStatus::Authorized;
    if (status == CaptureAuthorizationStatus::NotDetermined) {
        // The system asks the user, who answers some time later.
        FUZZ_CHECK(outcome->answers == 0);
        FUZZ_CHECK(device.requests.size() == 1 && device.requests.front().first == type);
        if (fromAnotherThread)
            std::thread([&] { device.answer(grants); }).join();
        else
            device.answer(grants);
        drainMainThread();
        granted = grants;
    }
    FUZZ_CHECK(device.requests.empty());
    Fuzz::checkAnsweredOnce(*outcome);
    FUZZ_CHECK(outcome->value == (json {{"granted", granted}}));
    return 0;
}
