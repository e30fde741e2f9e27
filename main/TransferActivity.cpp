/*
 * Holds one system activity while a page has transfers under way. A "begin" adds its id to a set
 * and starts the activity if none is held; an "end" removes the id, and the last one out releases
 * it through reset(). The sender's frame is checked in refuseSender alone, so that must come
 * before handling.
 */
#include "main/TransferActivity.h"

#include "base/Json.h"
#include "base/Uuid.h"

namespace {

using json = nlohmann::json;

} // namespace

TransferActivity::TransferActivity(ProcessActivity& processInfo, WorkspaceOrigins::Lineage lineage)
    : m_processInfo(processInfo)
    , m_lineage(std::move(lineage))
{
}

std::optional<ScriptError> TransferActivity::refuseSender(const ScriptMessage& message) const
{
    if (!WorkspaceOrigins::trusted(message.frameInfo, WorkspaceOrigins::holds(m_lineage)))
        return ScriptError {untrustedTransfer};
    return std::nullopt;
}

void TransferActivity::handleScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    const json& body = message.body;
    auto id = Json::string(body, "id");
    if (!Json::onlyStrings(body) || !id || !Uuid::isValid(*id)) {
        reply(ScriptError {untrustedTransfer});
        return;
    }
    auto action = Json::string(body, "action").value_or("");
    if (action == "begin") {
        // A repeated "begin" with the same id adds nothing, so one "end" finishes it.
        m_requests.insert(*id);
        if (!m_activity)
            m_activity = m_processInfo.beginActivity(ProcessActivity::userInitiatedAllowingIdleSystemSleep, reason);
    } else if (action == "end") {
        m_requests.erase(*id);
        if (m_requests.empty())
            reset();
    }
    // Any other action is accepted and does nothing: the page may announce more than this side tracks.
    reply(true);
}

void TransferActivity::reset()
{
    m_requests.clear();
    m_activity.reset();
}
