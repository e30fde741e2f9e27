#pragma once

#include <string>
#include <vector>

// The page's script channels inside the web process: window.webkit.messageHandlers.<name>.postMessage
// in every frame, each call sent to the UI process with the identity of the frame that owns it.
namespace PageChannels {
void start(std::vector<std::string> channelNames);
}
