#pragma once

#include "main/WorkspaceOrigins.h"
#include "platform/MoveOnlyFunction.h"
#include "platform/ScriptMessage.h"
#include "shared/IncomingShareStore.h"

#include <functional>
#include <memory>

// "pelmirIncomingShares": the page lists the shares waiting in the shared container, reads their files in
// Base64 chunks and acknowledges them. The store works on disk, on a worker; the bridge keeps only the calls
// under way.
class IncomingSharesBridge final : public ScriptMessageHandler {
public:
    static constexpr const char* untrustedRequest = "Untrusted share request.";
    static constexpr const char* unknownRequest = "Unknown share request.";

    // Runs the store's work away from the main thread; the work hands its answer back through MainThread::post.
    using Worker = std::function<void(MoveOnlyFunction<void()>)>;
    // A thread of its own for each piece of work.
    static void onThread(MoveOnlyFunction<void()> work);

    // Trusts the frames WorkspaceOrigins trusts on the link hosts.
    explicit IncomingSharesBridge(WorkspaceOrigins::Lineage = {}, Worker = onThread);

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;

private:
    void handleScriptMessage(const ScriptMessage&, ScriptReply) override;

    struct Listings;
    struct Calls;
    static void startListing(std::shared_ptr<Listings>);
    static void runNext(std::shared_ptr<Calls>);

    WorkspaceOrigins::Lineage m_lineage;
    // Both shared with the work under way, which may end after the window that asked.
    std::shared_ptr<Calls> m_calls;
    std::shared_ptr<Listings> m_listings;
};
