#pragma once

#include "base/Base64.h"
#include "platform/ScriptMessage.h"

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

// What a channel answered: a value or an error text, and how often it answered.
struct ScriptOutcome {
    int answers = 0;
    std::optional<nlohmann::json> value;
    std::optional<std::string> error;
};

// A reply that records into the outcome.
inline ScriptReply recordingReply(std::shared_ptr<ScriptOutcome> outcome)
{
    return ScriptReply([outcome](ScriptReplyValue reply) {
        ++outcome->answers;
        if (auto* value = std::get_if<nlohmann::json>(&reply))
            outcome->value = *value;
        else if (auto* text = std::get_if<ScriptJSONText>(&reply))
            outcome->value = nlohmann::json::parse(text->text); // as the page would read it; throws if it cannot
        else if (auto* field = std::get_if<ScriptBase64Field>(&reply))
            outcome->value = nlohmann::json {{field->name, Base64::encode(field->bytes)}};
        else
            outcome->error = std::get<ScriptError>(reply).text;
    });
}

inline std::shared_ptr<ScriptOutcome> send(ScriptMessageHandler& handler, const ScriptMessage& message)
{
    auto outcome = std::make_shared<ScriptOutcome>();
    handler.didReceiveScriptMessage(message, recordingReply(outcome));
    return outcome;
}

// As the channel host sends it: the sender with a null body, and the body handed over only when asked for,
// which `reads` counts.
inline std::shared_ptr<ScriptOutcome> sendUnread(ScriptMessageHandler& handler, ScriptMessage message, int& reads)
{
    auto outcome = std::make_shared<ScriptOutcome>();
    auto body = std::exchange(message.body, nullptr);
    handler.didReceiveScriptMessage(std::move(message), [&reads, body]() -> std::expected<nlohmann::json, ScriptError> {
        ++reads;
        return body;
    }, recordingReply(outcome));
    return outcome;
}

inline FrameInfo mainFrame(std::string protocol, std::string host, int port = 0)
{
    return FrameInfo {true, std::nullopt, SecurityOrigin {std::move(protocol), std::move(host), port}};
}

inline FrameInfo subFrame(std::string protocol, std::string host, int port = 0)
{
    return FrameInfo {false, std::nullopt, SecurityOrigin {std::move(protocol), std::move(host), port}};
}

inline ScriptMessage message(const char* channel, nlohmann::json body, FrameInfo frame)
{
    return ScriptMessage {channel, std::move(body), std::move(frame), nullptr};
}

// Runs what was posted to the main thread until nothing is left.
inline void drainMainThread()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}
