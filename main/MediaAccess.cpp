/*
 * Answers a page's requests about camera and microphone access. A message is first checked for its
 * sender, then for its body, and only then reaches the settings opener or the capture device. The
 * reply is move-only in use: a retry hands it to a task on the main thread and, if the system has
 * to ask, on to the prompt's callback, so whichever step holds it last answers.
 */
#include "main/MediaAccess.h"

#include "base/Json.h"
#include "main/MediaPermissionPolicy.h"
#include "platform/MainThread.h"
#include "platform/WebView.h"
#include "platform/Workspace.h"

#include <memory>
#include <string>

namespace {

using json = nlohmann::json;

void answerGranted(ScriptReply& reply, bool granted) { reply(json {{"granted", granted}}); }

} // namespace

// An empty opener is replaced here, so the handler can call it without testing it.
MediaAccess::MediaAccess(CaptureDevice& device, SettingsOpener openSettings, WorkspaceOrigins::Lineage lineage)
    : m_device(device)
    , m_openSettings(openSettings ? std::move(openSettings) : SettingsOpener(Workspace::openPrivacySettings))
    , m_lineage(std::move(lineage))
{
}

std::optional<ScriptError> MediaAccess::refuseSender(const ScriptMessage& message) const
{
    // A message without a web view leaves this empty, and the policy refuses an empty address.
    auto current = message.webView ? message.webView->url() : std::nullopt;
    if (!WorkspaceOrigins::holds(m_lineage)
        || !MediaPermissionPolicy::allowsFrame(message.frameInfo, current, WorkspaceOrigins::workspaceHosts()))
        return ScriptError {invalidRequest};
    return std::nullopt;
}

void MediaAccess::handleScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    const json& body = message.body;
    auto action = Json::string(body, "action");
    auto kind = Json::string(body, "kind");
    // Both optionals are tested before they are dereferenced: "retry" without a kind ends here.
    if (!Json::onlyStrings(body) || !action || !kind || !MediaPermissionPolicy::valid(*action, *kind)) {
        reply(ScriptError {invalidRequest});
        return;
    }
    // Only "microphone" and "camera" pass the check above, so anything else here is the
    // microphone.
    bool camera = *kind == "camera";
    if (*action == "settings") {
        if (m_openSettings(camera ? "Privacy_Camera" : "Privacy_Microphone"))
            reply(json {{"opened", true}});
        else
            reply(ScriptError {couldNotOpenSettings});
        return;
    }
    // "retry" answers later: the system may show its own prompt first. Further messages are served meanwhile.
    auto type = camera ? CaptureMediaType::Video : CaptureMediaType::Audio;
    // Captures the device's address, not the handler: the device must outlive the task, the
    // handler need not.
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
