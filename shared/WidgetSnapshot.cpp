/*
 * Decodes a JSON snapshot into typed values, all or nothing: one bad field in the appearance, a
 * card or an action refuses the whole. Size, syntax and version are checked before the other
 * fields; the nested decoders then report failure as an empty optional, which each caller passes
 * up. Color::parse is not part of this path, so a malformed colour string does not refuse a
 * snapshot.
 */
#include "shared/WidgetSnapshot.h"

#include "base/Json.h"

namespace {

using json = nlohmann::json;

// A required field: missing, null or of another type refuses the snapshot.
bool readString(const json& object, const char* key, std::string& out)
{
    // On failure out keeps its old value; the callers then drop the half-filled object.
    auto value = Json::string(object, key);
    if (value)
        out = std::move(*value);
    return value.has_value();
}

bool readNumber(const json& object, const char* key, double& out)
{
    auto value = Json::number(object, key);
    if (value)
        out = *value;
    return value.has_value();
}

// An optional field: missing or null is fine, another type is not.
template <typename T>
bool readOptional(Json::Field<T> field, std::optional<T>& out)
{
    // There are two layers: the outer one is empty for a value of the wrong type, the inner one
    // for a field that is missing or null, which still succeeds and leaves out empty.
    auto value = Json::optional(std::move(field));
    if (value)
        out = std::move(*value);
    return value.has_value();
}

std::optional<Action> decodeAction(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    Action action;
    if (!readString(object, "label", action.label) || !readString(object, "path", action.path)
        || !readString(object, "icon", action.icon))
        return std::nullopt;
    // The path is kept as given; whether it names a page a widget may open is not decided here.
    return action;
}

std::optional<Card> decodeCard(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    Card card;
    if (!readString(object, "title", card.title) || !readString(object, "value", card.value)
        || !readString(object, "label", card.label) || !readString(object, "detail", card.detail)
        || !readOptional(Json::string(object, "secondaryValue"), card.secondaryValue)
        || !readOptional(Json::string(object, "secondaryLabel"), card.secondaryLabel)
        || !readOptional(Json::boolean(object, "warning"), card.warning) || !readString(object, "updated", card.updated)
        || !readNumber(object, "validUntil", card.validUntil) || !readString(object, "path", card.path))
        return std::nullopt;
    auto actions = Json::array(object, "actions");
    if (!actions)
        return std::nullopt;
    // An empty list gives a card without actions, while one bad entry refuses the card and with it
    // the snapshot.
    for (auto& item : **actions) {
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
    if (!readOptional(Json::string(object, "accent"), appearance.accent)
        || !readOptional(Json::string(object, "surface"), appearance.surface)
        || !readOptional(Json::string(object, "text"), appearance.text)
        || !readOptional(Json::string(object, "muted"), appearance.muted)
        || !readOptional(Json::string(object, "warning"), appearance.warning)
        || !readOptional(Json::string(object, "info"), appearance.info)
        || !readOptional(Json::string(object, "soft"), appearance.soft))
        return std::nullopt;
    return appearance;
}

} // namespace

std::optional<Color> Color::parse(std::string_view text)
{
    // Exactly # and six digits are taken, so the short form #fff is refused. The length is tested
    // first, which keeps text[0] from being read on empty text.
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
        // Each digit moves the earlier ones up four bits. After six digits #ff8000 has become
        // 0xff8000, which splits below into 255, 128 and 0, giving 1.0, about 0.502 and 0.0.
        value = value << 4 | digit;
    }
    return Color {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

std::optional<WidgetSnapshot> WidgetSnapshot::decode(std::string_view data)
{
    // Tested before parsing, so that an oversized snapshot never costs the memory of its parsed
    // tree.
    if (data.size() > maxSize)
        return std::nullopt;
    // The last argument turns exceptions off: broken text comes back as a discarded value, tested
    // next.
    auto root = json::parse(data, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    WidgetSnapshot snapshot;
    // A fractional or out-of-range version is a type mismatch, not a version; the page writes it as an integer.
    if (Json::wholeNumber(root, "version", Json::Written::asInteger) != 1)
        return std::nullopt;
    snapshot.version = 1;
    if (!readString(root, "language", snapshot.language) || !readNumber(root, "validUntil", snapshot.validUntil)
        || !readString(root, "refresh", snapshot.refresh) || !readString(root, "open", snapshot.open))
        return std::nullopt;
    auto appearance = Json::object(root, "appearance");
    if (!appearance)
        return std::nullopt;
    // An empty object passes, since each colour in it is optional.
    auto decodedAppearance = decodeAppearance(**appearance);
    if (!decodedAppearance)
        return std::nullopt;
    snapshot.appearance = std::move(*decodedAppearance);
    auto cards = Json::object(root, "cards");
    if (!cards)
        return std::nullopt;
    // Card names are not checked: an unknown one is kept, and its card must decode like the
    // others.
    for (auto& [key, value] : (*cards)->items()) {
        auto card = decodeCard(value);
        if (!card)
            return std::nullopt;
        snapshot.cards.emplace(key, std::move(*card));
    }
    return snapshot;
}

std::optional<WidgetSnapshot> WidgetSnapshot::decode(std::span<const unsigned char> data)
{
    // The bytes are viewed as characters in place, without a copy, so both overloads apply the
    // same checks.
    return decode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}
