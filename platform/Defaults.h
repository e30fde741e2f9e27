#pragma once

#include <optional>
#include <string>
#include <string_view>

// The user defaults: small settings kept across runs, keyed by dotted names.
namespace Defaults {
std::optional<std::string> string(std::string_view key);
void setString(std::string_view key, std::string_view value);
void remove(std::string_view key);
}
