#include "platform/Workspace.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace Workspace {
namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto [folderEnd, pathPosition] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}

bool isProgram(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

// The widget host is found the way the app finds its other parts: the build tree's own when the app runs
// from the build tree, else the one installed beside the app, else the configured installation.
std::filesystem::path widgetHost()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return PELMIR_INSTALLED_WIDGET_HOST;
    if (isInside(program, std::filesystem::weakly_canonical(PELMIR_BUILD_DIR, error)) && !error)
        return PELMIR_BUILD_WIDGET_HOST;
    if (auto beside = program.parent_path() / "pelmir-widgets"; isProgram(beside))
        return beside;
    return PELMIR_INSTALLED_WIDGET_HOST;
}

} // namespace

bool openDesktopWidgets()
{
    // A second start of the host hands its activation to the running one, which brings its gallery forward.
    auto host = widgetHost().string();
    char* arguments[] = {host.data(), nullptr};
    return g_spawn_async(nullptr, arguments, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, nullptr);
}

} // namespace Workspace
