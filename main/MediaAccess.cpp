#include "main/MediaAccess.h"

#include "main/MediaPermissionPolicy.h"
#include "main/PelmirWindow.h"
#include "platform/MainThread.h"
#include "platform/WebView.h"
#include "platform/Workspace.h"

#include <memory>
#include <string>

namespace {

using json = nlohmann::json;

bool textsOnly(const json& body)
{
    if (!body.is_object())
        return false;
    for (auto& [key, value] : body.items()) {
        if (!value.is_string())
            return false;
    }
    return true;
}

void answerGranted(ScriptReply& reply, bool granted) { reply(json {{"granted", granted}}); }

} // namespace

MediaAccess::MediaAccess(CaptureDevice& device, SettingsOpener openSettings)
    : m_device(device)
    , m_openSettings(openSettings ? std::move(openSettings) : SettingsOpener(Workspace::openPrivacySettings))
{
}

std::optional<ScriptError> MediaAccess::refuseSender(const ScriptMessage& message) const
{
    auto& origin = message.frameInfo.securityOrigin;
    auto current = message.webView ? message.webView->url() : std::nullopt;
    if (!message.frameInfo.isMainFrame
        || !MediaPermissionPolicy::allows(origin.protocol, origin.host, origin.port, current, PelmirWindow::workspaceHosts())
        || !PelmirWindow::hasTrustedLineage(message.webView))
        return ScriptError {invalidRequest};
    return std::nullopt;
}

void MediaAccess::didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    const json& body = message.body;
    if (refuseSender(message) || !textsOnly(body) || !body.contains("action") || !body.contains("kind")
        || !MediaPermissionPolicy::valid(body["action"].get<std::string>(), body["kind"].get<std::string>())) {
        reply(ScriptError {invalidRequest});
        return;
    }
    bool camera = body["kind"].get<std::string>() == "camera";
    if (body["action"].get<std::string>() == "settings") {
        if (m_openSettings(camera ? "Privacy_Camera" : "Privacy_Microphone"))
            reply(json {{"opened", true}});
        else
            reply(ScriptError {couldNotOpenSettings});
        return;
    }
    // "retry" answers later: the system may show its own prompt first. Further messages are served meanwhile.
    auto type = camera ? CaptureMediaType::Video : CaptureMediaType::Audio;
    MainThread::post([device = &m_device, type, reply = std::move(reply)]() mutable {
        switch (device->authorizationStatus(type)) {
        case CaptureAuthorizationStatus::Authorized:
            answerGranted(reply, true);
            return;
        case CaptureAuthorizationStatus::NotDetermined:
            device->requestAccess(type, Once<bool>([reply = std::move(reply)](bool granted) mutable {
                // The system answers on a thread of its choosing.
                MainThread::post([reply = std::move(reply), granted]() mutable { answerGranted(reply, granted); });
            }));
            return;
        case CaptureAuthorizationStatus::Restricted:
        case CaptureAuthorizationStatus::Denied:
            // Only the settings can change a refusal: no prompt.
            answerGranted(reply, false);
            return;
        }
    });
}
