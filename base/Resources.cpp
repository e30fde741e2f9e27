/*
 * Finds the resource folder afresh on each call, trying the running program's prefix, then the
 * build tree, then the configured install folder, which is returned unchecked.
 */
#include "base/Resources.h"

#include "Config.h"

#include <system_error>

namespace Resources {

std::filesystem::path directory()
{
    std::error_code error;
    // A program at /opt/bin/app looks in /opt/share/pelmir.
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto installed = program.parent_path().parent_path() / "share" / "pelmir";
        if (std::filesystem::is_directory(installed, error))
            return installed;
    }
    if (std::filesystem::is_directory(Config::buildResourcesDirectory, error))
        return Config::buildResourcesDirectory;
    return Config::installResourcesDirectory;
}

std::filesystem::path path(const std::filesystem::path& name) { return directory() / name; }

} // namespace Resources
