/*
 * Picks each folder from the current environment; an unusable variable falls through to the next
 * choice, so XDG_CACHE_HOME=tmp with HOME=/h gives /h/.cache.
 */
#include "base/UserFolders.h"

#include <cstdlib>

namespace UserFolders {
namespace {

std::filesystem::path folder(const char* variable, const char* underHome)
{
    if (auto* value = std::getenv(variable); value && *value == '/')
        return value;
    if (auto* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / underHome;
    // Callers must check for this empty path before appending to it, or they get a relative path.
    return {};
}

} // namespace

std::filesystem::path config() { return folder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path data() { return folder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path cache() { return folder("XDG_CACHE_HOME", ".cache"); }

} // namespace UserFolders
