/*
 * Looks up one field of a JSON object and converts it, or reports why it could not. The readers
 * for a fixed type go through ofKind, which finds the field with member and then tests its kind.
 * wholeNumber calls member directly, since whole does its own check of kind, notation and range.
 * Pointers handed back point into the caller's JSON, while the scalar readers return copies.
 */
#include "base/Json.h"

#include <cmath>

namespace Json {

namespace {

Field<const nlohmann::json*> member(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return std::unexpected(Fault::missing);
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::unexpected(Fault::missing);
    return &*found;
}

// The member, when it is there and of the kind `is` asks for.
Field<const nlohmann::json*> ofKind(
    const nlohmann::json& object, std::string_view key, bool (nlohmann::json::*is)() const noexcept)
{
    auto value = member(object, key);
    // The kind is tested only on a found field, so a missing fault passes through unchanged
    // instead of turning into wrongType.
    if (value && !((**value).*is)())
        return std::unexpected(Fault::wrongType);
    return value;
}

std::optional<std::int64_t> whole(const nlohmann::json& value, Written written)
{
    // is_number_integer is also true for unsigned values, so this test must come first. Read as
    // signed, 2^64 - 1 would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        return number <= std::uint64_t(largestWholeNumber) ? std::optional(std::int64_t(number)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        return number >= -largestWholeNumber && number <= largestWholeNumber ? std::optional(number) : std::nullopt;
    }
    if (value.is_number_float() && written == Written::eitherWay) {
        auto number = value.get<double>();
        // The range is checked before the cast because converting a double that does not fit is
        // undefined. 2.0 gives 2; 2.5 and 9007199254740992.0 are refused.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= double(largestWholeNumber))
            return std::int64_t(number);
    }
    return std::nullopt;
}

}

Field<std::string> string(const nlohmann::json& object, std::string_view key)
{
    auto value = ofKind(object, key, &nlohmann::json::is_string);
    if (!value)
        return std::unexpected(value.error());
    return (*value)->get<std::string>();
}

Field<bool> boolean(const nlohmann::json& object, std::string_view key)
{
    auto value = ofKind(object, key, &nlohmann::json::is_boolean);
    if (!value)
        return std::unexpected(value.error());
    return (*value)->get<bool>();
}

Field<double> number(const nlohmann::json& object, std::string_view key)
{
    // is_number accepts integers too, so a field written 3 reads as 3.0.
    auto value = ofKind(object, key, &nlohmann::json::is_number);
    if (!value)
        return std::unexpected(value.error());
    return (*value)->get<double>();
}

Field<std::int64_t> wholeNumber(const nlohmann::json& object, std::string_view key, Written written)
{
    auto value = member(object, key);
    if (!value)
        return std::unexpected(value.error());
    auto number = whole(**value, written);
    if (!number)
        return std::unexpected(Fault::wrongType);
    return *number;
}

Field<const nlohmann::json*> object(const nlohmann::json& object, std::string_view key)
{
    return ofKind(object, key, &nlohmann::json::is_object);
}

Field<const nlohmann::json*> array(const nlohmann::json& object, std::string_view key)
{
    return ofKind(object, key, &nlohmann::json::is_array);
}

bool onlyStrings(const nlohmann::json& value)
{
    // Without this test an array such as ["a"] would pass, as the loop walks array elements as
    // well. An empty object passes.
    if (!value.is_object())
        return false;
    for (auto& field : value) {
        if (!field.is_string())
            return false;
    }
    return true;
}

}
