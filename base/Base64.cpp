#include "base/Base64.h"

#include <glib.h>

#include <memory>

namespace Base64 {

std::string encode(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return {};
    std::unique_ptr<char, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()), g_free);
    return text.get();
}

std::string encode(std::string_view bytes)
{
    return encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<unsigned char>> decode(std::string_view text)
{
    // GLib's decoder skips junk silently; only strict text is accepted here.
    if (text.size() % 4)
        return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            if (i + 2 < text.size())
                return std::nullopt;
            ++padding;
        } else if (padding || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
            return std::nullopt;
        }
    }
    if (text.empty())
        return std::vector<unsigned char>{};
    std::string owned(text);
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(owned.c_str(), &length), g_free);
    return std::vector<unsigned char>(bytes.get(), bytes.get() + length);
}

} // namespace Base64
