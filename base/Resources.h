#pragma once

#include <filesystem>

namespace Resources {
// The folder of the program's resources: the installed share/pelmir beside the
// program's prefix when it exists, else the build tree's resources.
std::filesystem::path directory();
std::filesystem::path path(const std::filesystem::path& name);
}
