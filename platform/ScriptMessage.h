#pragma once

#include "base/Url.h"
#include "platform/Once.h"

#include <nlohmann/json.hpp>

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

// An object that serves one channel.
class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    // Asked before the body is read, with the body still null: an error turns the message away unread, so an
    // untrusted sender costs nothing but its refusal. didReceiveScriptMessage checks the sender again itself.
    virtual std::optional<ScriptError> refuseSender(const ScriptMessage&) const { return std::nullopt; }
    virtual void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) = 0;
};
