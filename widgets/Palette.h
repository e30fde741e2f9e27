#pragma once

#include "widgets/ViewNode.h"

struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Rgba&) const = default;
};

// The platform's colours for one appearance: the primary and secondary label colours, the accent, and
// the material the host lays under a widget's own background.
struct Palette {
    Rgba primary;
    Rgba secondary;
    Rgba accent;
    Rgba material;

    static Palette light();
    static Palette dark();
    Rgba resolve(const ViewColor&) const;
};
