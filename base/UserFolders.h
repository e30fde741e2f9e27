#pragma once

#include <filesystem>

namespace UserFolders {
// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config. Read each time (GLib
// caches it), so every program and test sees the current environment.
std::filesystem::path config();
}
