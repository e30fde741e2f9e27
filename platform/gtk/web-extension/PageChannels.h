#pragma once

#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <vector>

// The page's script channels inside the web process: window.webkit.messageHandlers.<name>.postMessage
// in every frame, each call sent to the UI process with the identity of the frame that owns it.
namespace PageChannels {
void start(std::vector<std::string> channelNames);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);
}
