#pragma once

#include "main/WorkspaceOrigins.h"
#include "platform/ScriptMessage.h"

// "pelmirIncomingShares": the page lists the shares waiting in the shared container, reads their files in
// Base64 chunks and acknowledges them. Keeps nothing between messages; the store works on disk.
class IncomingSharesBridge final : public ScriptMessageHandler {
public:
    static constexpr const char* untrustedRequest = "Untrusted share request.";
    static constexpr const char* unknownRequest = "Unknown share request.";

    // Trusts the frames WorkspaceOrigins trusts on the link hosts.
    explicit IncomingSharesBridge(WorkspaceOrigins::Lineage = {});

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;
    void didReceiveScriptMessage(const ScriptMessage&, ScriptReply) override;

private:
    WorkspaceOrigins::Lineage m_lineage;
};
