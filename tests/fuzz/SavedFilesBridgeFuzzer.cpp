// Any message on "pelmirSavedFiles", from any frame, sent once or twice, however the save it may start ends:
// one answer each, with the channel's own words or the description of what failed, and the remembered files
// in the user defaults change only when a file was remembered or saved.
//
// Input: the sender byte (BridgeFuzzing.h); a byte for the situation: bits 0-1 the message's view (2: none,
// 3: a view in no workspace window, else the window's; the window's channel trusts by its own window, whatever
// view the message names), bit 2 a second file alike to the picked report is
// picked too, bits 3-4 how a save ends (the user cancels, the file is saved, the download fails, the anchor
// script fails), bit 5 the page sends the message twice; then the body as JSON.
#include "BridgeFuzzing.h"
#include "fakes/FakeFileFacilities.h"
#include "fakes/FakePlatform.h"
#include "main/PelmirWindow.h"
#include "main/SavedFilesBridge.h"
#include "platform/Bookmarks.h"
#include "platform/Defaults.h"
#include "support/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string remembered(64, 'a'); // an attachment whose saved file is still there
const std::string moved(64, 'b'); // one whose file is no longer where it was saved
constexpr double pickedTime = 1'700'000'000'123.0;
constexpr const char* scriptFailure = "document.body is null";
constexpr const char* downloadFailure = "The download was interrupted.";

enum class SaveEnd { Cancelled, Saved, DownloadFails, ScriptFails };

std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Two workspace windows on the platform doubles, with their settings and files in folders of their own: the
// user picked the report, the other file and the report again in both, and the report's twin too in the second.
class Fixture {
public:
    Fixture()
    {
        ::setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
        report = m_files.write("one/report.pdf", "12345");
        twin = m_files.write("two/report.pdf", "abcde");
        other = m_files.write("one/other.pdf", "xyz");
        const timespec times[2] = {{1'700'000'000, 123'000'000}, {1'700'000'000, 123'000'000}};
        for (auto& file : {report, twin, other})
            FUZZ_CHECK(::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0);
        for (bool withTwin : {false, true}) {
            m_windows.push_back(std::make_unique<PelmirWindow>(platform, WebViewConfiguration {}));
            auto& view = *platform.webViews.back();
            view.currentURL = Url::parse("https://workspace.pelmir.test/Chat");
            std::vector<Url> picks {Url::fileURL(other.string()), Url::fileURL(report.string()), Url::fileURL(report.string())};
            if (withTwin)
                picks.push_back(Url::fileURL(twin.string()));
            m_windows.back()->files().rememberPicked(picks);
        }
        saved = m_files.write("saved/notes.txt", "saved");
        auto kept = m_files.write("kept.txt", "hello");
        for (auto& [id, path] : {std::pair {remembered, kept}, std::pair {moved, m_files.path() / "elsewhere.txt"}}) {
            auto key = "chat-download.workspace.pelmir.test." + id;
            Defaults::setString(key, Bookmarks::create(kept).value());
            Defaults::setString(key + ".path", Bookmarks::standardizedPath(path));
        }
        m_defaultsFile = m_config.path() / "pelmir" / "defaults.ini";
        m_defaults = readAll(m_defaultsFile);
    }

    // The window the next message goes to: the one whose picks include the twin, or the other.
    void use(bool withTwin) { m_current = withTwin ? 1 : 0; }
    PelmirWindow& window() { return *m_windows.at(m_current); }
    FakeWebView& web() { return *platform.webViews.at(m_current); }

    // A download of `request` the page started, ended as `end` says: the user cancels its panel, saves it
    // over `saved`, or it fails.
    void download(std::optional<Url> request, SaveEnd end)
    {
        auto download = std::make_shared<FakeDownload>(std::move(request));
        window().navigationDidBecomeDownload(web(), download);
        FUZZ_CHECK(download->delegate);
        std::optional<fs::path> staged;
        download->delegate->decideDestination(*download, NavigationResponse {}, "notes.txt",
            Once<std::optional<fs::path>>([&](std::optional<fs::path> destination) { staged = destination; }));
        if (end == SaveEnd::DownloadFails) {
            download->delegate->downloadDidFail(*download, Error {"WebKitDownloadError", 499, downloadFailure});
        } else if (end == SaveEnd::Saved) {
            fakeSavePanel().answer(saved);
            FUZZ_CHECK(staged);
            std::ofstream(*staged, std::ios::binary) << "saved";
            download->delegate->downloadDidFinish(*download);
        } else {
            fakeSavePanel().answer(std::nullopt);
            download->delegate->downloadDidFail(
                *download, Error {"WebKitDownloadError", cancelledLoadingCode, "Download was cancelled by user"});
        }
        fakeSavePanel().reset();
        platform.windows.at(m_current)->errors.clear();
        FUZZ_CHECK(!download->delegate);
    }

    bool defaultsUnchanged() const { return readAll(m_defaultsFile) == m_defaults; }
    void restoreDefaults() const
    {
        if (!defaultsUnchanged())
            std::ofstream(m_defaultsFile, std::ios::binary | std::ios::trunc) << m_defaults;
    }

    FakeApplication platform;
    FakeWebView stranger {WebViewConfiguration {}};
    fs::path report, twin, other, saved;

private:
    TemporaryFolder m_cache, m_config, m_files;
    std::vector<std::unique_ptr<PelmirWindow>> m_windows;
    std::size_t m_current = 0;
    fs::path m_defaultsFile;
    std::string m_defaults;
};

// 64 hexadecimal digits, the full-width forms (U+FF10-FF19, U+FF21-FF26, U+FF41-FF46) included, read as code
// points: a digit followed by a combining mark is no digit to the user, and the mark is no digit either.
bool isAttachmentID(std::string_view id)
{
    int count = 0;
    std::size_t i = 0;
    while (i < id.size()) {
        auto byte = [&](std::size_t k) { return i + k < id.size() ? static_cast<unsigned char>(id[i + k]) : 0u; };
        unsigned c = byte(0);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            i += 1;
        } else if (c == 0xEF && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
            unsigned point = (c & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
            if (!((point >= 0xFF10 && point <= 0xFF19) || (point >= 0xFF21 && point <= 0xFF26)
                    || (point >= 0xFF41 && point <= 0xFF46)))
                return false;
            i += 3;
        } else {
            return false;
        }
        ++count;
    }
    return count == 64;
}

std::optional<double> number(const json& body, const char* key)
{
    auto found = body.find(key);
    return found != body.end() && found->is_number() ? std::optional(found->get<double>()) : std::nullopt;
}

// The file "rememberOriginal" names among the picked ones, when it names exactly one.
std::optional<fs::path> rememberedFile(const json& body, const Fixture& fixture, bool withTwin)
{
    auto size = number(body, "size"), modified = number(body, "modified");
    if (!size || !modified || !Fuzz::hasText(body, "name") || std::trunc(*size) != *size
        || !(std::fabs(*modified - pickedTime) < 2))
        return std::nullopt;
    auto name = Fuzz::textOf(body, "name");
    if (name == "other.pdf" && *size == 3)
        return fixture.other;
    if (name == "report.pdf" && *size == 5 && !withTwin)
        return fixture.report;
    return std::nullopt;
}

// The last non-empty piece of the text split at "/".
std::string lastPiece(const std::string& text)
{
    std::string last, piece;
    for (char c : text + "/") {
        if (c != '/') {
            piece += c;
            continue;
        }
        if (!piece.empty())
            last = piece;
        piece.clear();
    }
    return last;
}

bool acceptedSave(const json& body, const std::string& host)
{
    auto name = Fuzz::textOf(body, "name"), url = Fuzz::textOf(body, "url");
    return !name.empty() && name.size() <= 200 && name.find('/') == std::string::npos && Fuzz::hasText(body, "url")
        && url.starts_with("blob:https://" + host + "/") && Url::parse(url) && Fuzz::isUUID(lastPiece(url));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    if (size < 2)
        return 0;
    auto& from = Fuzz::sender(data[0]);
    auto situation = data[1];
    auto body = Fuzz::body(data, size, 2);
    if (!body)
        return 0;

    bool withTwin = situation & 4;
    fixture.use(withTwin);
    WebView* view = (situation & 3) == 2 ? nullptr : (situation & 3) == 3 ? &fixture.stranger : &fixture.web();
    auto end = SaveEnd((situation >> 3) & 3);
    int sends = situation & 0x20 ? 2 : 1;
    fixture.web().asyncCalls.clear();
    fixture.web().asyncResults.clear();
    if (end == SaveEnd::ScriptFails)
        fixture.web().asyncResults.push_back(failWith(Error {"WebKitJavascriptError", 699, scriptFailure}));

    auto& host = from.frame.securityOrigin.host;
    auto note = message("pelmirSavedFiles", *body, from.frame);
    note.webView = view;
    auto handler = fixture.web().configuration().userContentController->handler("pelmirSavedFiles");
    FUZZ_CHECK(handler);
    std::vector<std::shared_ptr<ScriptOutcome>> outcomes;
    std::vector<int> answeredAtOnce;
    for (int i = 0; i < sends; ++i) {
        outcomes.push_back(send(*handler, note));
        answeredAtOnce.push_back(outcomes.back()->answers);
    }
    // The saves still waiting end as the situation says, through the downloads they started.
    std::vector<int> waiting;
    for (int i = 0; i < sends; ++i) {
        if (answeredAtOnce[i] == 0)
            waiting.push_back(i);
    }
    auto url = Fuzz::textOf(*body, "url");
    for (std::size_t i = 0; i < waiting.size(); ++i)
        fixture.download(Url::parse(url), end);
    // An "open" shows the application chooser; the user closes it.
    auto chosen = int(fakeAppChooser().shown.size());
    fakeAppChooser().reset();
    drainMainThread();
    for (auto& outcome : outcomes)
        Fuzz::checkAnsweredOnce(*outcome);

    bool trusted = from.linkHost && body->is_object();
    auto id = Fuzz::textOf(*body, "id");
    auto method = Fuzz::textOf(*body, "method");
    auto key = "chat-download." + host + "." + id;
    // What each message is answered, unless it starts a save.
    std::optional<json> value;
    std::optional<std::string> error;
    std::optional<fs::path> stored; // the file remembered under the key, if one is
    bool saving = false;
    if (!trusted) {
        error = SavedFilesBridge::untrustedRequest;
    } else if (!Fuzz::hasText(*body, "id") || !isAttachmentID(id)) {
        error = SavedFilesBridge::invalidDownload;
    } else if (method == "rememberOriginal") {
        stored = rememberedFile(*body, fixture, withTwin);
        value = json(stored.has_value());
    } else if (method == "save") {
        saving = acceptedSave(*body, host);
        if (!saving)
            error = SavedFilesBridge::invalidDownloadSource;
    } else {
        bool available = id == remembered && host == "workspace.pelmir.test";
        if (method == "exists")
            value = json(available);
        else if (method == "open" && available)
            value = json(true);
        else if (method == "open")
            error = SavedFilesBridge::fileUnavailable;
        else
            error = SavedFilesBridge::unknownFileAction;
    }

    int opens = value == json(true) && method == "open" ? sends : 0;
    FUZZ_CHECK(chosen == opens);
    if (!saving) {
        FUZZ_CHECK(fixture.web().asyncCalls.empty() && waiting.empty());
        for (int i = 0; i < sends; ++i) {
            FUZZ_CHECK(answeredAtOnce[i] == 1);
            FUZZ_CHECK(outcomes[i]->value == value && outcomes[i]->error == error);
        }
    } else {
        // The anchor click gets the page's values as arguments. A failed click ends the save at once, and a
        // second request then starts one of its own; a save still waiting refuses a second request.
        auto& calls = fixture.web().asyncCalls;
        bool scriptFails = end == SaveEnd::ScriptFails;
        FUZZ_CHECK(calls.size() == std::size_t(scriptFails ? sends : 1));
        for (auto& [script, arguments] : calls) {
            FUZZ_CHECK(script == SavedFilesBridge::anchorClickScript);
            FUZZ_CHECK(arguments == (json {{"url", url}, {"name", Fuzz::textOf(*body, "name")}}));
        }
        FUZZ_CHECK(waiting.size() == (scriptFails && sends == 1 ? 0u : 1u));
        if (scriptFails) {
            FUZZ_CHECK(answeredAtOnce[0] == 1 && outcomes[0]->error == scriptFailure);
        } else if (sends == 2) {
            FUZZ_CHECK(answeredAtOnce[1] == 1 && outcomes[1]->error == SavedFilesBridge::invalidDownloadSource);
        }
        if (!waiting.empty()) {
            int last = scriptFails ? 1 : 0;
            auto& ended = *outcomes[last];
            FUZZ_CHECK(answeredAtOnce[last] == 0); // answered when the download ends
            if (end == SaveEnd::Saved) {
                FUZZ_CHECK(ended.value == json(true));
                stored = fixture.saved;
            } else if (end == SaveEnd::DownloadFails) {
                FUZZ_CHECK(ended.error == downloadFailure);
            } else {
                FUZZ_CHECK(ended.value == json(false));
            }
        }
    }

    if (stored) {
        FUZZ_CHECK(Defaults::string(key + ".path") == stored->string());
        FUZZ_CHECK(Defaults::string(key).value_or("").size() > 0);
    } else {
        FUZZ_CHECK(fixture.defaultsUnchanged());
    }
    fixture.restoreDefaults();
    return 0;
}
