#pragma once

#include "base/Error.h"

#include <filesystem>
#include <string>

// The desktop's way to start the widgets at login: an XDG autostart entry in the user's configuration.
// Off until the user turns it on; turning it off removes the entry.
namespace AutostartEntry {

inline constexpr const char* fileName = "pelmir-widgets.desktop";
// Started at login, the host shows the widgets on the desktop without bringing up its gallery.
inline constexpr const char* loginOption = "--at-login";

// "$XDG_CONFIG_HOME/autostart/pelmir-widgets.desktop".
std::filesystem::path location();
// The entry's text for the program at this path; a path that a desktop entry cannot carry is an error.
Result<std::string> text(const std::filesystem::path& program);

bool isOn();
Status turnOn(const std::filesystem::path& program);
Status turnOff();

} // namespace AutostartEntry
