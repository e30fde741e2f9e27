// Opening documents in desktop applications, and the files the user picks or drops.

#include "main/PelmirWindow.h"

#include "base/FileSystem.h"
#include "main/DocumentOpener.h"
#include "platform/AppChooser.h"
#include "platform/Languages.h"
#include "platform/MainThread.h"
#include "platform/OpenPanel.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace {

std::set<PelmirWindow*>& openWindows()
{
    static std::set<PelmirWindow*> windows;
    return windows;
}

} // namespace

PelmirWindow::Registration::Registration(PelmirWindow* window) : m_window(window) { openWindows().insert(window); }

PelmirWindow::Registration::~Registration() { openWindows().erase(m_window); }

PelmirWindow* PelmirWindow::showing(const WebView* view)
{
    if (!view)
        return nullptr;
    for (auto* window : openWindows()) {
        if (window->m_web.get() == view)
            return window;
    }
    return nullptr;
}

bool PelmirWindow::isWorkspace(const Url& url) const
{
    return WorkspaceOrigins::isWorkspaceAddress(url);
}

void PelmirWindow::closeFiles()
{
    *m_weakSelf = nullptr;
    // The window's downloads end with it: nobody is left to show, move or report them.
    auto downloads = std::move(m_downloads);
    downloads.clear();
    // The page that asked is going away with the window; its saves cannot finish any more.
    auto saves = std::move(m_chatSaves);
    for (auto& [url, save] : saves)
        save.reply(nlohmann::json(false));
}

void PelmirWindow::openDocument(const std::filesystem::path& file, bool temporary, std::function<void()> finished)
{
    AppChooser::Options chooser {file, DocumentOpener::chooserTitle(Languages::preferred())};
    auto application = DocumentApplications::shared().applicationToOpen(file);
    if (DocumentOpener::opensDirectly(file, application)) {
        openWithApplication(file, *application, std::move(finished));
        return;
    }
    AppChooser::shared().beginSheetModalForWindow(*m_window, chooser,
        Once<std::optional<FileApplication>>([self = m_weakSelf, file, temporary, finished = std::move(finished)](
                                                 std::optional<FileApplication> chosen) {
            if (chosen && *self) {
                (*self)->openWithApplication(file, *chosen, finished);
                return;
            }
            if (temporary)
                (void)FileSystem::removeTree(file.parent_path());
            finished();
        }));
}

void PelmirWindow::openWithApplication(
    const std::filesystem::path& file, const FileApplication& application, std::function<void()> finished)
{
    // The completion may come on another thread: finished only ends file access, which is safe anywhere;
    // the window is touched on the main thread only.
    DocumentApplications::shared().open(file, application,
        Once<Status>([self = m_weakSelf, finished = std::move(finished)](Status opened) {
            finished();
            if (opened)
                return;
            MainThread::post([self, error = opened.error()] {
                if (auto* window = *self)
                    window->m_window->presentError(error);
            });
        }));
}

void PelmirWindow::runOpenPanel(
    WebView&, const OpenPanelParameters& parameters, const FrameInfo& frame, Once<std::optional<std::vector<Url>>> done)
{
    OpenPanel::Options options;
    options.allowsMultipleSelection = parameters.allowsMultipleSelection;
    options.canChooseDirectories = parameters.allowsDirectories;
    options.canChooseFiles = !parameters.allowsDirectories;
    OpenPanel::shared().beginSheetModalForWindow(*m_window, options,
        Once<std::optional<std::vector<std::filesystem::path>>>([self = m_weakSelf, frame, answer = std::move(done)](
                                                                   std::optional<std::vector<std::filesystem::path>> picked) mutable {
            if (!picked) {
                answer(std::nullopt);
                return;
            }
            std::vector<Url> urls;
            for (auto& path : *picked)
                urls.push_back(Url::fileURL(path.string()));
            // Only a workspace page's own picks may later be remembered for it.
            auto* window = *self;
            if (window && frame.isMainFrame && frame.request && window->isWorkspace(*frame.request))
                window->rememberSelectedChatFiles(urls);
            answer(std::move(urls));
        }));
}

void PelmirWindow::rememberDroppedFiles(const std::vector<Url>& urls)
{
    auto page = m_web->url();
    if (page && isWorkspace(*page))
        rememberSelectedChatFiles(urls);
}

void PelmirWindow::rememberSelectedChatFiles(const std::vector<Url>& urls)
{
    std::vector<SelectedChatFile> added;
    for (std::size_t index = 0; index < std::min<std::size_t>(urls.size(), maxSelectedChatFiles); ++index) {
        auto path = urls[index].filePath();
        struct stat info { };
        if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        double modified = double(info.st_mtim.tv_sec) * 1000.0 + double(info.st_mtim.tv_nsec) / 1'000'000.0;
        added.push_back({urls[index], std::int64_t(info.st_size), modified});
    }
    selectedChatFiles.insert(selectedChatFiles.end(), added.begin(), added.end());
    if (selectedChatFiles.size() > maxSelectedChatFiles)
        selectedChatFiles.erase(
            selectedChatFiles.begin(), selectedChatFiles.end() - std::ptrdiff_t(maxSelectedChatFiles));
}
