#include "main/IncomingSharesBridge.h"

#include "base/Json.h"
#include "platform/MainThread.h"
#include "shared/IncomingShareStore.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A listing reads up to a bound of manifests, which can take a good part of a second: it runs on a worker,
// so that the page's reads and acknowledgements (and everything else on the main thread) go on meanwhile.
// The "list" calls that come while one runs wait for the next listing, which then starts from the disk as
// it is after their call, and share its answer.
struct IncomingSharesBridge::Listings {
    Worker worker;
    bool running = false;
    std::vector<ScriptReply> waiting;
};

namespace {

using json = nlohmann::json;

std::string text(const json& body, const char* key) { return Json::string(body, key).value_or(""); }

// A whole number, or -1, which the store refuses like any other bad index or offset.
std::int64_t wholeNumber(const json& body, const char* key) { return Json::wholeNumber(body, key).value_or(-1); }

void answer(std::vector<ScriptReply>& replies, Result<std::string> text)
{
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!text)
            replies[i](ScriptError {text.error().description});
        else if (i + 1 < replies.size())
            replies[i](ScriptJSONText {*text});
        else
            replies[i](ScriptJSONText {std::move(*text)});
    }
}

} // namespace

void IncomingSharesBridge::onThread(MoveOnlyFunction<void()> listing)
{
    std::thread([listing = std::move(listing)]() mutable {
        // However many windows list at once, one listing's worth of manifests is in memory.
        static std::mutex oneAtATime;
        std::lock_guard lock(oneAtATime);
        listing();
    }).detach();
}

// Starts a listing for every call waiting. The root is found and opened here, on the main thread, as the
// other calls find it: the worker then reaches the store only through that descriptor.
void IncomingSharesBridge::startListing(std::shared_ptr<Listings> listings)
{
    auto replies = std::exchange(listings->waiting, {});
    auto root = IncomingShareStore::openRoot();
    if (!root) {
        answer(replies, failWith(root.error()));
        return;
    }
    listings->running = true;
    auto& worker = listings->worker;
    worker([listings = std::move(listings), root = std::move(*root), replies = std::move(replies)]() mutable {
        auto shares = IncomingShareStore::list(root);
        auto text = shares ? Result<std::string>(IncomingShareStore::resultText(std::move(*shares)))
                           : failWith(shares.error());
        // Everything the main thread owns goes back to it: the replies are answered, and the listings let go
        // of, only there.
        MainThread::post([listings = std::move(listings), replies = std::move(replies),
                             text = std::move(text)]() mutable {
            listings->running = false;
            answer(replies, std::move(text));
            if (!listings->waiting.empty())
                startListing(std::move(listings));
        });
    });
}

IncomingSharesBridge::IncomingSharesBridge(WorkspaceOrigins::Lineage lineage, Worker worker)
    : m_lineage(std::move(lineage))
    , m_listings(std::make_shared<Listings>(Listings {std::move(worker), false, {}}))
{
}

std::optional<ScriptError> IncomingSharesBridge::refuseSender(const ScriptMessage& message) const
{
    if (!WorkspaceOrigins::trusted(message.frameInfo, WorkspaceOrigins::holds(m_lineage)))
        return ScriptError {untrustedRequest};
    return std::nullopt;
}

void IncomingSharesBridge::handleScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    const json& body = message.body;
    auto method = Json::string(body, "method");
    if (!method) {
        reply(ScriptError {untrustedRequest});
        return;
    }
    if (method == "list") {
        m_listings->waiting.push_back(std::move(reply));
        if (!m_listings->running)
            startListing(m_listings);
    } else if (method == "read") {
        // The page gets {"data": Base64 text}; the text is made on the way, in the web process.
        auto read = IncomingShareStore::readBytes(text(body, "id"), wholeNumber(body, "index"), wholeNumber(body, "offset"),
            &m_readManifest);
        if (!read) {
            reply(ScriptError {read.error().description});
            return;
        }
        reply(ScriptBase64Field {"data", std::move(*read)});
    } else if (method == "acknowledge") {
        auto id = text(body, "id");
        if (id == m_readManifest.id)
            m_readManifest = {};
        auto done = IncomingShareStore::acknowledge(id);
        if (!done)
            reply(ScriptError {done.error().description});
        else
            reply(json::object());
    } else {
        reply(ScriptError {unknownRequest});
    }
}
