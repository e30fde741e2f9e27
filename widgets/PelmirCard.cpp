/*
 * Turns a card kind into the declaration the host works with: its identifier, provider, texts,
 * sizes and a closure that builds a CardView for an entry and returns its view tree.
 */
#include "widgets/PelmirCard.h"

#include "widgets/CardView.h"

std::string_view PelmirCard::displayName(CardKind kind)
{
    switch (kind) {
    case CardKind::today:
        return "Today & Overdue";
    case CardKind::meetings:
        return "Next Meetings";
    case CardKind::inbox:
        return "Inbox";
    case CardKind::quick:
        return "Quick Actions";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind has no name.
    return "";
}

std::string_view PelmirCard::description(CardKind kind)
{
    switch (kind) {
    case CardKind::today:
        return "See tasks due today and overdue.";
    case CardKind::meetings:
        return "See when your next meeting starts.";
    case CardKind::inbox:
        return "Check your unread notifications.";
    case CardKind::quick:
        return "Start a task or open a Pelmir app.";
    }
    return "";
}

StaticConfiguration PelmirCard::configuration() const
{
    // The closure captures this copy and not the object, so the configuration can outlive the
    // PelmirCard it came from.
    auto kind = this->kind;
    return StaticConfiguration {
        std::string(textValue(kind)),
        CardProvider {kind},
        [kind](const CardEntry& entry, WidgetFamily family, const std::string& systemLanguage) {
            return CardView {kind, entry, family, systemLanguage}.body();
        },
        std::string(displayName(kind)),
        std::string(description(kind)),
        {WidgetFamily::systemSmall, WidgetFamily::systemMedium},
    };
}
