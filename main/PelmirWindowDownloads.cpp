// The window's downloads: each is a WorkspaceDownload, held by the window's SavedFiles, which decides, saves or
// opens it and answers the chat save waiting on it.

#include "main/PelmirWindow.h"

void PelmirWindow::navigationDidBecomeDownload(WebView&, std::shared_ptr<Download> download)
{
    // A save sheet on the window speaks for the workspace: only the frame the channels speak with may open one.
    // Another site's frame, a frame inside the workspace page, a frame nobody could name and a window a frame opened
    // get no download at all (the engine cancels one nobody took), rather than a sheet with a file of their naming.
    if (!WorkspaceOrigins::trusted(download->initiatingFrame(), m_trustedLineage))
        return;
    m_files->download(std::move(download));
}
