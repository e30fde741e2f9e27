// Any bytes as a widget snapshot: what is accepted is small, of version 1, and reads back the same.
#include "FuzzCheck.h"
#include "shared/WidgetSnapshot.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using json = nlohmann::json;

// An absent text is written as an explicit null, not left out, so the round trip also needs the
// decoder to read null as absent.
json optional(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// The snapshot written back in the form the page sends.
std::string encode(const WidgetSnapshot& snapshot)
{
    const auto& a = snapshot.appearance;
    json cards = json::object();
    for (auto& [kind, card] : snapshot.cards) {
        json actions = json::array();
        for (auto& action : card.actions)
            actions.push_back({{"label", action.label}, {"path", action.path}, {"icon", action.icon}});
        cards[kind] = {{"title", card.title}, {"value", card.value}, {"label", card.label}, {"detail", card.detail},
            {"secondaryValue", optional(card.secondaryValue)}, {"secondaryLabel", optional(card.secondaryLabel)},
            {"warning", card.warning ? json(*card.warning) : json(nullptr)}, {"updated", card.updated},
            {"validUntil", card.validUntil}, {"path", card.path}, {"actions", std::move(actions)}};
    }
    json root = {{"version", snapshot.version}, {"language", snapshot.language},
        {"appearance",
            {{"accent", optional(a.accent)}, {"surface", optional(a.surface)}, {"text", optional(a.text)},
                {"muted", optional(a.muted)}, {"warning", optional(a.warning)}, {"info", optional(a.info)},
                {"soft", optional(a.soft)}}},
        {"validUntil", snapshot.validUntil}, {"refresh", snapshot.refresh}, {"open", snapshot.open},
        {"cards", std::move(cards)}};
    // Strings that are not valid UTF-8 make dump() throw, so this also relies on decoded snapshots
    // holding none.
    return root.dump();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Holds the parser to exactly "#" and six hex digits, in either case. For "#3366cc" the value is
// 0x3366cc, so red must be 0x33 / 255.0 = 51 / 255.0 = 0.2.
void checkColour(const std::optional<std::string>& text)
{
    if (!text)
        return;
    // The loop reads characters only while form holds, so a text shorter than seven is never
    // indexed past its end.
    bool form = text->size() == 7 && (*text)[0] == '#';
    for (std::size_t i = 1; form && i < 7; ++i)
        form = isHex((*text)[i]);
    auto colour = Color::parse(*text);
    FUZZ_CHECK(colour.has_value() == form);
    if (!colour)
        return;
    // The form was checked above, so stoul gets six hex digits and cannot throw.
    auto value = std::stoul(text->substr(1), nullptr, 16);
    FUZZ_CHECK(colour->red == ((value >> 16) & 0xff) / 255.0);
    FUZZ_CHECK(colour->green == ((value >> 8) & 0xff) / 255.0);
    FUZZ_CHECK(colour->blue == (value & 0xff) / 255.0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto snapshot = WidgetSnapshot::decode(Fuzz::text(data, size));
    // Both overloads must agree on refusals too: two empty optionals compare equal.
    FUZZ_CHECK(snapshot == WidgetSnapshot::decode(std::span(data, size)));
    if (!snapshot)
        return 0;

    FUZZ_CHECK(size <= WidgetSnapshot::maxSize);
    FUZZ_CHECK(snapshot->version == 1);
    auto document = json::parse(Fuzz::text(data, size), nullptr, false);
    FUZZ_CHECK(document.is_object());
    auto version = document.find("version");
    // The integer test matters because 1.0 == 1 holds in a JSON comparison; a version written as
    // 1.0 must have been refused.
    FUZZ_CHECK(version != document.end() && version->is_number_integer() && *version == 1);
    FUZZ_CHECK(document.contains("open") && document.contains("appearance") && document.contains("cards"));
    // JSON has no infinity or NaN, and dump() would write either as null, losing the time on the
    // way back.
    FUZZ_CHECK(std::isfinite(snapshot->validUntil));
    for (auto& [kind, card] : snapshot->cards)
        FUZZ_CHECK(std::isfinite(card.validUntil));

    const auto& a = snapshot->appearance;
    for (auto* colour : {&a.accent, &a.surface, &a.text, &a.muted, &a.warning, &a.info, &a.soft})
        checkColour(*colour);

    // Stable: written back and read again, it is the same snapshot (when it still fits).
    auto again = encode(*snapshot);
    // The rewritten form spells out absent fields as null, so it can outgrow an input that was
    // within the limit.
    if (again.size() <= WidgetSnapshot::maxSize)
        FUZZ_CHECK(WidgetSnapshot::decode(std::string_view(again)) == snapshot);
    return 0;
}
