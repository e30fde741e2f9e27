#include "shared/WidgetSnapshot.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// Each reader gives nothing for a missing key, a null or a value of another type.
const json* member(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

bool readString(const json& object, const char* key, std::string& out)
{
    auto value = member(object, key);
    if (!value || !value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

bool readNumber(const json& object, const char* key, double& out)
{
    auto value = member(object, key);
    if (!value || !value->is_number())
        return false;
    out = value->get<double>();
    return true;
}

// Optional keys: absent or null is fine, another type is not.
bool readOptionalString(const json& object, const char* key, std::optional<std::string>& out)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return true;
    if (!found->is_string())
        return false;
    out = found->get<std::string>();
    return true;
}

bool readOptionalBool(const json& object, const char* key, std::optional<bool>& out)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return true;
    if (!found->is_boolean())
        return false;
    out = found->get<bool>();
    return true;
}

std::optional<Action> decodeAction(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    Action action;
    if (!readString(object, "label", action.label) || !readString(object, "path", action.path)
        || !readString(object, "icon", action.icon))
        return std::nullopt;
    return action;
}

std::optional<Card> decodeCard(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    Card card;
    if (!readString(object, "title", card.title) || !readString(object, "value", card.value)
        || !readString(object, "label", card.label) || !readString(object, "detail", card.detail)
        || !readOptionalString(object, "secondaryValue", card.secondaryValue)
        || !readOptionalString(object, "secondaryLabel", card.secondaryLabel)
        || !readOptionalBool(object, "warning", card.warning) || !readString(object, "updated", card.updated)
        || !readNumber(object, "validUntil", card.validUntil) || !readString(object, "path", card.path))
        return std::nullopt;
    auto actions = member(object, "actions");
    if (!actions || !actions->is_array())
        return std::nullopt;
    for (auto& item : *actions) {
        auto action = decodeAction(item);
        if (!action)
            return std::nullopt;
        card.actions.push_back(std::move(*action));
    }
    return card;
}

std::optional<Appearance> decodeAppearance(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    Appearance appearance;
    if (!readOptionalString(object, "accent", appearance.accent)
        || !readOptionalString(object, "surface", appearance.surface)
        || !readOptionalString(object, "text", appearance.text)
        || !readOptionalString(object, "muted", appearance.muted)
        || !readOptionalString(object, "warning", appearance.warning)
        || !readOptionalString(object, "info", appearance.info)
        || !readOptionalString(object, "soft", appearance.soft))
        return std::nullopt;
    return appearance;
}

} // namespace

std::optional<Color> Color::parse(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    unsigned value = 0;
    for (char c : text.substr(1)) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return Color {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

std::optional<WidgetSnapshot> WidgetSnapshot::decode(std::string_view data)
{
    if (data.size() > maxSize)
        return std::nullopt;
    auto root = json::parse(data, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    WidgetSnapshot snapshot;
    // A fractional or out-of-range version is a type mismatch, not a version.
    auto version = member(root, "version");
    if (!version || !version->is_number_integer())
        return std::nullopt;
    if (version->is_number_unsigned() ? version->get<std::uint64_t>() != 1 : version->get<std::int64_t>() != 1)
        return std::nullopt;
    snapshot.version = 1;
    if (!readString(root, "language", snapshot.language) || !readNumber(root, "validUntil", snapshot.validUntil)
        || !readString(root, "refresh", snapshot.refresh) || !readString(root, "open", snapshot.open))
        return std::nullopt;
    auto appearance = member(root, "appearance");
    if (!appearance)
        return std::nullopt;
    auto decodedAppearance = decodeAppearance(*appearance);
    if (!decodedAppearance)
        return std::nullopt;
    snapshot.appearance = std::move(*decodedAppearance);
    auto cards = member(root, "cards");
    if (!cards || !cards->is_object())
        return std::nullopt;
    for (auto& [key, value] : cards->items()) {
        auto card = decodeCard(value);
        if (!card)
            return std::nullopt;
        snapshot.cards.emplace(key, std::move(*card));
    }
    return snapshot;
}

std::optional<WidgetSnapshot> WidgetSnapshot::decode(std::span<const unsigned char> data)
{
    return decode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}
