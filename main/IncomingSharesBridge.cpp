#include "main/IncomingSharesBridge.h"

#include "shared/IncomingShareStore.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using json = nlohmann::json;

std::string text(const json& body, const char* key)
{
    auto entry = body.find(key);
    return entry != body.end() && entry->is_string() ? entry->get<std::string>() : std::string();
}

// A whole number, or -1, which the store refuses like any other bad index or offset.
std::int64_t wholeNumber(const json& body, const char* key)
{
    auto entry = body.find(key);
    if (entry == body.end())
        return -1;
    if (entry->is_number_unsigned())
        return entry->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
            ? std::int64_t(entry->get<std::uint64_t>()) : -1;
    if (entry->is_number_integer())
        return entry->get<std::int64_t>();
    if (entry->is_number_float()) {
        // The page's numbers are doubles: 2 may arrive as 2.0, while 1.5 is no index.
        double value = entry->get<double>();
        if (std::isfinite(value) && std::trunc(value) == value && value >= -9.2e18 && value <= 9.2e18)
            return std::int64_t(value);
    }
    return -1;
}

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
    if (!WorkspaceOrigins::trusted(message.frameInfo, WorkspaceOrigins::holds(m_lineage)))
        return ScriptError {untrustedRequest};
    return std::nullopt;
}

void IncomingSharesBridge::didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    const json& body = message.body;
    if (refuseSender(message) || !body.is_object() || !body.contains("method") || !body["method"].is_string()) {
        reply(ScriptError {untrustedRequest});
        return;
    }
    auto method = body["method"].get<std::string>();
    if (method == "list") {
        auto shares = IncomingShareStore::list();
        if (!shares) {
            reply(ScriptError {shares.error().description});
            return;
        }
        auto value = IncomingShareStore::result(*shares);
        replyWith(reply, value, value ? *value : json());
    } else if (method == "read") {
        // Base64 needs no escaping: the chunk is encoded straight into the reply's text.
        std::string answer = R"({"data":")";
        auto read = IncomingShareStore::readAppending(text(body, "id"), wholeNumber(body, "index"),
            wholeNumber(body, "offset"), answer);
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
