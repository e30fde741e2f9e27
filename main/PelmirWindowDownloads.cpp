// Downloads: open downloads go to the private viewer folder and on to an application; save downloads go where
// the user says, through a staging folder beside the destination.

#include "main/PelmirWindow.h"

#include "base/FileSystem.h"
#include "main/DownloadDestination.h"
#include "platform/Files.h"
#include "platform/SavePanel.h"

#include <algorithm>

namespace {

template <typename... Args>
std::shared_ptr<Once<Args...>> shared(Once<Args...> handler)
{
    return std::make_shared<Once<Args...>>(std::move(handler));
}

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

void PelmirWindow::navigationDidBecomeDownload(WebView&, std::shared_ptr<Download> download)
{
    download->setDelegate(this);
    m_downloads.push_back(std::move(download));
}

std::shared_ptr<Download> PelmirWindow::heldDownload(const Download& download) const
{
    auto found = std::ranges::find_if(m_downloads, [&](auto& held) { return held.get() == &download; });
    return found == m_downloads.end() ? nullptr : *found;
}

void PelmirWindow::releaseDownload(const Download& download)
{
    std::erase_if(m_downloads, [&](auto& held) { return held.get() == &download; });
}

void PelmirWindow::decideDestination(Download& download, const NavigationResponse&,
    const std::string& suggestedFilename, Once<std::optional<std::filesystem::path>> decide)
{
    auto request = download.originalRequest();
    auto isWorkspaceURL = [this](const Url& url) { return isWorkspace(url); };
    if (auto name = DownloadDestination::openDownloadName(request, m_web->url(), suggestedFilename, isWorkspaceURL)) {
        beginOpenDownload(download, *name, std::move(decide));
        return;
    }
    beginSaveDownload(download, suggestedFilename, std::move(decide));
}

void PelmirWindow::beginOpenDownload(
    Download& download, const std::string& name, Once<std::optional<std::filesystem::path>> decide)
{
    // A name that would leave its folder ends the download; the page asked for something it cannot have.
    if (!DownloadDestination::isUsableFileName(name)) {
        decide(std::nullopt);
        return;
    }
    auto temporary = Files::temporaryDirectory();
    auto viewer = temporary ? DownloadDestination::viewerFolder(*temporary) : failWith(temporary.error());
    if (!viewer) {
        decide(std::nullopt);
        m_window->presentError(viewer.error());
        return;
    }
    DownloadDestination::sweepViewerFolder(*viewer, std::chrono::system_clock::now());
    auto folder = DownloadDestination::makeOpenFolder(*viewer);
    if (!folder) {
        decide(std::nullopt);
        m_window->presentError(folder.error());
        return;
    }
    auto destination = *folder / name;
    openingFiles[&download] = destination;
    decide(destination);
}

void PelmirWindow::beginSaveDownload(
    Download& download, const std::string& suggestedFilename, Once<std::optional<std::filesystem::path>> decide)
{
    SavePanel::Options options;
    auto request = download.originalRequest();
    if (request && chatSaves.contains(request->text()))
        options.directoryURL = SavePanel::shared().downloadsDirectory();
    options.nameFieldStringValue = DownloadDestination::lastPathComponent(suggestedFilename);
    auto held = heldDownload(download);
    auto answer = shared(std::move(decide));
    SavePanel::shared().beginSheetModalForWindow(*m_window, options,
        Once<std::optional<std::filesystem::path>>([self = m_weakSelf, held, raw = &download, answer](
                                                        std::optional<std::filesystem::path> chosen) {
            auto* window = *self;
            if (!window) {
                // The window went while its panel was up: its downloads were cancelled with it.
                (*answer)(std::nullopt);
                return;
            }
            window->finishSavePanel(*raw, std::move(chosen), std::move(*answer));
        }));
}

void PelmirWindow::finishSavePanel(
    Download& download, std::optional<std::filesystem::path> chosen, Once<std::optional<std::filesystem::path>> decide)
{
    // The download may have failed while the panel was up: the page has had its answer, and nothing would
    // ever remove a staging folder made for it now.
    if (!heldDownload(download)) {
        decide(std::nullopt);
        return;
    }
    if (!chosen) {
        finishChatSave(download, std::nullopt, std::nullopt);
        decide(std::nullopt);
        return;
    }
    auto folder = Files::replacementDirectory(*chosen);
    if (!folder) {
        finishChatSave(download, std::nullopt, folder.error());
        decide(std::nullopt);
        m_window->presentError(folder.error());
        return;
    }
    auto staged = *folder / DownloadDestination::stagedFileName;
    pendingDownloads[&download] = PendingDownload {staged, *chosen};
    decide(staged);
}

void PelmirWindow::downloadDidFinish(Download& download)
{
    auto held = heldDownload(download);
    releaseDownload(download);
    if (auto opening = openingFiles.extract(&download)) {
        openDocument(opening.mapped(), true, [] { });
        return;
    }
    auto pending = pendingDownloads.extract(&download);
    if (!pending)
        return;
    auto& [staged, chosen] = pending.mapped();
    if (auto moved = DownloadDestination::moveIntoPlace(staged, chosen)) {
        finishChatSave(download, chosen, std::nullopt);
    } else {
        finishChatSave(download, std::nullopt, moved.error());
        m_window->presentError(moved.error());
    }
    (void)FileSystem::removeTree(staged.parent_path());
}

void PelmirWindow::downloadDidFail(Download& download, const Error& error)
{
    auto held = heldDownload(download);
    releaseDownload(download);
    finishChatSave(download, std::nullopt, error);
    if (auto opening = openingFiles.extract(&download))
        (void)FileSystem::removeTree(opening.mapped().parent_path());
    if (auto pending = pendingDownloads.extract(&download))
        (void)FileSystem::removeTree(pending.mapped().staged.parent_path());
    if (error.code != DownloadDestination::cancelledErrorCode)
        m_window->presentError(error);
}

void PelmirWindow::closeDownloads()
{
    // The window's downloads end with it: nobody is left to show, move or report them.
    auto downloads = std::move(m_downloads);
    for (auto& download : downloads) {
        std::optional<std::filesystem::path> folder;
        if (auto opening = openingFiles.find(download.get()); opening != openingFiles.end())
            folder = opening->second.parent_path();
        else if (auto pending = pendingDownloads.find(download.get()); pending != pendingDownloads.end())
            folder = pending->second.staged.parent_path();
        download->setDelegate(folder ? new AbandonedDownload(*folder) : nullptr);
        download->cancel();
    }
    for (auto& [download, file] : openingFiles)
        (void)FileSystem::removeTree(file.parent_path());
    for (auto& [download, pending] : pendingDownloads)
        (void)FileSystem::removeTree(pending.staged.parent_path());
    openingFiles.clear();
    pendingDownloads.clear();
}
