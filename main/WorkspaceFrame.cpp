/*
 * Decides whether a frame may speak for the workspace; protocol and host compare exactly, so
 * "HTTPS" is refused.
 */
#include "main/WorkspaceFrame.h"

#include "main/AppLinkDestination.h"

namespace WorkspaceFrame {

bool trusted(const FrameInfo& frame)
{
    auto& origin = frame.securityOrigin;
    return frame.isMainFrame && origin.protocol == "https" && (origin.port == 0 || origin.port == 443)
        && AppLinkDestination::hosts().contains(origin.host);
}

} // namespace WorkspaceFrame
