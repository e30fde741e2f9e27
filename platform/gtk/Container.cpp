#include "platform/Container.h"

#include "Config.h"

#include <cstdlib>
#include <system_error>

namespace Container {

std::optional<std::filesystem::path> directory()
{
    // Read the XDG variable each time (GLib caches it), so every program and test sees the current one.
    std::filesystem::path data;
    if (auto* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        data = xdg;
    else if (auto* home = std::getenv("HOME"); home && *home == '/')
        data = std::filesystem::path(home) / ".local" / "share";
    else
        return std::nullopt;
    auto folder = data / Config::applicationGroup;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

} // namespace Container
