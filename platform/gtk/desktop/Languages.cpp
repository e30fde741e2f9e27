/*
 * Turns the user's locales into language tags, in order of preference and without repeats, and
 * such tags into underscore names for dictionaries.
 */
#include "platform/Languages.h"

#include <glib.h>

#include <algorithm>

namespace Languages {

std::string tagForLocale(std::string_view locale)
{
    // Cuts codeset and modifier: "ca_ES.UTF-8@valencia" gives "ca_ES", then "ca-ES".
    auto base = locale.substr(0, locale.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX")
        return {};
    std::string tag(base);
    std::ranges::replace(tag, '_', '-');
    return tag;
}

std::vector<std::string> preferred()
{
    // GLib lists each locale with and without codeset and territory ("fa_IR.UTF-8", "fa_IR", "fa.UTF-8", "fa"),
    // so the same tag can come twice.
    std::vector<std::string> tags;
    for (auto* const* name = g_get_language_names(); *name; ++name) {
        auto tag = tagForLocale(*name);
        if (!tag.empty() && std::ranges::find(tags, tag) == tags.end())
            tags.push_back(std::move(tag));
    }
    return tags;
}

std::vector<std::string> dictionaryNames(const std::vector<std::string>& tags)
{
    std::vector<std::string> names;
    for (auto tag : tags) {
        std::ranges::replace(tag, '-', '_');
        if (tag.empty() || std::ranges::find(names, tag) != names.end())
            continue;
        // A bare language is dropped only after one of its territories: "fa-IR", "fa" gives just
        // "fa_IR", but "fa", "fa-IR" keeps both.
        bool covered = tag.find('_') == std::string::npos
            && std::ranges::any_of(names, [&](const std::string& name) { return name.starts_with(tag + "_"); });
        if (!covered)
            names.push_back(std::move(tag));
    }
    return names;
}

} // namespace Languages
