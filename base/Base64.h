#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Base64 {
// Standard alphabet, "=" padding, no line breaks.
std::string encode(std::span<const unsigned char> bytes);
std::string encode(std::string_view bytes);
// The length of the text of that many bytes.
constexpr std::size_t encodedSize(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
// Writes the text of the bytes to text, which holds encodedSize(bytes.size()) characters.
void encodeInto(std::span<const unsigned char> bytes, char* text);
// Nothing when the text is not strict standard Base64.
std::optional<std::vector<unsigned char>> decode(std::string_view text);
}
