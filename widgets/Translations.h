#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The widgets' built-in texts in the language the host hands in: gettext's own lookup needs a locale the
// system has generated, so the compiled catalogue is read here instead.
namespace Translations {

using Catalog = std::map<std::string, std::string, std::less<>>;

// "fa" gives Persian; every other language, the English key itself.
std::string lookup(std::string_view language, std::string_view key);

// The catalogue of a compiled message file (GNU .mo, either byte order); nothing when it is malformed.
std::optional<Catalog> parse(std::string_view bytes);
// Where the Persian catalogue is built and installed.
std::filesystem::path persianCatalogPath();

} // namespace Translations
