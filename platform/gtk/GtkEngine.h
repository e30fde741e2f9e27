#pragma once

#include <webkit/webkit.h>

#include <string>
#include <vector>

// The engine objects every window shares: one web context and one network session.
namespace GtkEngine {
inline const std::vector<std::string> channelNames = {
    "pelmirWidgets", "pelmirIncomingShares", "pelmirSavedFiles", "pelmirMediaAccess", "pelmirTransferActivity"};

WebKitWebContext* context();
WebKitNetworkSession* networkSession();
}
