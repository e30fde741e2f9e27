#pragma once

#include "widgets/CardProvider.h"
#include "widgets/ViewNode.h"

#include <functional>
#include <string>
#include <vector>

// How the host draws one entry: the widget's size and the user's language come from the host.
using CardContent = std::function<ViewNode(const CardEntry&, WidgetFamily, const std::string& systemLanguage)>;

// A widget the host offers: fixed content, no options for the user to set.
struct StaticConfiguration {
    std::string kind; // the kind identifier
    CardProvider provider;
    CardContent content;
    std::string displayName; // localisation keys
    std::string description;
    std::vector<WidgetFamily> supportedFamilies;
};

// The declaration of the widget of one kind.
struct PelmirCard {
    CardKind kind;

    StaticConfiguration configuration() const;

    static std::string_view displayName(CardKind);
    static std::string_view description(CardKind);
};
