// The window's decision on the page's desktop notifications.

#include "main/PelmirWindow.h"

std::vector<SecurityOrigin> PelmirWindow::notificationOrigins()
{
    std::vector<SecurityOrigin> origins;
    for (auto& host : WorkspaceOrigins::linkHosts())
        origins.push_back(SecurityOrigin {"https", host, 0});
    return origins;
}

// The same frames the channels speak with: a workspace page's main frame, in a window no other frame opened.
// Another site's frame, a subframe of the workspace and a window a frame opened to speak through never notify.
bool PelmirWindow::allowsNotifications(WebView&, const FrameInfo& frame)
{
    return WorkspaceOrigins::trusted(frame, m_trustedLineage);
}
