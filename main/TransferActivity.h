#pragma once

#include "main/WorkspaceOrigins.h"
#include "platform/ProcessActivity.h"
#include "platform/ScriptMessage.h"

#include <memory>
#include <set>
#include <string>

// "pelmirTransferActivity": the page announces the start and end of each file transfer, and while any is
// under way the window holds one system activity, so the program is not suspended or ended meanwhile.
class TransferActivity final : public ScriptMessageHandler {
public:
    static constexpr const char* untrustedTransfer = "Untrusted transfer";
    static constexpr const char* reason = "Pelmir file transfer";

    // Trusts the frames WorkspaceOrigins trusts on the link hosts.
    explicit TransferActivity(
        ProcessActivity& processInfo = ProcessActivity::processInfo(), WorkspaceOrigins::Lineage = {});

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;
    // Forgets every transfer and ends the activity: the window closes, or its page goes away.
    void reset();

    const std::set<std::string>& requests() const { return m_requests; }
    bool holdsActivity() const { return bool(m_activity); }

private:
    void handleScriptMessage(const ScriptMessage&, ScriptReply) override;

    ProcessActivity& m_processInfo;
    WorkspaceOrigins::Lineage m_lineage;
    // The ids as the page wrote them: one written in two letter cases counts twice.
    std::set<std::string> m_requests;
    std::unique_ptr<ProcessActivity::Token> m_activity;
};
