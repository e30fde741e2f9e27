#include "main/WidgetBridge.h"

#include "base/Json.h"
#include "platform/MainThread.h"
#include "shared/WidgetSnapshotFile.h"

#include <memory>
#include <mutex>

namespace {

using json = nlohmann::json;

// The reply to "available" while the widget centre works. It is answered on the main thread, and with no
// kinds if the centre lets go of its completion without reporting, so the page never waits for ever.
class PendingKinds {
public:
    explicit PendingKinds(ScriptReply reply) : m_reply(std::move(reply)) { }
    ~PendingKinds() { answer({}); }
    PendingKinds(const PendingKinds&) = delete;
    PendingKinds& operator=(const PendingKinds&) = delete;

    // Any thread; only the first answer counts.
    void answer(std::vector<std::string> kinds)
    {
        std::call_once(m_answered, [&] {
            MainThread::post([reply = std::move(m_reply), kinds = std::move(kinds)]() mutable {
                reply(json {{"kinds", kinds}});
            });
        });
    }

private:
    ScriptReply m_reply;
    std::once_flag m_answered;
};

} // namespace

WidgetBridge::WidgetBridge(WidgetCenter& center, WorkspaceOrigins::Lineage lineage)
    : m_center(center)
    , m_lineage(std::move(lineage))
{
}

std::optional<ScriptError> WidgetBridge::refuseSender(const ScriptMessage& message) const
{
    auto lineage = WorkspaceOrigins::holds(m_lineage);
    if (!WorkspaceOrigins::trusted(message.frameInfo, lineage, WorkspaceOrigins::pageHosts()))
        return ScriptError {untrustedRequest};
    return std::nullopt;
}

void WidgetBridge::handleScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    const json& body = message.body;
    auto method = Json::string(body, "method");
    if (!method) {
        reply(ScriptError {untrustedRequest});
        return;
    }
    if (method == "available") {
        answerAvailable(std::move(reply));
    } else if (method == "write") {
        auto snapshot = Json::string(body, "json");
        if (!snapshot) {
            reply(ScriptError {unknownRequest});
            return;
        }
        if (!WidgetSnapshotFile::write(*snapshot, m_center))
            reply(ScriptError {couldNotUpdate});
        else
            reply(json::object());
    } else {
        reply(ScriptError {unknownRequest});
    }
}

void WidgetBridge::answerAvailable(ScriptReply reply)
{
    auto pending = std::make_shared<PendingKinds>(std::move(reply));
    m_center.getCurrentConfigurations([pending](Result<std::vector<WidgetInfo>> placed) {
        // Worked out where the centre reports, which may be another thread; answered on the main one.
        pending->answer(WidgetSnapshotFile::pinnedKinds(placed));
    });
}
