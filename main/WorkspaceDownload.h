#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "main/FileRecords.h"
#include "platform/Download.h"
#include "platform/Once.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class SavedFiles;

// One download of a workspace window, its whole life in one place: from the engine's hand-over, through the
// decision (an open download goes to its own private folder in the viewer folder and on to an application; a
// save download goes where the user says, through a staging folder beside the destination), to its end, and
// the answer to the page's chat save waiting on it. The folder the engine writes into is this object's: it
// goes when the object goes, whichever way the download ends, unless a finished open download hands it on to
// the application chooser. An object dropped before its download ended (its window closed) cancels it.
class WorkspaceDownload final : public DownloadDelegate {
public:
    static constexpr const char* errorDomain = "Pelmir";
    // A download whose body ended before the length its response declared.
    static constexpr int incompleteCode = 1;
    static constexpr const char* incompleteText = "The download ended before the whole file arrived.";

    // Becomes the download's delegate. `files` holds this object, the page's chat saves and the window's panels,
    // and lets go of (destroys) this object when the download ends.
    WorkspaceDownload(std::shared_ptr<Download>, SavedFiles& files);
    ~WorkspaceDownload() override;
    WorkspaceDownload(const WorkspaceDownload&) = delete;
    WorkspaceDownload& operator=(const WorkspaceDownload&) = delete;

    // Answers a chat save: saved at `destination` (remembered for the page's attachment), not saved (nothing),
    // or failed with `error`.
    static void answer(ChatSave, std::optional<std::filesystem::path> destination, std::optional<Error>);

    // The page's chat save of `blob`, if this download has taken it and not answered it yet.
    std::optional<ChatSave> takeChatSave(const std::string& blob);
    bool holdsChatSave(const std::string& blob) const;

    // DownloadDelegate
    void decideDestination(Download&, const NavigationResponse&, const std::string& suggestedFilename,
        Once<std::optional<std::filesystem::path>> decide) override;
    void downloadDidFinish(Download&) override;
    void downloadDidFail(Download&, const Error&) override;

private:
    void beginOpen(const std::string& name, Once<std::optional<std::filesystem::path>>);
    void beginSave(const std::string& suggestedFilename, Once<std::optional<std::filesystem::path>>);
    void finishSavePanel(std::optional<std::filesystem::path> chosen, Once<std::optional<std::filesystem::path>>);
    // Takes the page's chat save of this download's address, when one waits and none is held yet.
    void claimChatSave();
    // Answers the chat save, if there is one: saved at `destination`, not saved (nothing), or failed.
    void answerChatSave(std::optional<std::filesystem::path> destination, std::optional<Error>);
    void end();

    std::shared_ptr<Download> m_download;
    SavedFiles& m_files;
    bool m_ended = false;
    // The folder the engine writes into: an open download's own folder, or a save download's staging folder.
    std::optional<std::filesystem::path> m_folder;
    // An open download's file, inside its folder.
    std::optional<std::filesystem::path> m_openFile;
    // Where a save download's file goes once the engine has written it into the staging folder.
    std::optional<std::filesystem::path> m_chosen;
    std::optional<ChatSave> m_chatSave;
    std::string m_chatSaveBlob;
    // What a panel answering later uses to learn that the download is over.
    std::shared_ptr<WorkspaceDownload*> m_self = std::make_shared<WorkspaceDownload*>(this);
};
