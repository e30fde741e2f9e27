#pragma once

#include "platform/ScriptMessage.h"

// "pelmirIncomingShares": the page lists the shares waiting in the shared container, reads their files in
// Base64 chunks and acknowledges them. Keeps nothing between messages; the store works on disk.
class IncomingSharesBridge final : public ScriptMessageHandler {
public:
    static constexpr const char* untrustedRequest = "Untrusted share request.";
    static constexpr const char* unknownRequest = "Unknown share request.";

    // Only the main frame of an https page on a link host, on the default port.

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;
    void didReceiveScriptMessage(const ScriptMessage&, ScriptReply) override;
};
