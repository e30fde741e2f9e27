#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Typed reading of one field of a JSON object: the channels' bodies, the widget snapshot, the widgets' places. Every
// reader tells a missing field from one of another type; a caller that treats both alike says so with value_or.
namespace Json {

// A null counts as missing: a page writes null where it means "no value". A value that is not an object has no
// fields, so every field of it is missing.
enum class Fault { missing, wrongType };

template <typename T>
using Field = std::expected<T, Fault>;

// The largest whole number a page can send exactly: its numbers are doubles, which hold every integer up to
// 2^53 - 1 and only some above it. A larger one may already be another number than the page meant.
inline constexpr std::int64_t largestWholeNumber = 9'007'199'254'740'991;

// How a whole number may be written. A page's numbers are doubles, so 2 may arrive as 2.0; a stored format
// whose writer always wrote integers refuses 2.0 as it always has.
enum class Written { eitherWay, asInteger };

Field<std::string> string(const nlohmann::json& object, std::string_view key);
Field<bool> boolean(const nlohmann::json& object, std::string_view key);
Field<double> number(const nlohmann::json& object, std::string_view key);
// A whole number within ±largestWholeNumber; a fraction or a larger number is of the wrong type.
Field<std::int64_t> wholeNumber(const nlohmann::json& object, std::string_view key, Written = Written::eitherWay);
// A nested object or array, to be read in turn; it lives as long as the value it was read from.
Field<const nlohmann::json*> object(const nlohmann::json& object, std::string_view key);
Field<const nlohmann::json*> array(const nlohmann::json& object, std::string_view key);

// A field that may be left out: missing (or null) reads as no value; a value of another type is still a fault.
template <typename T>
Field<std::optional<T>> optional(Field<T> field)
{
    if (field)
        return std::optional<T>(std::move(*field));
    if (field.error() == Fault::missing)
        return std::optional<T>();
    return std::unexpected(field.error());
}

// Whether the value is an object whose every field is a string (null included is not).
bool onlyStrings(const nlohmann::json& value);

}
