#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "main/FileRecords.h"
#include "main/WorkspaceDownload.h"
#include "platform/Download.h"
#include "platform/DocumentApplications.h"
#include "platform/ScriptMessage.h"
#include "platform/WebView.h"
#include "platform/Window.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The files of one workspace window: those the user picked for or dropped on its page, the page's
// "pelmirSavedFiles" requests, its chat saves waiting for the download they start, the downloads themselves, the
// bookmark records of saved and picked files, and the documents it hands to desktop applications. The window
// makes one and hands it the downloads its page may start; the bridge and the downloads use it directly.
class SavedFiles final : public std::enable_shared_from_this<SavedFiles> {
public:
    static constexpr std::size_t maxPickedFiles = 32;

    // `web` and `window` are the window's own, and outlive this object; `isWorkspace` tells an https address on a
    // workspace host, default port, no user or password.
    SavedFiles(WebView& web, Window& window, std::function<bool(const Url&)> isWorkspace);
    // Ends the downloads (nobody is left to show, move or report them) and answers the saves still waiting: the
    // page that asked is going away with the window.
    ~SavedFiles();
    SavedFiles(const SavedFiles&) = delete;
    SavedFiles& operator=(const SavedFiles&) = delete;

    // A trusted "pelmirSavedFiles" request from a page on `host`: its body (an object) and the reply.
    void request(const nlohmann::json& body, const std::string& host, ScriptReply);

    // Files the user picked for, or dropped on, the workspace page: the regular ones among them, at most
    // maxPickedFiles, the oldest going first.
    void rememberPicked(const std::vector<Url>&);
    const std::vector<SelectedChatFile>& picked() const { return m_picked; }

    // Hands the file to a desktop application; `temporary` files sit in a folder of their own that goes when the
    // user cancels the chooser. `finished` runs once the attempt is over, possibly on another thread.
    void openDocument(const std::filesystem::path&, bool temporary, std::function<void()> finished);

    // A download the window's page may start: held here until it ends.
    void download(std::shared_ptr<Download>);
    // What a download needs: the page's chat save of this blob, if one is waiting for its download or another
    // download holds it; the address the page shows now; and the end of the download, when this lets go of it.
    std::optional<ChatSave> takeChatSave(const std::string& blob);
    std::optional<Url> page() const { return m_web.url(); }
    bool isWorkspace(const Url& url) const { return m_isWorkspace(url); }
    Window& window() { return m_window; }
    void endDownload(WorkspaceDownload&);

    // The bookmark record of a file saved or picked for the attachment `key` ("chat-download." + host + "." + id).
    static Status remember(const std::string& key, const std::filesystem::path&);

private:
    void rememberOriginal(const nlohmann::json& body, const std::string& key, ScriptReply);
    void save(const nlohmann::json& body, const std::string& host, const std::string& key, ScriptReply);
    void answer(const std::string& method, const std::string& key, ScriptReply);
    void openWithApplication(const std::filesystem::path&, const FileApplication&, std::function<void()> finished);
    // The page's chat save of the blob, whether it still waits for its download or a download holds it.
    bool saving(const std::string& blob) const;

    WebView& m_web;
    Window& m_window;
    std::function<bool(const Url&)> m_isWorkspace;
    std::vector<SelectedChatFile> m_picked; // oldest first
    // The downloads the window's page started, until they end.
    std::vector<std::unique_ptr<WorkspaceDownload>> m_downloads;
    // The page's chat saves whose download has not taken them yet, by the blob's address.
    std::map<std::string, ChatSave> m_chatSaves;
};
