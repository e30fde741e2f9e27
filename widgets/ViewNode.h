#pragma once

#include "base/Url.h"
#include "shared/WidgetSnapshot.h"

#include <optional>
#include <string>
#include <vector>

// A widget's drawing as plain data: what CardView builds and the renderer lays out and draws.

// A colour as the tree names it: either one from the snapshot or one of the platform's, which the
// renderer resolves for light or dark appearance; opacity multiplies either.
struct ViewColor {
    enum class Source { rgb, primary, secondary, accent };
    Source source = Source::primary;
    Color rgb;
    double opacity = 1;

    static ViewColor of(Color color) { return {Source::rgb, color, 1}; }
    static ViewColor primary() { return {Source::primary, {}, 1}; }
    static ViewColor secondary() { return {Source::secondary, {}, 1}; }
    static ViewColor accent() { return {Source::accent, {}, 1}; }
    ViewColor withOpacity(double value) const { return {source, rgb, opacity * value}; }
    bool operator==(const ViewColor&) const = default;
};

// The platform's text styles, and the figure font whose size is given with it.
enum class TextStyle { subheadline, caption, caption2, footnote, figure };
enum class FontWeight { regular, semibold };

struct Font {
    TextStyle style = TextStyle::footnote;
    FontWeight weight = FontWeight::regular;
    double size = 0; // the figure font's size; text styles take theirs from the renderer
    bool rounded = false;
    bool monospacedDigits = false;
    bool operator==(const Font&) const = default;
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;
    bool operator==(const Alignment&) const = default;
};

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    static EdgeInsets all(double value) { return {value, value, value, value}; }
    static EdgeInsets horizontal(double value) { return {0, value, 0, value}; }
    bool operator==(const EdgeInsets&) const = default;
};

// Sizes the node is given: fixed sides, lower bounds, or the whole width or height on offer.
struct Frame {
    std::optional<double> width, height;
    std::optional<double> minWidth, minHeight;
    bool fillWidth = false, fillHeight = false;
    Alignment alignment; // where the content sits when the frame is larger
    bool operator==(const Frame&) const = default;
};

enum class ShapeKind { rectangle, roundedRectangle, capsule, circle };

struct Stroke {
    ViewColor color;
    double width = 1;
    bool operator==(const Stroke&) const = default;
};

enum class LayoutDirection { leftToRight, rightToLeft };

struct ViewNode {
    enum class Kind { vstack, hstack, zstack, text, image, shape, spacer, link };
    Kind kind = Kind::vstack;
    // Names the part ("header", "tally", "actionTile" …) so the host and the tests can find it.
    std::string role;
    std::vector<ViewNode> children;

    // Stacks: the space between children, and how they line up across the stack's axis.
    double spacing = 0;
    Alignment alignment;

    // Text: shown as written; it shrinks down to minimumScale of its size before it is truncated.
    std::string text;
    Font font;
    int lineLimit = 1;
    double minimumScale = 1;

    // Text colour, and the tint of a template image.
    ViewColor color;

    // Image: "widget-" + a name, scaled to fit its frame.
    std::string image;
    bool isTemplate = true;

    // Shape: filled, or stroked inside its bounds after an inset.
    ShapeKind shape = ShapeKind::rectangle;
    double cornerRadius = 0;
    bool continuousCorners = false;
    std::optional<ViewColor> fill;
    std::optional<Stroke> strokeBorder;
    double inset = 0;
    // A tile on the card: drawn over the card's own surface, so the backdrop's decoration never shows through it.
    bool coversBackdrop = false;

    // Spacer: flexible along its stack's axis, never shorter than this.
    double minLength = 0;

    // Link: a tap inside the child opens this.
    std::optional<Url> url;

    // Modifiers, applied in this order: frame, padding, background, then rotation and offset at drawing.
    Frame frame;
    EdgeInsets padding;
    std::vector<ViewNode> background; // at most one: drawn behind, sized to the node
    double rotationDegrees = 0; // about the centre; positive turns clockwise
    double offsetX = 0, offsetY = 0; // positive x to the right, positive y down
    bool buttonStyled = true; // links only

    bool privacySensitive = false;
    bool accessibilityHidden = false;

    // The whole widget only.
    std::optional<LayoutDirection> layoutDirection;
    std::vector<ViewNode> containerBackground; // at most one: fills the widget behind the content
    std::optional<Url> widgetURL; // a tap anywhere not on a link
};
