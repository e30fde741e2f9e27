#include "base/UnicodeText.h"

#include <glib.h>

#include <algorithm>

namespace UnicodeText {

std::optional<std::vector<std::string_view>> words(std::string_view text)
{
    // GLib's validation refuses NUL bytes, which are valid UTF-8: validate the pieces between them.
    for (std::size_t start = 0; start <= text.size();) {
        auto end = std::min(text.find('\0', start), text.size());
        if (!g_utf8_validate_len(text.data() + start, end - start, nullptr))
            return std::nullopt;
        start = end + 1;
    }
    std::vector<std::string_view> words;
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    const char* start = nullptr;
    while (cursor < end) {
        gunichar c = g_utf8_get_char(cursor);
        const char* next = g_utf8_next_char(cursor);
        // GLib's test leaves out two of Unicode's white-space characters: line tabulation and next line.
        if (g_unichar_isspace(c) || c == 0x0B || c == 0x85) {
            if (start)
                words.emplace_back(start, cursor - start);
            start = nullptr;
        } else if (!start) {
            start = cursor;
        }
        cursor = next;
    }
    if (start)
        words.emplace_back(start, end - start);
    return words;
}

} // namespace UnicodeText
