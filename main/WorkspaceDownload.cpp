#include "main/WorkspaceDownload.h"

#include "base/FileSystem.h"
#include "main/DownloadDestination.h"
#include "main/SavedFiles.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/SavePanel.h"
#include "platform/WebView.h"

#include <chrono>

namespace {

// A download whose window has closed. The engine may go on writing into its folder until it reports the
// end of the download, so the folder is removed once more then; this object goes with it.
class AbandonedDownload final : public DownloadDelegate {
public:
    explicit AbandonedDownload(std::filesystem::path folder) : m_folder(std::move(folder)) { }

    void decideDestination(Download&, const NavigationResponse&, const std::string&,
        Once<std::optional<std::filesystem::path>> decide) override
    {
        decide(std::nullopt);
    }
    void downloadDidFinish(Download& download) override { end(download); }
    void downloadDidFail(Download& download, const Error&) override { end(download); }

private:
    void end(Download& download)
    {
        download.setDelegate(nullptr);
        (void)FileSystem::removeTree(m_folder);
        delete this;
    }

    std::filesystem::path m_folder;
};

} // namespace

WorkspaceDownload::WorkspaceDownload(std::shared_ptr<Download> download, SavedFiles& files)
    : m_download(std::move(download))
    , m_files(files)
{
    m_download->setDelegate(this);
}

WorkspaceDownload::~WorkspaceDownload()
{
    *m_self = nullptr;
    if (!m_ended) {
        // Its window is going: nobody is left to show, move or report the file.
        m_download->setDelegate(m_folder ? new AbandonedDownload(*m_folder) : nullptr);
        m_download->cancel();
    }
    if (m_folder)
        (void)FileSystem::removeTree(*m_folder);
    // The page that asked is going away with the window; its save cannot finish any more.
    if (m_chatSave)
        m_chatSave->reply(nlohmann::json(false));
}

std::optional<ChatSave> WorkspaceDownload::takeChatSave(const std::string& blob)
{
    if (!holdsChatSave(blob))
        return std::nullopt;
    return std::exchange(m_chatSave, std::nullopt);
}

bool WorkspaceDownload::holdsChatSave(const std::string& blob) const { return m_chatSave && m_chatSaveBlob == blob; }

void WorkspaceDownload::claimChatSave()
{
    if (m_chatSave)
        return;
    auto request = m_download->originalRequest();
    if (!request)
        return;
    m_chatSaveBlob = request->text();
    m_chatSave = m_files.takeChatSave(m_chatSaveBlob);
}

void WorkspaceDownload::answerChatSave(std::optional<std::filesystem::path> destination, std::optional<Error> error)
{
    claimChatSave();
    if (auto save = std::exchange(m_chatSave, std::nullopt))
        answer(std::move(*save), std::move(destination), std::move(error));
}

void WorkspaceDownload::answer(ChatSave save, std::optional<std::filesystem::path> destination, std::optional<Error> error)
{
    if (destination) {
        if (auto remembered = SavedFiles::remember(save.key, *destination); !remembered) {
            save.reply(ScriptError {remembered.error().description});
            return;
        }
    }
    if (error)
        save.reply(ScriptError {error->description});
    else
        save.reply(nlohmann::json(destination.has_value()));
}

void WorkspaceDownload::decideDestination(Download&, const NavigationResponse&, const std::string& suggestedFilename,
    Once<std::optional<std::filesystem::path>> decide)
{
    auto request = m_download->originalRequest();
    if (auto name = DownloadDestination::openDownloadName(request, m_files.page(), suggestedFilename,
            [this](const Url& url) { return m_files.isWorkspace(url); })) {
        beginOpen(*name, std::move(decide));
        return;
    }
    beginSave(suggestedFilename, std::move(decide));
}

void WorkspaceDownload::beginOpen(const std::string& pageName, Once<std::optional<std::filesystem::path>> decide)
{
    // A name longer than a file name may be is cut to one, keeping its extension, which picks the application.
    auto name = DownloadDestination::fitFileName(pageName);
    // A name that would leave its folder ends the download; the page asked for something it cannot have.
    if (!DownloadDestination::isUsableFileName(name)) {
        decide(std::nullopt);
        return;
    }
    auto temporary = Files::temporaryDirectory();
    auto viewer = temporary ? DownloadDestination::viewerFolder(*temporary) : failWith(temporary.error());
    if (!viewer) {
        decide(std::nullopt);
        m_files.window().presentError(viewer.error());
        return;
    }
    DownloadDestination::sweepViewerFolder(*viewer, std::chrono::system_clock::now());
    auto folder = DownloadDestination::makeOpenFolder(*viewer);
    if (!folder) {
        decide(std::nullopt);
        m_files.window().presentError(folder.error());
        return;
    }
    m_folder = *folder;
    m_openFile = *folder / name;
    decide(*m_openFile);
}

void WorkspaceDownload::beginSave(
    const std::string& suggestedFilename, Once<std::optional<std::filesystem::path>> decide)
{
    SavePanel::Options options;
    claimChatSave();
    if (m_chatSave)
        options.directoryURL = SavePanel::shared().downloadsDirectory();
    // The page or the server may suggest a name no file system takes (255 bytes at most): the sheet proposes one
    // that fits.
    options.nameFieldStringValue =
        DownloadDestination::fitFileName(DownloadDestination::lastPathComponent(suggestedFilename));
    SavePanel::shared().beginSheetModalForWindow(m_files.window(), options,
        Once<std::optional<std::filesystem::path>>(
            [self = m_self, held = m_download, answer = std::move(decide)](
                std::optional<std::filesystem::path> chosen) mutable {
                // The download may have ended while the panel was up, or its window gone and cancelled it: the
                // page has had its answer, and nothing would ever remove a staging folder made for it now.
                auto* download = *self;
                if (!download) {
                    answer(std::nullopt);
                    return;
                }
                download->finishSavePanel(std::move(chosen), std::move(answer));
            }));
}

void WorkspaceDownload::finishSavePanel(
    std::optional<std::filesystem::path> chosen, Once<std::optional<std::filesystem::path>> decide)
{
    if (!chosen) {
        answerChatSave(std::nullopt, std::nullopt);
        decide(std::nullopt);
        return;
    }
    auto folder = Files::replacementDirectory(*chosen);
    if (!folder) {
        answerChatSave(std::nullopt, folder.error());
        decide(std::nullopt);
        m_files.window().presentError(folder.error());
        return;
    }
    m_folder = *folder;
    m_chosen = *chosen;
    decide(*folder / DownloadDestination::stagedFileName);
}

void WorkspaceDownload::downloadDidFinish(Download& download)
{
    // The engine calls a download finished when its connection ends, however far short of the length its response
    // declared: such a file is a part of one, and fails as any broken download does, placed nowhere.
    if (auto declared = download.declaredLength(); declared && download.receivedLength() < *declared) {
        downloadDidFail(download, Error {errorDomain, incompleteCode, Localization::text(incompleteText)});
        return;
    }
    if (m_openFile) {
        // The file stays for the application; its folder is the chooser's now, removed if the user cancels it.
        m_folder.reset();
        m_files.openDocument(*m_openFile, true, [] { });
    } else if (m_chosen && m_folder) {
        auto staged = *m_folder / DownloadDestination::stagedFileName;
        if (auto moved = DownloadDestination::moveIntoPlace(staged, *m_chosen)) {
            answerChatSave(*m_chosen, std::nullopt);
        } else {
            answerChatSave(std::nullopt, moved.error());
            m_files.window().presentError(moved.error());
        }
    }
    end();
}

void WorkspaceDownload::downloadDidFail(Download&, const Error& error)
{
    answerChatSave(std::nullopt, error);
    if (error.code != cancelledLoadingCode)
        m_files.window().presentError(error);
    end();
}

void WorkspaceDownload::end()
{
    m_ended = true;
    m_download->setDelegate(nullptr);
    m_files.endDownload(*this);
}
