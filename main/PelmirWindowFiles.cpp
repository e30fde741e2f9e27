// The files the user picks for or drops on the workspace page; the window's SavedFiles keeps them.

#include "main/PelmirWindow.h"

#include "platform/OpenPanel.h"

bool PelmirWindow::isWorkspace(const Url& url) const
{
    return WorkspaceOrigins::isWorkspaceAddress(url);
}

void PelmirWindow::closeFiles()
{
    *m_weakSelf = nullptr;
    // The window's downloads and the page's saves end with it: nobody is left to show, move or report them.
    m_files.reset();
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
                window->m_files->rememberPicked(urls);
            answer(std::move(urls));
        }));
}

void PelmirWindow::rememberDroppedFiles(const std::vector<Url>& urls)
{
    auto page = m_web->url();
    if (page && isWorkspace(*page))
        m_files->rememberPicked(urls);
}
