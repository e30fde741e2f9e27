// The window's decision on the page's use of the microphone and the camera.

#include "main/MediaPermissionPolicy.h"
#include "main/PelmirWindow.h"

void PelmirWindow::requestMediaCapturePermission(WebView& web, const SecurityOrigin& requesting,
    const FrameInfo& initiating, MediaCaptureType, Once<PermissionDecision> decide)
{
    // The engine asks the user only for the workspace page the window shows, and only when the page's own main
    // frame asked: never for a frame inside it (of its origin or not, delegated capture or not), nor for a window a
    // frame opened to speak through. What is captured does not matter.
    auto current = web.url();
    bool requestingTrusted = MediaPermissionPolicy::allows(
        requesting.protocol, requesting.host, requesting.port, current, WorkspaceOrigins::workspaceHosts());
    bool initiatingTrusted =
        MediaPermissionPolicy::allowsFrame(initiating, current, WorkspaceOrigins::workspaceHosts());
    decide(m_trustedLineage && requestingTrusted && initiatingTrusted ? PermissionDecision::Prompt : PermissionDecision::Deny);
}
