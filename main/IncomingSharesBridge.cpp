/*
 * Answers a page's messages about incoming shares from IncomingShareStore. Each message passes the
 * sender check, then its "method" string selects the store call. Every path through the handler
 * replies once, with a value or with a ScriptError the page can show or act on.
 */
#include "main/IncomingSharesBridge.h"

#include "base/Json.h"
#include "shared/IncomingShareStore.h"

#include <cstdint>
#include <string>

namespace {

using json = nlohmann::json;

// A field that yields no string becomes "", leaving the store to decide what an empty id means.
std::string text(const json& body, const char* key) { return Json::string(body, key).value_or(""); }

// A whole number, or -1, which the store refuses like any other bad index or offset.
std::int64_t wholeNumber(const json& body, const char* key) { return Json::wholeNumber(body, key).value_or(-1); }

template <typename T>
void replyWith(ScriptReply& reply, const Result<T>& result, json value)
{
    if (!result)
        reply(ScriptError {result.error().description});
    else
        reply(std::move(value));
}

} // namespace

IncomingSharesBridge::IncomingSharesBridge(WorkspaceOrigins::Lineage lineage) : m_lineage(std::move(lineage)) { }

std::optional<ScriptError> IncomingSharesBridge::refuseSender(const ScriptMessage& message) const
{
    // The lineage is asked again for each message, not once at construction, so the answer follows
    // the window's present state.
    if (!WorkspaceOrigins::trusted(message.frameInfo, WorkspaceOrigins::holds(m_lineage)))
        return ScriptError {untrustedRequest};
    return std::nullopt;
}

void IncomingSharesBridge::didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    const json& body = message.body;
    if (refuseSender(message)) {
        reply(ScriptError {untrustedRequest});
        return;
    }
    auto method = Json::string(body, "method");
    if (!method) {
        reply(ScriptError {untrustedRequest});
        return;
    }
    if (method == "list") {
        auto shares = IncomingShareStore::list();
        if (!shares) {
            reply(ScriptError {shares.error().description});
            return;
        }
        auto value = IncomingShareStore::result(*shares);
        // json() only fills the argument when the result failed; replyWith then sends the error
        // and ignores it.
        replyWith(reply, value, value ? *value : json());
    } else if (method == "read") {
        // Base64 needs no escaping: the chunk is encoded straight into the reply's text.
        std::string answer = R"({"data":")";
        auto read = IncomingShareStore::readAppending(text(body, "id"), wholeNumber(body, "index"),
            wholeNumber(body, "offset"), answer);
        // On failure the half-built answer is dropped, so the page gets the error and never a
        // truncated object. On success a chunk "QUJD" becomes {"data":"QUJD"}.
        if (!read) {
            reply(ScriptError {read.error().description});
            return;
        }
        answer += R"("})";
        reply(ScriptJSONText {std::move(answer)});
    } else if (method == "acknowledge") {
        auto done = IncomingShareStore::acknowledge(text(body, "id"));
        if (!done)
            reply(ScriptError {done.error().description});
        else
            reply(json::object());
    } else {
        reply(ScriptError {unknownRequest});
    }
}
