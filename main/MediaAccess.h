#pragma once

#include "main/WorkspaceOrigins.h"
#include "platform/CaptureDevice.h"
#include "platform/ScriptMessage.h"

#include <functional>
#include <string_view>

// "pelmirMediaAccess": the page has the desktop ask the system for microphone or camera access ("retry"), or
// opens the system's privacy settings at that device ("settings"). Keeps nothing between messages.
class MediaAccess final : public ScriptMessageHandler {
public:
    static constexpr const char* invalidRequest = "Invalid media permission request";
    static constexpr const char* couldNotOpenSettings = "Could not open privacy settings";

    // Opens the privacy settings at an anchor ("Privacy_Microphone", "Privacy_Camera"); false when it could not.
    using SettingsOpener = std::function<bool(std::string_view anchor)>;

    // Trusts the main frame of a window of trusted lineage whose origin MediaPermissionPolicy allows.
    explicit MediaAccess(CaptureDevice& device = CaptureDevice::shared(), SettingsOpener openSettings = {},
        WorkspaceOrigins::Lineage = {});

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;

private:
    void handleScriptMessage(const ScriptMessage&, ScriptReply) override;

    CaptureDevice& m_device;
    SettingsOpener m_openSettings;
    WorkspaceOrigins::Lineage m_lineage;
};
