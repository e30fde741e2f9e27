#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Uuid {
// Accepts the 8-4-4-4-12 hexadecimal form in either letter case; gives it back in upper case.
std::optional<std::string> parse(std::string_view text);
bool isValid(std::string_view text);
// A new random identifier in upper case.
std::string random();
}
