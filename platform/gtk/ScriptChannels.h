#pragma once

#include "platform/ScriptMessage.h"
#include "platform/gtk/GObjectPtr.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ScriptChannels {

// Points the context at our web process extension (the build tree's when this program runs from
// the build tree, else the installed one), lets the sandboxed web processes read that folder, and
// hands the extension the channel names and any further settings (text values by key). Call before the
// context starts its first web process.
void configureContext(WebKitWebContext* context, const std::vector<std::string>& channelNames,
    const std::vector<std::pair<std::string, std::string>>& settings = {});

// The folder configureContext chose.
std::filesystem::path extensionsDirectory();

} // namespace ScriptChannels

// Receives the channel messages of one web view and answers each exactly once.
class ScriptChannelHost {
public:
    // message.webView is left null; the caller fills it.
    using Handler = std::function<void(ScriptMessage, ScriptReply)>;
    // Asked first, with the sender and a null body: an error text answers the message before its body is read.
    using Screen = std::function<std::optional<std::string>(const ScriptMessage&)>;

    ScriptChannelHost(WebKitWebView* view, Handler handler, Screen screen = {});
    ~ScriptChannelHost();
    ScriptChannelHost(const ScriptChannelHost&) = delete;
    ScriptChannelHost& operator=(const ScriptChannelHost&) = delete;

    // Messages on any other name are answered with the error "Unknown channel".
    void setRegisteredChannels(std::vector<std::string> names);
    // The same, with the names asked per message.
    void setRegisteredChannels(std::function<bool(std::string_view name)> registered);

private:
    static gboolean userMessageReceived(WebKitWebView*, WebKitUserMessage*, gpointer self);

    // Shared so a handler that destroys this host while it runs keeps itself alive.
    std::shared_ptr<Handler> m_handler;
    Screen m_screen;
    std::function<bool(std::string_view)> m_registered;
    // Last, so it is the first to go: no message reaches a host half torn down.
    SignalConnection m_messages;
};
