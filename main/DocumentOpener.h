#pragma once

#include "platform/DocumentApplications.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which documents go straight to their default application, and how the "Open with…" sheet is titled.
namespace DocumentOpener {

// Common documents, images, audio and video: safe to hand to the application the desktop picks for them.
// Anything else (archives, installers, scripts) is opened only with an application the user chooses.
inline constexpr std::array<std::string_view, 24> directlyOpenableExtensions = {"pdf", "txt", "csv", "docx", "xlsx",
    "pptx", "odt", "ods", "odp", "rtf", "jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "mp3", "wav", "ogg",
    "m4a", "mp4", "mov", "webm"};

bool isDirectlyOpenable(const std::filesystem::path& file);
// True when the file goes to `application` without asking: it is a whole desktop application and the file
// is one of the common kinds above.
bool opensDirectly(const std::filesystem::path& file, const std::optional<FileApplication>& application);
// The chooser's title in the first preferred language ("en" when there is none).
std::string chooserTitle(const std::vector<std::string>& preferredLanguages);

} // namespace DocumentOpener
