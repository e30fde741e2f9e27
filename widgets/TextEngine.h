#pragma once

#include "widgets/Palette.h"
#include "widgets/ViewNode.h"

#include <cairo.h>

#include <memory>
#include <optional>

// How a text node came out at a given width: the size it was drawn at and the space it takes.
struct FittedText {
    double scale = 1; // of the font's size; never below the node's minimum scale
    bool truncated = false; // even the minimum scale did not fit, so the end gave way to an ellipsis
    std::optional<double> maxWidth;
    double width = 0;
    double height = 0;
};

// Shapes, fits and draws texts with Pango (HarfBuzz shaping, bidirectional text), in layout points.
class TextEngine {
public:
    TextEngine();
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // The largest size down to the node's minimum scale at which the text keeps to its lines within the
    // width; truncated at the minimum scale when none does. No width means the text's natural size.
    FittedText fit(const ViewNode& text, std::optional<double> maxWidth, LayoutDirection) const;
    // Draws the text as fitted with the top-left of its box at (x, y).
    void draw(cairo_t*, const ViewNode& text, const FittedText&, double x, double y, LayoutDirection, Rgba color) const;

    // The text styles in points, chosen to read well at the widget sizes on a Linux desktop.
    static double pointSize(const Font&);
    static constexpr const char* fontFamilies = "Noto Sans, Noto Sans Arabic, DejaVu Sans";

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
