// Calls on an engine built without them: the workspace page that reaches for them is offered to the browser.

#include "main/PelmirWindow.h"

#include "platform/Localization.h"

// Only the page the window shows, as the workspace's trusted main frame: a report of another frame, of another
// site's page or of a page the window has left is nobody's to act on. The address the button hands over is the
// window's own, read when it is pressed, never one a report brings.
void PelmirWindow::pageReachedForMissingCalls(WebView&, const FrameInfo& frame)
{
    auto page = m_web->url();
    if (m_callsOffered || !page || !frame.request || !isWorkspace(*page)
        || !WorkspaceOrigins::trusted(frame, m_trustedLineage) || frame.request->textWithoutFragment() != page->textWithoutFragment())
        return;
    m_callsOffered = true;
    m_window->showContentBar({Localization::text(callsNeedNewerEngine), Localization::text(openInBrowser)},
        [self = m_weakSelf] {
            if (auto* window = *self)
                window->openPageInBrowser();
        });
}

void PelmirWindow::openPageInBrowser()
{
    // The page may have moved on within itself since (its own history entries): it is handed over as it is now,
    // while it is still the workspace's.
    auto page = m_web->url();
    if (page && isWorkspace(*page))
        m_openWithDefaultHandler(*page);
}

void PelmirWindow::withdrawCallsOffer()
{
    if (!std::exchange(m_callsOffered, false))
        return;
    m_window->hideContentBar();
}
