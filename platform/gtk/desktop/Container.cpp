#include "platform/Container.h"

#include "Config.h"
#include "base/FileSystem.h"
#include "base/UserFolders.h"

#include <system_error>

namespace Container {

std::optional<std::filesystem::path> directory()
{
    auto data = UserFolders::data();
    if (data.empty())
        return std::nullopt;
    auto folder = data / Config::applicationGroup;
    // It holds the files users share and their widgets' figures: what it has to make is the user's alone, as
    // the base-directory rules ask for a missing data folder.
    if (!FileSystem::createPrivateDirectories(folder))
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

} // namespace Container
