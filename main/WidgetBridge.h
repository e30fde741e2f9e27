#pragma once

#include "main/WorkspaceOrigins.h"
#include "platform/ScriptMessage.h"
#include "platform/SharedWidgetCenter.h"

// "pelmirWidgets": the page learns which widget kinds the user has placed and stores the snapshot the widgets
// show. Keeps nothing between messages.
class WidgetBridge final : public ScriptMessageHandler {
public:
    static constexpr const char* untrustedRequest = "Untrusted widget request";
    static constexpr const char* unknownRequest = "Unknown widget request";
    static constexpr const char* couldNotUpdate = "Could not update the widgets";

    // Trusts the frames WorkspaceOrigins trusts on the workspace's page hosts.
    explicit WidgetBridge(WidgetCenter& center = sharedWidgetCenter(), WorkspaceOrigins::Lineage = {});

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;

private:
    void handleScriptMessage(const ScriptMessage&, ScriptReply) override;
    void answerAvailable(ScriptReply);

    WidgetCenter& m_center;
    WorkspaceOrigins::Lineage m_lineage;
};
