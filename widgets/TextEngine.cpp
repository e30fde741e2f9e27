/*
 * Finds the scale at which a text fits a width, and draws it at that scale. fit() measures trial
 * layouts and records scale, width limit and truncation in a FittedText; draw() builds the layout
 * again from that record, so it needs the node and direction that fit() was given. The layouts
 * share one Pango context, whose base direction is set anew before each is made.
 */
#include "widgets/TextEngine.h"

#include "platform/gtk/glib/GObjectPtr.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace {

// The logical box of a layout in layout points; x and y are its offset from the layout's origin,
// which alignment can make non-zero.
struct Measured {
    double x = 0, y = 0, width = 0, height = 0;
    int lines = 0;
};

} // namespace

struct TextEngine::Impl {
    GObjectPtr<PangoContext> context;

    Impl()
    {
        context = GObjectPtr<PangoContext>::adopt(pango_font_map_create_context(pango_cairo_font_map_get_default()));
        // One layout point is one user-space unit, and metrics are not hinted: a text takes the same
        // room at every scale the widget is drawn at.
        pango_cairo_context_set_resolution(context.get(), 72);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context.get(), options);
        // The context keeps its own copy of the options.
        cairo_font_options_destroy(options);
    }

    // A layout of the node's text at a scale, wrapped or ellipsized within the width as the node allows.
    GObjectPtr<PangoLayout> layout(const ViewNode& node, double scale, std::optional<double> maxWidth, LayoutDirection direction, bool truncate) const
    {
        pango_context_set_base_dir(context.get(), direction == LayoutDirection::rightToLeft ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
        auto made = GObjectPtr<PangoLayout>::adopt(pango_layout_new(context.get()));
        auto* layout = made.get();
        GOwned<PangoFontDescription, pango_font_description_free> font(pango_font_description_from_string(fontFamilies));
        pango_font_description_set_weight(font.get(), node.font.weight == FontWeight::semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
        // An absolute size is in Pango units, 1024 to the unit: a footnote at scale 0.5 gives 12 *
        // 0.5 * 1024 = 6144.
        pango_font_description_set_absolute_size(font.get(), pointSize(node.font) * scale * PANGO_SCALE);
        pango_layout_set_font_description(layout, font.get());
        if (node.font.monospacedDigits) {
            GOwned<PangoAttrList, pango_attr_list_unref> attributes(pango_attr_list_new());
            // The list takes over the attribute, and the layout holds its own reference to the
            // list, so only ours is dropped here.
            pango_attr_list_insert(attributes.get(), pango_attr_font_features_new("tnum 1"));
            pango_layout_set_attributes(layout, attributes.get());
        }
        // The direction of the widget decides, so leading stays leading whatever script the text is in.
        pango_layout_set_auto_dir(layout, FALSE);
        pango_layout_set_alignment(layout, direction == LayoutDirection::rightToLeft ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
        pango_layout_set_text(layout, node.text.c_str(), int(node.text.size()));
        if (node.lineLimit == 1) {
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            // Untruncated, a one-line text gets no width, so it reports its natural width, which
            // fits() compares with the limit.
            if (truncate && maxWidth) {
                pango_layout_set_width(layout, int(*maxWidth * PANGO_SCALE));
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            }
        } else if (maxWidth) {
            pango_layout_set_width(layout, int(*maxWidth * PANGO_SCALE));
            // Breaks between words first, and inside a word only when it is too long for a line.
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            if (truncate) {
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
                // A negative height counts lines per paragraph instead of a length: a limit of 3
                // gives -3, and 0 or less is taken as one line.
                pango_layout_set_height(layout, -std::max(node.lineLimit, 1));
            }
        }
        return made;
    }

    static Measured measure(PangoLayout* layout)
    {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        return Measured {double(logical.x) / PANGO_SCALE, double(logical.y) / PANGO_SCALE, double(logical.width) / PANGO_SCALE,
            double(logical.height) / PANGO_SCALE, pango_layout_get_line_count(layout)};
    }

    Measured measure(const ViewNode& node, double scale, std::optional<double> maxWidth, LayoutDirection direction, bool truncate) const
    {
        return measure(layout(node, scale, maxWidth, direction, truncate).get());
    }

    // Measures without truncation, since an ellipsized layout would hide that the text is too
    // long. One-line texts are judged by width, with a little room for rounding; wrapped ones by
    // their line count.
    bool fits(const ViewNode& node, double scale, double maxWidth, LayoutDirection direction) const
    {
        auto size = measure(node, scale, maxWidth, direction, false);
        if (node.lineLimit == 1)
            return size.width <= maxWidth + 0.001;
        return size.lines <= std::max(node.lineLimit, 1);
    }
};

TextEngine::TextEngine() : m_impl(std::make_unique<Impl>()) { }

// Defined here because deleting the Impl needs its complete type.
TextEngine::~TextEngine() = default;

double TextEngine::pointSize(const Font& font)
{
    switch (font.style) {
    case TextStyle::subheadline:
        return 13;
    case TextStyle::footnote:
        return 12;
    case TextStyle::caption:
        return 11;
    case TextStyle::caption2:
        return 10;
    case TextStyle::figure:
        return font.size;
    }
    return 12;
}

FittedText TextEngine::fit(const ViewNode& node, std::optional<double> maxWidth, LayoutDirection direction) const
{
    FittedText fitted;
    fitted.maxWidth = maxWidth;
    if (maxWidth && !m_impl->fits(node, 1, *maxWidth, direction)) {
        // A minimum of 0 or less becomes 0.01, so the font keeps a size; 1 or more means no
        // shrinking.
        double smallest = std::clamp(node.minimumScale, 0.01, 1.0);
        if (smallest < 1 && m_impl->fits(node, smallest, *maxWidth, direction)) {
            // The largest scale that fits, to a thousandth of the size.
            double low = smallest, high = 1;
            // Low always fits and high never does. From 0.5 to 1, a text that fits up to 0.8
            // passes at 0.75, which raises low, then fails at 0.875, which lowers high; nine
            // halvings bring the gap under 0.001.
            while (high - low > 0.001) {
                double middle = (low + high) / 2;
                (m_impl->fits(node, middle, *maxWidth, direction) ? low : high) = middle;
            }
            // Low is the end that was tested and found to fit.
            fitted.scale = low;
        } else {
            fitted.scale = smallest;
            fitted.truncated = true;
        }
    }
    auto size = m_impl->measure(node, fitted.scale, maxWidth, direction, fitted.truncated);
    // The tolerance in fits() can let a line through slightly over the limit, so the width is
    // capped.
    fitted.width = maxWidth ? std::min(size.width, *maxWidth) : size.width;
    fitted.height = size.height;
    return fitted;
}

void TextEngine::draw(cairo_t* cr, const ViewNode& node, const FittedText& fitted, double x, double y, LayoutDirection direction, Rgba color) const
{
    auto made = m_impl->layout(node, fitted.scale, fitted.maxWidth, direction, fitted.truncated);
    auto* layout = made.get();
    auto size = Impl::measure(layout);
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    // Takes off the layout's own offset so the box starts at (x, y): a text 40 wide, right-aligned
    // in 100, has an offset of 60.
    cairo_move_to(cr, x - size.x, y - size.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}
