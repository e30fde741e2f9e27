#pragma once

#include <optional>
#include <string>
#include <string_view>

// The desktop's type database.
namespace Types {
// MIME type of the type a file name's extension denotes; "application/octet-stream" when none is known.
std::string mimeTypeForFileName(std::string_view name);
// The extension's MIME type, or nothing.
std::optional<std::string> mimeTypeForExtension(std::string_view extension);
bool mimeTypeConformsTo(std::string_view mimeType, std::string_view supertype);
}
