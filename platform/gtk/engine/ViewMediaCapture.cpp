// The page's microphone and camera requests on WebKitGTK.

#include "platform/gtk/engine/ViewMediaCapture.h"

#include "Config.h"
#include "platform/Localization.h"
#include "platform/gtk/ui/GtkDialogs.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"
#include "platform/gtk/engine/PageAddresses.h"
#include "platform/gtk/protocol/FrameRequestProtocol.h"

#include <optional>
#include <string>

namespace {

// WebKitGTK's capture request names no origin and no frame. The page the view shows is the requesting origin,
// as the engine has it; the frame that asked is the one our extension reported calling getUserMedia (a page
// that delegates capture to another site's frame with the "allow" attribute would otherwise lend it its name).
std::optional<Url> currentPage(WebKitWebView* view)
{
    auto* uri = webkit_web_view_get_uri(view);
    return uri && *uri ? Url::parse(uri) : std::nullopt;
}

const char* questionKey(MediaCaptureType type)
{
    switch (type) {
    case MediaCaptureType::Camera: return "Allow “%s” to use your camera?";
    case MediaCaptureType::Microphone: return "Allow “%s” to use your microphone?";
    case MediaCaptureType::CameraAndMicrophone: break;
    }
    return "Allow “%s” to use your camera and microphone?";
}

// What the engine itself would ask on a desktop that prompts for capture: one sheet on the window, naming
// the host and the devices, answered once. Closing it refuses.
void askUser(GtkWorkspaceWebView& web, const std::string& host, MediaCaptureType type,
    GObjectPtr<WebKitPermissionRequest> request)
{
    std::string question = Localization::text(questionKey(type));
    if (auto at = question.find("%s"); at != std::string::npos)
        question.replace(at, 2, host);
    AlertSpec spec {question, {}, {{Localization::text("Allow")}, {Localization::text("Don’t Allow")}}, std::nullopt};
    auto* root = gtk_widget_get_root(web.widget());
    GtkDialogs::show(root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, spec,
        Once<AlertResponse>([request](AlertResponse response) {
            if (response.button == 0)
                webkit_permission_request_allow(request.get());
            else
                webkit_permission_request_deny(request.get());
        }));
}

gboolean permissionRequested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data)
{
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return FALSE; // the engine's own answer
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Screen sharing is not offered: left to the engine, which refuses it.
    if (webkit_user_media_permission_is_for_display_device(media))
        return FALSE;
    auto& web = *static_cast<GtkWorkspaceWebView*>(data);
    auto* delegate = web.uiDelegate();
    if (!delegate)
        return FALSE;
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    auto type = audio && video ? MediaCaptureType::CameraAndMicrophone
        : video                ? MediaCaptureType::Camera
                               : MediaCaptureType::Microphone;
    auto page = currentPage(view);
    auto origin = securityOriginOf(page);
    auto frame = web.frameRequests().take(FrameRequestProtocol::captureKind).value_or(unknownFrame());
    auto held = GObjectPtr<WebKitPermissionRequest>::retain(request);
    // The answer may come after the wrapper is gone: then nothing is asked and the request is refused.
    auto heldView = GObjectPtr<WebKitWebView>::retain(view);
    delegate->requestMediaCapturePermission(web, origin, frame, type,
        Once<PermissionDecision>([held, heldView, host = origin.host, type](PermissionDecision decision) {
            auto* self = GtkWorkspaceWebView::from(heldView.get());
            if (decision == PermissionDecision::Grant)
                webkit_permission_request_allow(held.get());
            else if (decision == PermissionDecision::Prompt && self)
                askUser(*self, host, type, held);
            else
                webkit_permission_request_deny(held.get());
        }));
    return TRUE;
}

} // namespace

SignalConnection connectMediaCapture(GtkWorkspaceWebView& web)
{
    auto* settings = webkit_web_view_get_settings(web.view());
    webkit_settings_set_enable_media_stream(settings, TRUE);
#if PELMIR_TESTING
    // Test-only: WebKit's mock camera and microphone, since a test display has no devices of its own.
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
    return SignalConnection(web.view(), g_signal_connect(web.view(), "permission-request", G_CALLBACK(permissionRequested), &web));
}
