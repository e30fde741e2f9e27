#pragma once

#include <filesystem>

// The user's base folders, by the XDG base-directory rules: the variable when it holds an absolute path, else
// the folder under $HOME (when that is absolute); empty when neither is. Read each time (GLib caches them), so
// every program and test sees the current environment.
namespace UserFolders {
std::filesystem::path config(); // $XDG_CONFIG_HOME, ~/.config
std::filesystem::path data();   // $XDG_DATA_HOME, ~/.local/share
std::filesystem::path cache();  // $XDG_CACHE_HOME, ~/.cache
}
