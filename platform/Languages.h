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

} // namespace Languages
