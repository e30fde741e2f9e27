#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Base64 {
// Standard alphabet, "=" padding, no line breaks.
std::string encode(std::span<const unsigned char> bytes);
std::string encode(std::string_view bytes);
// Nothing when the text is not strict standard Base64.
std::optional<std::vector<unsigned char>> decode(std::string_view text);
}
