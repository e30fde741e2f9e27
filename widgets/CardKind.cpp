/*
 * Turns a kind into its text and back; the way back compares against the forward mapping, so the
 * two directions cannot drift apart.
 */
#include "widgets/CardKind.h"

std::string_view textValue(CardKind kind)
{
    switch (kind) {
    case CardKind::today:
        return "today";
    case CardKind::meetings:
        return "meetings";
    case CardKind::inbox:
        return "inbox";
    case CardKind::quick:
        return "quick";
    }
    return "today";
}

std::optional<CardKind> cardKind(std::string_view text)
{
    for (auto kind : allCardKinds) {
        if (textValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}
