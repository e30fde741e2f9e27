// The window's downloads: each is a WorkspaceDownload, which decides, saves or opens it and answers the chat
// save waiting on it; the window hands it what it needs and lets go of it when it ends.

#include "main/PelmirWindow.h"

#include <algorithm>

void PelmirWindow::navigationDidBecomeDownload(WebView&, std::shared_ptr<Download> download)
{
    // A save sheet on the window speaks for the workspace: only the frame the channels speak with may open one.
    // Another site's frame, a frame inside the workspace page, a frame nobody could name and a window a frame opened
    // get no download at all (the engine cancels one nobody took), rather than a sheet with a file of their naming.
    if (!WorkspaceOrigins::trusted(download->initiatingFrame(), m_trustedLineage))
        return;
    m_downloads.push_back(std::make_unique<WorkspaceDownload>(std::move(download), downloadContext()));
}

WorkspaceDownload::Context PelmirWindow::downloadContext()
{
    // The downloads go before the rest of the window (closeFiles), so these calls never outlive it.
    return {
        .window = *m_window,
        .page = [this] { return m_web->url(); },
        .isWorkspace = [this](const Url& url) { return isWorkspace(url); },
        .openDocument = [this](const std::filesystem::path& file) { openDocument(file, true, [] { }); },
        .takeChatSave = [this](const std::string& blob) { return takeChatSave(blob); },
        .ended = [this](WorkspaceDownload& download) { endDownload(download); },
    };
}

void PelmirWindow::endDownload(WorkspaceDownload& download)
{
    auto found = std::ranges::find_if(m_downloads, [&](auto& held) { return held.get() == &download; });
    if (found == m_downloads.end())
        return;
    // Out of the list first: what the download does as it goes must find the list whole.
    auto ending = std::move(*found);
    m_downloads.erase(found);
}

bool PelmirWindow::savingBlob(const std::string& blob) const
{
    return m_chatSaves.contains(blob)
        || std::ranges::any_of(m_downloads, [&](auto& download) { return download->holdsChatSave(blob); });
}

std::optional<ChatSave> PelmirWindow::takeChatSave(const std::string& blob)
{
    if (auto waiting = m_chatSaves.extract(blob))
        return std::move(waiting.mapped());
    for (auto& download : m_downloads) {
        if (auto save = download->takeChatSave(blob))
            return save;
    }
    return std::nullopt;
}
