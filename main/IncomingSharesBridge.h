#pragma once

#include "main/WorkspaceOrigins.h"
#include "platform/MoveOnlyFunction.h"
#include "platform/ScriptMessage.h"
#include "shared/IncomingShareStore.h"

#include <functional>
#include <memory>

// "pelmirIncomingShares": the page lists the shares waiting in the shared container, reads their files in
// Base64 chunks and acknowledges them. The store works on disk; the bridge keeps only the listing under way.
class IncomingSharesBridge final : public ScriptMessageHandler {
public:
    static constexpr const char* untrustedRequest = "Untrusted share request.";
    static constexpr const char* unknownRequest = "Unknown share request.";

    // Runs a listing away from the main thread; the listing hands its answer back through MainThread::post.
    using Worker = std::function<void(MoveOnlyFunction<void()>)>;
    // A thread of its own for each listing; one listing reads at a time in the whole app.
    static void onThread(MoveOnlyFunction<void()> listing);

    // Trusts the frames WorkspaceOrigins trusts on the link hosts.
    explicit IncomingSharesBridge(WorkspaceOrigins::Lineage = {}, Worker = onThread);

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;

private:
    void handleScriptMessage(const ScriptMessage&, ScriptReply) override;

    struct Listings;
    static void startListing(std::shared_ptr<Listings>);

    WorkspaceOrigins::Lineage m_lineage;
    // The manifest of the share the page reads, decoded once for all its chunks while its bytes stay the same.
    IncomingShareStore::ManifestCache m_readManifest;
    // Shared with the listing under way, which may end after the window that asked.
    std::shared_ptr<Listings> m_listings;
};
