// The requests of the "pelmirSavedFiles" channel, once the bridge has trusted them.

#include "main/PelmirWindow.h"

#include "base/Json.h"
#include "base/Uuid.h"
#include "main/SavedFilesBridge.h"
#include "platform/Bookmarks.h"
#include "platform/Defaults.h"

#include <cmath>
#include <set>
#include <unistd.h>

namespace {

using nlohmann::json;

// The last non-empty piece of the text split at every "/"; empty when there is none.
std::string_view lastPiece(std::string_view text)
{
    // Cutting the trailing slashes first turns "a/b//" into "a/b", so the search below finds "b";
    // text made of slashes alone ends up empty.
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool isReadableRegularFile(const std::filesystem::path& file)
{
    // With an error_code, is_regular_file answers false for a file that vanished after the access
    // check, where the other overload would throw.
    std::error_code error;
    return ::access(file.c_str(), R_OK) == 0 && std::filesystem::is_regular_file(file, error);
}

} // namespace

void PelmirWindow::savedFileAction(const json& body, const std::string& origin, ScriptReply reply)
{
    auto id = Json::string(body, "id");
    if (body.empty() || !id || !SavedFilesBridge::isValidID(*id)) {
        reply(ScriptError {SavedFilesBridge::invalidDownload});
        return;
    }
    // The host in the key keeps equal ids on two hosts apart. A download answering a save writes
    // under this same key and its ".path" twin, which is where answerSavedFile looks.
    auto key = "chat-download." + origin + "." + *id;
    auto method = Json::string(body, "method");
    if (method == "rememberOriginal")
        rememberOriginal(body, key, std::move(reply));
    else if (method == "save")
        saveChatFile(body, origin, key, std::move(reply));
    else
        answerSavedFile(method.value_or(""), key, std::move(reply));
}

void PelmirWindow::rememberOriginal(const json& body, const std::string& key, ScriptReply reply)
{
    auto size = Json::wholeNumber(body, "size");
    auto name = Json::string(body, "name");
    auto modified = Json::number(body, "modified");
    if (!size || !name || !modified) {
        reply(json(false));
        return;
    }
    // The page knows the file's name, size and time only; they must point at one file the user gave it.
    std::set<std::string> matches;
    Url match;
    for (auto& file : selectedChatFiles) {
        // The time may differ by less than 2 either way: 100.0 matches 101.9 but not 102.0.
        if (file.url.lastPathComponent() == *name && file.size == *size && std::fabs(file.modified - *modified) < 2) {
            // Collecting addresses in a set lets one file picked twice count once, while two
            // different files that fit make the request ambiguous and get false. `match` is the
            // last hit, so it means something only when the set holds exactly one.
            matches.insert(file.url.text());
            match = file.url;
        }
    }
    auto path = match.filePath();
    if (matches.size() != 1 || !path) {
        reply(json(false));
        return;
    }
    auto bookmark = Bookmarks::create(*path);
    if (!bookmark) {
        reply(json(false));
        return;
    }
    Defaults::setString(key, *bookmark);
    Defaults::setString(key + ".path", Bookmarks::standardizedPath(*path));
    reply(json(true));
}

// A valid request gets no reply here: it waits in m_chatSaves until the download takes it or the
// script fails.
void PelmirWindow::saveChatFile(const json& body, const std::string& origin, const std::string& key, ScriptReply reply)
{
    auto name = Json::string(body, "name");
    auto text = Json::string(body, "url");
    // Borrows `reply`, so it may be called only before the reply is moved into m_chatSaves.
    auto invalid = [&] { reply(ScriptError {SavedFilesBridge::invalidDownloadSource}); };
    // The limit counts bytes, so 100 two-byte letters just fit.
    if (!name || name->empty() || name->size() > 200 || name->find('/') != std::string::npos) {
        invalid();
        return;
    }
    if (!text || !text->starts_with("blob:https://" + origin + "/")) {
        invalid();
        return;
    }
    auto url = Url::parse(*text);
    if (!url || !Uuid::isValid(lastPiece(*text))) {
        invalid();
        return;
    }
    // One save per attachment at a time: a second request for the same blob is refused, the first goes on.
    auto blob = url->text();
    if (savingBlob(blob)) {
        invalid();
        return;
    }
    // Stored before the script runs, because the download its click starts looks the save up by
    // this address.
    m_chatSaves.emplace(blob, ChatSave {key, std::move(reply)});
    // The values go in as arguments: nothing the page sent becomes script text.
    m_web->callAsyncJavaScript(SavedFilesBridge::anchorClickScript, json {{"url", *text}, {"name", *name}},
        Once<Result<json>>([self = m_weakSelf, blob](Result<json> result) {
            auto* window = *self;
            // A successful script has only clicked the anchor, so the answer is left to the
            // download; a failed one answers here if the save is still waiting.
            if (result || !window)
                return;
            if (auto save = window->takeChatSave(blob))
                save->reply(ScriptError {result.error().description});
        }));
}

void PelmirWindow::answerSavedFile(const std::string& method, const std::string& key, ScriptReply reply)
{
    std::optional<std::filesystem::path> file;
    bool accessing = false, available = false;
    if (auto data = Defaults::string(key)) {
        if (auto resolved = Bookmarks::resolve(*data)) {
            file = *resolved;
            // Access that was started must be stopped once: by the callback given to openDocument,
            // or below when nothing is opened.
            accessing = Bookmarks::startAccessing(*file);
            auto stored = Defaults::string(key + ".path");
            // A bookmark that resolves to a path other than the stored one, or has no stored path,
            // counts as unavailable.
            available = stored && *stored == Bookmarks::standardizedPath(*file) && isReadableRegularFile(*file);
        }
    }
    if (method == "open" && file && available) {
        openDocument(*file, false, [file = *file, accessing] {
            if (accessing)
                Bookmarks::stopAccessing(file);
        });
        reply(json(true));
        return;
    }
    if (accessing)
        Bookmarks::stopAccessing(*file);
    if (method == "exists")
        reply(json(available));
    else if (method == "open")
        reply(ScriptError {SavedFilesBridge::fileUnavailable});
    else
        reply(ScriptError {SavedFilesBridge::unknownFileAction});
}
