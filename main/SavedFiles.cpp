/*
 * Carries out a workspace page's requests to save, find and open chat attachments, and hands files
 * to desktop applications. A request is checked, then matched to a picked file, started as a save,
 * or answered from the bookmark record in Defaults. A save's reply waits in m_chatSaves under its
 * blob address until a download takes it, the script fails or this object goes. Callbacks that may
 * outlast a call hold a weak pointer, so a shared_ptr must own the object.
 */
#include "main/SavedFiles.h"

#include "base/FileSystem.h"
#include "base/Json.h"
#include "base/Uuid.h"
#include "main/DocumentOpener.h"
#include "main/SavedFilesBridge.h"
#include "platform/AppChooser.h"
#include "platform/Bookmarks.h"
#include "platform/Defaults.h"
#include "platform/Languages.h"
#include "platform/MainThread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using nlohmann::json;

// The last non-empty piece of the text split at every "/"; empty when there is none.
std::string_view lastPiece(std::string_view text)
{
    // Trailing slashes go first: "a/b//" gives "b", and "//" gives an empty text.
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool isReadableRegularFile(const std::filesystem::path& file)
{
    std::error_code error;
    // access alone would accept a readable folder; the error code keeps a failed type check from
    // throwing.
    return ::access(file.c_str(), R_OK) == 0 && std::filesystem::is_regular_file(file, error);
}

} // namespace

SavedFiles::SavedFiles(WebView& web, Window& window, std::function<bool(const Url&)> isWorkspace)
    : m_web(web)
    , m_window(window)
    , m_isWorkspace(std::move(isWorkspace))
{
}

SavedFiles::~SavedFiles()
{
    // The downloads go first: what they do as they go may still look for the saves.
    auto downloads = std::move(m_downloads);
    // The member is already empty here, so a download that calls endDownload as it goes finds
    // nothing and returns.
    downloads.clear();
    auto saves = std::move(m_chatSaves);
    for (auto& [url, save] : saves)
        save.reply(json(false));
}

Status SavedFiles::remember(const std::string& key, const std::filesystem::path& file)
{
    auto bookmark = Bookmarks::create(file);
    if (!bookmark)
        return failWith(bookmark.error());
    // Written only once the bookmark exists, so a failure leaves an earlier record whole. The path
    // beside it lets answer() notice a file that has moved.
    Defaults::setString(key, *bookmark);
    Defaults::setString(key + ".path", Bookmarks::standardizedPath(file));
    return {};
}

void SavedFiles::request(const json& body, const std::string& origin, ScriptReply reply)
{
    auto id = Json::string(body, "id");
    if (body.empty() || !id || !SavedFilesBridge::isValidID(*id)) {
        reply(ScriptError {SavedFilesBridge::invalidDownload});
        return;
    }
    // The host in the key keeps two hosts' records apart even when their ids are equal.
    auto key = "chat-download." + origin + "." + *id;
    auto method = Json::string(body, "method");
    if (method == "rememberOriginal")
        rememberOriginal(body, key, std::move(reply));
    else if (method == "save")
        save(body, origin, key, std::move(reply));
    else
        answer(method.value_or(""), key, std::move(reply));
}

void SavedFiles::rememberOriginal(const json& body, const std::string& key, ScriptReply reply)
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
    // Matches are collected by address, so one file picked twice still counts once, while two
    // files alike in name, size and time are refused. Times are in milliseconds: 1000 and 1001.5
    // match, 1000 and 1002 do not.
    for (auto& file : m_picked) {
        if (file.url.lastPathComponent() == *name && file.size == *size && std::fabs(file.modified - *modified) < 2) {
            matches.insert(file.url.text());
            match = file.url;
        }
    }
    auto path = match.filePath();
    if (matches.size() != 1 || !path) {
        reply(json(false));
        return;
    }
    reply(json(remember(key, *path).has_value()));
}

void SavedFiles::save(const json& body, const std::string& origin, const std::string& key, ScriptReply reply)
{
    auto name = Json::string(body, "name");
    auto text = Json::string(body, "url");
    // Captures the reply by reference, so it may run only before the reply moves into m_chatSaves.
    auto invalid = [&] { reply(ScriptError {SavedFilesBridge::invalidDownloadSource}); };
    // The limit counts bytes, not characters: 67 characters of three bytes each make 201 and are
    // refused.
    if (!name || name->empty() || name->size() > 200 || name->find('/') != std::string::npos) {
        invalid();
        return;
    }
    // The closing slash ends the host: for "a.b", an address on "a.b.c" or "a.b:8443" fails.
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
    if (saving(blob)) {
        invalid();
        return;
    }
    // Stored before the script runs, because the click may start the download that comes looking
    // for this save.
    m_chatSaves.emplace(blob, ChatSave {key, std::move(reply)});
    // The values go in as arguments: nothing the page sent becomes script text.
    m_web.callAsyncJavaScript(SavedFilesBridge::anchorClickScript, json {{"url", *text}, {"name", *name}},
        Once<Result<json>>([self = weak_from_this(), blob](Result<json> result) {
            auto files = self.lock();
            // A script that succeeds has only clicked the anchor; the reply stays for the download
            // to give. On failure, whoever takes the save first answers it, so it is not answered
            // twice.
            if (result || !files)
                return;
            if (auto save = files->takeChatSave(blob))
                save->reply(ScriptError {result.error().description});
        }));
}

void SavedFiles::answer(const std::string& method, const std::string& key, ScriptReply reply)
{
    std::optional<std::filesystem::path> file;
    // Kept apart because access may start on a file that then proves unavailable, and must still
    // be stopped.
    bool accessing = false, available = false;
    if (auto data = Defaults::string(key)) {
        if (auto resolved = Bookmarks::resolve(*data)) {
            file = *resolved;
            accessing = Bookmarks::startAccessing(*file);
            auto stored = Defaults::string(key + ".path");
            // A bookmark can follow a file to a new place; a path other than the recorded one
            // counts as unavailable.
            available = stored && *stored == Bookmarks::standardizedPath(*file) && isReadableRegularFile(*file);
        }
    }
    if (method == "open" && file && available) {
        // Ending the access passes to the callback here, and the early return skips the stop
        // below. The page hears true before the application has opened the file; a later failure
        // is shown in the window.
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

void SavedFiles::rememberPicked(const std::vector<Url>& urls)
{
    std::vector<SelectedChatFile> added;
    // The limit counts addresses before the check for regular files: of 40, the last 8 are not
    // looked at.
    for (std::size_t index = 0; index < std::min<std::size_t>(urls.size(), maxPickedFiles); ++index) {
        auto path = urls[index].filePath();
        struct stat info { };
        if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Milliseconds, the unit rememberOriginal compares in: 5 s and 250,000,000 ns give 5250.
        double modified = double(info.st_mtim.tv_sec) * 1000.0 + double(info.st_mtim.tv_nsec) / 1'000'000.0;
        added.push_back({urls[index], std::int64_t(info.st_size), modified});
    }
    m_picked.insert(m_picked.end(), added.begin(), added.end());
    // With 30 held and 5 added, the first 3 go. Without the size check, a shorter list would put
    // the end of the range before its beginning.
    if (m_picked.size() > maxPickedFiles)
        m_picked.erase(m_picked.begin(), m_picked.end() - std::ptrdiff_t(maxPickedFiles));
}

void SavedFiles::openDocument(const std::filesystem::path& file, bool temporary, std::function<void()> finished)
{
    AppChooser::Options chooser {file, DocumentOpener::chooserTitle(Languages::preferred())};
    auto application = DocumentApplications::shared().applicationToOpen(file);
    if (DocumentOpener::opensDirectly(file, application)) {
        openWithApplication(file, *application, std::move(finished));
        return;
    }
    AppChooser::shared().beginSheetModalForWindow(m_window, chooser,
        Once<std::optional<FileApplication>>([self = weak_from_this(), file, temporary, finished = std::move(finished)](
                                                 std::optional<FileApplication> chosen) {
            // A choice made after this object has gone is treated as a cancel.
            if (auto files = self.lock(); chosen && files) {
                files->openWithApplication(file, *chosen, finished);
                return;
            }
            // Removes the whole parent folder, so `temporary` may be true only for a file that has
            // the folder to itself.
            if (temporary)
                (void)FileSystem::removeTree(file.parent_path());
            finished();
        }));
}

void SavedFiles::openWithApplication(
    const std::filesystem::path& file, const FileApplication& application, std::function<void()> finished)
{
    // The completion may come on another thread: finished only ends file access, which is safe anywhere;
    // this object is touched on the main thread only.
    DocumentApplications::shared().open(file, application,
        Once<Status>([self = weak_from_this(), finished = std::move(finished)](Status opened) {
            // Runs before the result is looked at, so file access ends on failure too.
            finished();
            if (opened)
                return;
            MainThread::post([self, error = opened.error()] {
                // Locked on the main thread, so that if this is the last owner, the object is
                // destroyed there.
                if (auto files = self.lock())
                    files->m_window.presentError(error);
            });
        }));
}

void SavedFiles::download(std::shared_ptr<Download> download)
{
    m_downloads.push_back(std::make_unique<WorkspaceDownload>(std::move(download), *this));
}

void SavedFiles::endDownload(WorkspaceDownload& download)
{
    auto found = std::ranges::find_if(m_downloads, [&](auto& held) { return held.get() == &download; });
    if (found == m_downloads.end())
        return;
    // Out of the list first: what the download does as it goes must find the list whole.
    auto ending = std::move(*found);
    // The download is destroyed when `ending` leaves scope, so the caller must not use it after
    // this returns.
    m_downloads.erase(found);
}

bool SavedFiles::saving(const std::string& blob) const
{
    // A save moves from the map into a download; looking in the map alone would let a second save
    // of the same blob through.
    return m_chatSaves.contains(blob)
        || std::ranges::any_of(m_downloads, [&](auto& download) { return download->holdsChatSave(blob); });
}

std::optional<ChatSave> SavedFiles::takeChatSave(const std::string& blob)
{
    // extract removes the entry as it hands it over, so a second call cannot get the same reply
    // from the map.
    if (auto waiting = m_chatSaves.extract(blob))
        return std::move(waiting.mapped());
    for (auto& download : m_downloads) {
        if (auto save = download->takeChatSave(blob))
            return save;
    }
    return std::nullopt;
}
