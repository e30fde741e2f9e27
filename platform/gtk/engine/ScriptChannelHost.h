#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <string>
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

class UserContentController;
class WebView;

// Receives the channel messages of one web view and answers each exactly once. Each message takes one path: its
// channel's handler, looked up once among those the controller serves (asked per message, for the window
// registers them after making the view); the handler's entry, which asks its rule about the sender with the
// body still unread; the body, bounded and parsed only for a sender let through; then the handler's own handling.
class ScriptChannelHost {
public:
    // Messages carry `webView` as theirs: the app's view of `view`, or null where there is none (tools, tests).
    ScriptChannelHost(WebKitWebView* view, std::shared_ptr<const UserContentController> channels, WebView* webView = nullptr);
    ~ScriptChannelHost();
    ScriptChannelHost(const ScriptChannelHost&) = delete;
    ScriptChannelHost& operator=(const ScriptChannelHost&) = delete;

private:
    static gboolean userMessageReceived(WebKitWebView*, WebKitUserMessage*, gpointer self);

    // Shared so a handler that destroys this host or its view while it runs keeps itself alive. A message on a
    // channel it does not serve is answered with the error "Unknown channel".
    std::shared_ptr<const UserContentController> m_channels;
    WebView* m_webView = nullptr;
    // Last, so it is the first to go: no message reaches a host half torn down.
    SignalConnection m_messages;
};
