#pragma once

#include <array>
#include <optional>
#include <string_view>

// The four widgets; the text value is the widget's kind identifier and the key of its card in the snapshot.
enum class CardKind { today, meetings, inbox, quick };

inline constexpr std::array<CardKind, 4> allCardKinds = {CardKind::today, CardKind::meetings, CardKind::inbox, CardKind::quick};

std::string_view textValue(CardKind);
// A text that names no kind makes none.
std::optional<CardKind> cardKind(std::string_view text);
