#pragma once

#include <string>
#include <string_view>
#include <vector>

// The user's preferred languages, most preferred first.
namespace Languages {

// Language tags in the desktop's order of preference: "fa_IR.UTF-8" becomes "fa-IR"; the untranslated
// "C" and "POSIX" locales are left out, and each tag appears once. Empty when nothing is set.
std::vector<std::string> preferred();

// The tag form of one locale name ("sr_RS.UTF-8@latin" gives "sr-RS"); empty for "C" and "POSIX".
std::string tagForLocale(std::string_view locale);

// The dictionary names to ask a spell checker for, from preferred tags: "fa-IR" asks for "fa_IR". A bare language
// that a regional form before it already covers is left out ("en-US", "en" asks for "en_US" only), so one
// language is not checked against two dictionaries that disagree.
std::vector<std::string> dictionaryNames(const std::vector<std::string>& tags);

} // namespace Languages
