#include "base/Uuid.h"

// GLib parses here, held by the same ownership tools as the platform layer's GLib code.
#include "platform/gtk/glib/GObjectPtr.h"


namespace Uuid {

bool isValid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !g_ascii_isxdigit(text[i]))
            return false;
    }
    return true;
}

std::optional<std::string> parse(std::string_view text)
{
    if (!isValid(text))
        return std::nullopt;
    std::string upper(text);
    for (auto& c : upper)
        c = g_ascii_toupper(c);
    return upper;
}

std::string random()
{
    GText text(g_uuid_string_random());
    return *parse(text.get());
}

} // namespace Uuid
