// The window's decision on the page's use of the microphone and the camera.

#include "main/MediaPermissionPolicy.h"
#include "main/PelmirWindow.h"

void PelmirWindow::requestMediaCapturePermission(WebView& web, const SecurityOrigin& requesting,
    const FrameInfo& initiating, MediaCaptureType, Once<PermissionDecision> decide)
{
    // The engine asks the user only for the workspace page the window shows; what is captured does not matter.
    // (WebKitGTK names no origin with its capture requests: its platform layer passes the current page for both.)
    auto current = web.url();
    bool requestingTrusted = MediaPermissionPolicy::allows(
        requesting.protocol, requesting.host, requesting.port, current, workspaceHosts());
    auto& frameOrigin = initiating.securityOrigin;
    bool initiatingTrusted = MediaPermissionPolicy::allows(
        frameOrigin.protocol, frameOrigin.host, frameOrigin.port, current, workspaceHosts());
    decide(requestingTrusted && initiatingTrusted ? PermissionDecision::Prompt : PermissionDecision::Deny);
}
