#pragma once

#include "platform/ScriptMessage.h"

#include <string>

// Serves a channel whose feature has not been built yet: every message gets an error, never a made-up answer.
class UnavailableChannel final : public ScriptMessageHandler {
public:
    explicit UnavailableChannel(std::string name) : m_name(std::move(name)) { }
    void didReceiveScriptMessage(const ScriptMessage&, ScriptReply reply) override
    {
        reply(ScriptError {"The " + m_name + " channel is not available yet."});
    }

private:
    std::string m_name;
};
