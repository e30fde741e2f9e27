#pragma once

#include "base/Url.h"

#include <string_view>

// The desktop's handlers for addresses and files.
namespace Workspace {
// Opens the address with the desktop's default handler, without waiting; false when none could be started.
bool openURL(const Url&);
// Opens the desktop's privacy settings at the microphone ("Privacy_Microphone") or the camera
// ("Privacy_Camera"); false when the desktop has no such settings or they could not be started.
bool openPrivacySettings(std::string_view anchor);
// Starts the desktop widgets, or brings their gallery forward when they run; false when they could not be started.
bool openDesktopWidgets();
}
