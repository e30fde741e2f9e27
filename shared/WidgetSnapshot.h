/*
 * Plain value types for the snapshot that WidgetSnapshotFile stores and reads back. decode yields
 * a snapshot or nothing: write uses it to refuse text before storing it, and read uses it as the
 * last step after loading the file. Comparison is by value throughout, down through the cards and
 * their actions.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Color {
    double red = 0, green = 0, blue = 0; // sRGB, 0…1, fully opaque

    // "#RRGGBB" in either letter case; any other text is no colour.
    static std::optional<Color> parse(std::string_view text);
    bool operator==(const Color&) const = default;
};

struct Appearance {
    // An absent colour and an empty text stay different values and compare unequal.
    std::optional<std::string> accent, surface, text, muted, warning, info, soft;
    bool operator==(const Appearance&) const = default;
};

struct Action {
    std::string label;
    std::string path;
    std::string icon;
    bool operator==(const Action&) const = default;
};

struct Card {
    std::string title;
    std::string value;
    std::string label;
    std::string detail;
    std::optional<std::string> secondaryValue;
    std::optional<std::string> secondaryLabel;
    std::optional<bool> warning;
    std::string updated;
    double validUntil = 0;
    std::string path;
    std::vector<Action> actions;
    bool operator==(const Card&) const = default;
};

// What the page publishes for the widgets; colours are checked only where they are used.
struct WidgetSnapshot {
    // In bytes; WidgetSnapshotFile passes it as the limit whenever it reads the stored file.
    static constexpr std::size_t maxSize = 8192;

    std::int64_t version = 1;
    std::string language;
    Appearance appearance;
    double validUntil = 0;
    std::string refresh;
    std::string open;
    // Ordered by key, so the order in which cards were added does not affect comparison.
    std::map<std::string, Card> cards;

    static std::optional<WidgetSnapshot> decode(std::span<const unsigned char> data);
    static std::optional<WidgetSnapshot> decode(std::string_view data);
    bool operator==(const WidgetSnapshot&) const = default;
};
