// The window's decision on the page's use of the microphone and the camera.

#include "main/MediaPermissionPolicy.h"
#include "main/PelmirWindow.h"

void PelmirWindow::requestMediaCapturePermission(WebView& web, const SecurityOrigin& requesting,
    const FrameInfo& initiating, MediaCaptureType, Once<PermissionDecision> decide)
{
    // The engine asks the user only for the workspace page the window shows, and only when the frame that asked
    // is of that page's host: never for another site's frame the page delegated capture to, nor for a window a
    // frame opened to speak through. What is captured does not matter.
    auto current = web.url();
    bool requestingTrusted = MediaPermissionPolicy::allows(
        requesting.protocol, requesting.host, requesting.port, current, WorkspaceOrigins::workspaceHosts());
    auto& frameOrigin = initiating.securityOrigin;
    bool initiatingTrusted = MediaPermissionPolicy::allows(
        frameOrigin.protocol, frameOrigin.host, frameOrigin.port, current, WorkspaceOrigins::workspaceHosts());
    decide(m_trustedLineage && requestingTrusted && initiatingTrusted ? PermissionDecision::Prompt : PermissionDecision::Deny);
}
