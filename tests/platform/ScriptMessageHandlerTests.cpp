// A channel's entry holds every caller to the channel's rule: a handler whose own handling trusts whatever
// reaches it still answers a refused sender with the refusal, whether the caller is the channel host (which
// hands over the body to be read) or code that calls the handler directly with a body already read.

#include "platform/ScriptMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

constexpr const char* refusalText = "Untrusted sender";

// Lets through the main frame of https://workspace.pelmir.test alone. Its handling checks nothing and records
// what reached it, as a channel that leaves the check to the entry would.
class RecordingHandler final : public ScriptMessageHandler {
public:
    std::optional<ScriptError> refuseSender(const ScriptMessage& sender) const override
    {
        ++rulesAsked;
        const auto& origin = sender.frameInfo.securityOrigin;
        if (!sender.frameInfo.isMainFrame || origin.protocol != "https" || origin.host != "workspace.pelmir.test")
            return ScriptError {refusalText};
        return std::nullopt;
    }

    mutable int rulesAsked = 0;
    std::vector<json> handled;

private:
    void handleScriptMessage(const ScriptMessage& message, ScriptReply reply) override
    {
        handled.push_back(message.body);
        reply(json {{"done", true}});
    }
};

struct Answer {
    int count = 0;
    std::optional<std::string> error;
};

ScriptReply recordInto(Answer& answer)
{
    return ScriptReply([&answer](ScriptReplyValue value) {
        ++answer.count;
        if (auto* error = std::get_if<ScriptError>(&value))
            answer.error = error->text;
    });
}

ScriptMessage from(bool mainFrame, const char* protocol, const char* host, json body = nullptr)
{
    return ScriptMessage {"pelmirTest", std::move(body), FrameInfo {mainFrame, std::nullopt, {protocol, host, 0}}, nullptr};
}

struct Sender {
    const char* name;
    ScriptMessage message;
    bool trusted;
};

std::vector<Sender> senders()
{
    return {
        {"the workspace page", from(true, "https", "workspace.pelmir.test"), true},
        {"a frame inside it", from(false, "https", "workspace.pelmir.test"), false},
        {"the workspace on http", from(true, "http", "workspace.pelmir.test"), false},
        {"another host", from(true, "https", "evil.example"), false},
        {"an opaque origin", from(true, "", ""), false},
    };
}

const json hostileBody = {{"method", "acknowledge"}, {"id", "../../../etc"}};

TEST(ScriptMessageHandler, ADirectCallerIsHeldToTheRule)
{
    for (auto& sender : senders()) {
        SCOPED_TRACE(sender.name);
        RecordingHandler handler;
        auto message = sender.message;
        message.body = hostileBody;
        Answer answer;
        handler.didReceiveScriptMessage(message, recordInto(answer));
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(handler.rulesAsked, 1);
        if (sender.trusted) {
            EXPECT_EQ(answer.error, std::nullopt);
            EXPECT_EQ(handler.handled, std::vector<json> {hostileBody});
        } else {
            EXPECT_EQ(answer.error, refusalText);
            EXPECT_TRUE(handler.handled.empty()) << "a refused sender's body reached the handling";
        }
    }
}

TEST(ScriptMessageHandler, TheBodyIsReadOnlyForASenderTheRuleLetsThrough)
{
    for (auto& sender : senders()) {
        SCOPED_TRACE(sender.name);
        RecordingHandler handler;
        int reads = 0;
        Answer answer;
        handler.didReceiveScriptMessage(sender.message, [&]() -> std::expected<json, ScriptError> {
            ++reads;
            return hostileBody;
        }, recordInto(answer));
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(handler.rulesAsked, 1) << "the rule is asked once per message";
        EXPECT_EQ(reads, sender.trusted ? 1 : 0);
        EXPECT_EQ(answer.error, sender.trusted ? std::nullopt : std::optional<std::string>(refusalText));
        EXPECT_EQ(handler.handled, sender.trusted ? std::vector<json> {hostileBody} : std::vector<json> {});
    }
}

TEST(ScriptMessageHandler, ABodyThatCannotBeReadAnswersWithItsErrorAndReachesNothing)
{
    RecordingHandler handler;
    Answer answer;
    handler.didReceiveScriptMessage(from(true, "https", "workspace.pelmir.test"),
        []() -> std::expected<json, ScriptError> { return std::unexpected(ScriptError {"Too large"}); },
        recordInto(answer));
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.error, "Too large");
    EXPECT_TRUE(handler.handled.empty());
}

} // namespace
