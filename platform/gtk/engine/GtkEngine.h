#pragma once

#include <webkit/webkit.h>

#include <string>
#include <vector>

// The engine objects every window shares: one web context and one network session.
namespace GtkEngine {
// The program's script channels, handed to the web processes when the context is made: declare them before
// that. A later declaration changes nothing.
void declareChannels(const std::vector<std::string>& names);
const std::vector<std::string>& channels();

WebKitWebContext* context();
WebKitNetworkSession* networkSession();

// Whether the machine has a GPU (a DRM render node). Without one, GL is a software rasteriser, and what is
// drawn through it (the windows, the pages' composited layers) costs memory for no speed.
bool machineHasGpu();
}
