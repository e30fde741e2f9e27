#pragma once

#include <filesystem>
#include <optional>

// The application-group container shared by the app, the widgets and the share sheet.
namespace Container {
// The container folder, created when missing; nothing when it cannot be located or made.
std::optional<std::filesystem::path> directory();
}
