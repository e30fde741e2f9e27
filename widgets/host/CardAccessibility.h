#pragma once

#include "widgets/ViewNode.h"

#include <string>

// What a screen reader says for a widget: its heading as the name, and its main figure with what it counts
// (or its actions, or its message when it has no figure) as the description.
struct CardAccessibility {
    std::string name;
    std::string description;

    static CardAccessibility of(const ViewNode& widget);
};
