#include "base/UserFolders.h"

#include <cstdlib>

namespace UserFolders {

std::filesystem::path config()
{
    if (auto* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (auto* home = std::getenv("HOME"))
        return std::filesystem::path(home) / ".config";
    return {};
}

} // namespace UserFolders
