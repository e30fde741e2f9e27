#pragma once

#include "base/Error.h"
#include "platform/WidgetCenter.h"
#include "shared/WidgetSnapshot.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "WidgetSnapshot.json" in the shared container: written by the app, read by the widgets.
namespace WidgetSnapshotFile {

inline constexpr std::array<const char*, 4> kinds = {"today", "meetings", "inbox", "quick"};
inline constexpr const char* fileName = "WidgetSnapshot.json";

inline constexpr const char* fileErrorDomain = "PelmirFile";
inline constexpr int fileWriteNoPermission = 513;
inline constexpr int fileWriteInapplicableStringEncoding = 517;

std::optional<std::filesystem::path> url();
std::optional<WidgetSnapshot> read();
// Stores the snapshot text as sent, removes the file for the empty text, and asks the widgets to reload
// only when something changed.
Status write(std::string_view json, WidgetCenter& center);
std::vector<std::string> pinnedKinds(const Result<std::vector<WidgetInfo>>& result);

} // namespace WidgetSnapshotFile
