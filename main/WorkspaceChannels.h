#pragma once

#include <array>

// The script channels the app serves each window's page, named once: the window registers one bridge under each
// name, and the app hands the list to the platform layer before it makes its first view, so the engine offers
// pages these channels and no other.
namespace WorkspaceChannels {

inline constexpr const char* widgets = "pelmirWidgets";
inline constexpr const char* incomingShares = "pelmirIncomingShares";
inline constexpr const char* savedFiles = "pelmirSavedFiles";
inline constexpr const char* mediaAccess = "pelmirMediaAccess";
inline constexpr const char* transferActivity = "pelmirTransferActivity";

inline constexpr std::array<const char*, 5> all = {widgets, incomingShares, savedFiles, mediaAccess, transferActivity};

} // namespace WorkspaceChannels
