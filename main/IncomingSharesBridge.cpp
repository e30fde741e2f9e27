#include "main/IncomingSharesBridge.h"

#include "base/Json.h"
#include "base/Uuid.h"
#include "platform/MainThread.h"
#include "shared/IncomingShareStore.h"

#include <cstdint>
#include <deque>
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

// The page's reads and acknowledgements touch the disk (a 16 MiB manifest to decode, a 250 MB file to remove):
// they run on the worker one at a time, in the order they came, and are answered in that order on the main
// thread. A "list" takes its turn among them, so that its listing starts from the disk as the calls before it
// left it, and then runs beside the calls after it.
struct IncomingSharesBridge::Calls {
    struct Call {
        ScriptReply reply;
        // Runs on the worker with the manifest the reads keep; gives the answer.
        MoveOnlyFunction<ScriptReplyValue(IncomingShareStore::ManifestCache&)> work;
        // Instead, for a listing: runs on the main thread when its turn comes, and answers in its own time.
        MoveOnlyFunction<void(ScriptReply)> start;
    };
    Worker worker;
    bool running = false;
    std::deque<Call> waiting;
    // The call on the worker, answered on the main thread.
    ScriptReply answering;
    // The manifest of the share the page reads, decoded once for all its chunks while its bytes stay the same;
    // touched by the call on the worker, or on the main thread while none runs.
    IncomingShareStore::ManifestCache readManifest;
};

namespace {

using json = nlohmann::json;

// A field that yields no string becomes "", leaving the store to decide what an empty id means.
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

void IncomingSharesBridge::onThread(MoveOnlyFunction<void()> work)
{
    std::thread(std::move(work)).detach();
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
        // However many windows list at once, one listing's worth of manifests is in memory.
        static std::mutex oneAtATime;
        std::unique_lock lock(oneAtATime);
        auto shares = IncomingShareStore::list(root);
        lock.unlock();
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

// Starts the next call waiting, after the listings whose turn has come.
void IncomingSharesBridge::runNext(std::shared_ptr<Calls> calls)
{
    while (!calls->waiting.empty() && calls->waiting.front().start) {
        auto call = std::move(calls->waiting.front());
        calls->waiting.pop_front();
        call.start(std::move(call.reply));
    }
    if (calls->waiting.empty()) {
        calls->running = false;
        return;
    }
    calls->running = true;
    auto call = std::move(calls->waiting.front());
    calls->waiting.pop_front();
    calls->answering = std::move(call.reply);
    calls->worker([calls, work = std::move(call.work)]() mutable {
        auto value = work(calls->readManifest);
        work = nullptr; // what it holds goes here, not on the main thread
        MainThread::post([calls = std::move(calls), value = std::move(value)]() mutable {
            std::exchange(calls->answering, {})(std::move(value));
            runNext(std::move(calls));
        });
    });
}

IncomingSharesBridge::IncomingSharesBridge(WorkspaceOrigins::Lineage lineage, Worker worker)
    : m_lineage(std::move(lineage))
    , m_calls(std::make_shared<Calls>())
    , m_listings(std::make_shared<Listings>(Listings {worker, false, {}}))
{
    m_calls->worker = std::move(worker);
}

std::optional<ScriptError> IncomingSharesBridge::refuseSender(const ScriptMessage& message) const
{
    // The lineage is asked again for each message, not once at construction, so the answer follows
    // the window's present state.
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
    Calls::Call call {std::move(reply), nullptr, nullptr};
    if (method == "list") {
        call.start = [listings = m_listings](ScriptReply reply) {
            listings->waiting.push_back(std::move(reply));
            if (!listings->running)
                startListing(listings);
        };
    } else if (method == "read" || method == "acknowledge") {
        // The root is found and opened here, as the listing's is: the worker reaches the store only through it.
        // A malformed identifier is refused first, as the store refuses it.
        auto id = text(body, "id");
        auto root = Uuid::isValid(id) ? IncomingShareStore::openRoot()
                                      : Result<Folder>(failWith(IncomingShareStore::failure(IncomingShareStore::invalidShare)));
        if (method == "read") {
            auto index = wholeNumber(body, "index"), offset = wholeNumber(body, "offset");
            // With no call before it, a chunk of the share whose manifest is the one last decoded is read here at
            // once (a read of the file and of the manifest, to compare): the hop to the worker and back would cost
            // each chunk more than that. Decoding waits for the worker.
            if (!m_calls->running && root) {
                if (auto known = IncomingShareStore::readBytesKnown(*root, id, index, offset, m_calls->readManifest)) {
                    if (!*known)
                        call.reply(ScriptError {known->error().description});
                    else
                        call.reply(ScriptBase64Field {"data", std::move(**known)});
                    return;
                }
            }
            call.work = [id, root = std::move(root), index, offset](
                            IncomingShareStore::ManifestCache& manifest) mutable -> ScriptReplyValue {
                if (!root)
                    return ScriptError {root.error().description};
                // The page gets {"data": Base64 text}; the text is made on the way, in the web process.
                auto read = IncomingShareStore::readBytes(*root, id, index, offset, &manifest);
                if (!read)
                    return ScriptError {read.error().description};
                return ScriptBase64Field {"data", std::move(*read)};
            };
        } else {
            call.work = [id, root = std::move(root)](IncomingShareStore::ManifestCache& manifest) mutable -> ScriptReplyValue {
                if (!root)
                    return ScriptError {root.error().description};
                if (id == manifest.id)
                    manifest = {};
                auto done = IncomingShareStore::acknowledge(*root, id);
                if (!done)
                    return ScriptError {done.error().description};
                return json::object();
            };
        }
    } else {
        call.reply(ScriptError {unknownRequest});
        return;
    }
    m_calls->waiting.push_back(std::move(call));
    if (!m_calls->running)
        runNext(m_calls);
}
