#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace UnicodeText {
// The pieces of the text between runs of Unicode white space (every white-space character, not only ASCII
// ones); nothing when the text is not valid UTF-8. NUL bytes are valid UTF-8 and stay inside the pieces.
std::optional<std::vector<std::string_view>> words(std::string_view text);
}
