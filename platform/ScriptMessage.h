#pragma once

#include "base/Url.h"
#include "platform/MoveOnlyFunction.h"
#include "platform/Once.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <variant>

class WebView;

// A frame's security origin: an opaque origin has no protocol and no host; the default port is 0.
struct SecurityOrigin {
    std::string protocol;
    std::string host;
    int port = 0;
    bool operator==(const SecurityOrigin&) const = default;
};

struct FrameInfo {
    bool isMainFrame = false;
    std::optional<Url> request;
    SecurityOrigin securityOrigin;
};

// The answer to a page's postMessage: a value, or an error text the page's promise rejects with.
struct ScriptError {
    std::string text;
};
// A reply value already written as JSON text, sent to the page as it stands: a large value (a listing of shares
// with their texts) is then neither built as a tree nor escaped character by character on its way out.
struct ScriptJSONText {
    std::string text;
};
// A reply whose value is an object of one field holding the bytes' Base64 text ({"data": "…"} for a file's chunk):
// the bytes go to the web process as they are, a quarter fewer than their text, and the text and the page's value
// are made there, without JSON to write or to parse.
struct ScriptBase64Field {
    std::string name;
    std::string bytes;
};
using ScriptReplyValue = std::variant<nlohmann::json, ScriptError, ScriptJSONText, ScriptBase64Field>;
using ScriptReply = Once<ScriptReplyValue>;

struct ScriptMessage {
    std::string name;
    nlohmann::json body;
    FrameInfo frameInfo;
    WebView* webView = nullptr;
};

// Reads a message's body, once its sender is let through: the body, or the error the page gets instead.
using ScriptBodyReader = MoveOnlyFunction<std::expected<nlohmann::json, ScriptError>()>;

// An object that serves one channel. Every message comes in through didReceiveScriptMessage, which asks the
// channel's rule about the sender first and hands only a sender it lets through to the channel's own handling:
// no caller, the channel host or any other, reaches that handling around the check.
class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;

    // The channel's rule: an error for a sender it turns away, decided on the sender alone (the body may still be
    // null), so an untrusted sender costs nothing but its refusal.
    virtual std::optional<ScriptError> refuseSender(const ScriptMessage&) const = 0;

    // A message whose body is read only for a sender the rule lets through; `sender` comes with a null body.
    // The reader is called at most once, before this returns.
    void didReceiveScriptMessage(ScriptMessage sender, ScriptBodyReader readBody, ScriptReply reply)
    {
        if (auto refusal = refuseSender(sender)) {
            reply(std::move(*refusal));
            return;
        }
        auto body = readBody();
        if (!body) {
            reply(std::move(body.error()));
            return;
        }
        sender.body = std::move(*body);
        handleScriptMessage(sender, std::move(reply));
    }

    // A message whose body is already read.
    void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply)
    {
        if (auto refusal = refuseSender(message)) {
            reply(std::move(*refusal));
            return;
        }
        handleScriptMessage(message, std::move(reply));
    }

private:
    // The channel's own handling, reached only from a sender refuseSender let through.
    virtual void handleScriptMessage(const ScriptMessage&, ScriptReply) = 0;
};
