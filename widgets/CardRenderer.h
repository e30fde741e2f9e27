#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "widgets/ImageLibrary.h"
#include "widgets/Palette.h"
#include "widgets/TextEngine.h"
#include "widgets/ViewLayout.h"
#include "widgets/WidgetFamily.h"

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Lays out and draws one widget's view tree with Cairo, Pango and librsvg, in layout points.
class CardRenderer {
public:
    // The room the host leaves between the widget's edge and its content.
    static constexpr double contentMargin = 16;
    static constexpr double cornerRadius = 20;

    // Rounded corners show what is behind the card, which only a compositor can; without one, the pixels outside
    // them would be black, so such a card fills its whole square, opaque.
    enum class Corners { rounded, square };

    CardRenderer(ViewNode widget, WidgetFamily, Palette, Corners = Corners::rounded);
    ~CardRenderer();
    CardRenderer(const CardRenderer&) = delete;
    CardRenderer& operator=(const CardRenderer&) = delete;

    WidgetSize size() const { return m_size; }
    // Draws the whole widget with its top-left corner at the origin.
    void draw(cairo_t*);
    // The link a tap at this point opens: a linked part's, else the widget's.
    std::optional<Url> linkAt(double x, double y) const;

    const LaidOutNode& content() const { return m_content; }
    const LaidOutNode& background() const { return m_background; }
    // The laid-out nodes of a role, content first, in tree order.
    std::vector<const LaidOutNode*> find(std::string_view role) const;

    // The widget as an image of scale pixels per point (transparent outside rounded corners).
    Result<std::vector<unsigned char>> rgbaPixels(double scale, int& width, int& height);
    Status writePNG(const std::filesystem::path&, double scale);

private:
    void drawNode(cairo_t*, const LaidOutNode&, LayoutDirection);
    void drawShape(cairo_t*, const ViewNode&, const Rect&);

    std::unique_ptr<ViewNode> m_widget;
    WidgetSize m_size;
    Palette m_palette;
    Corners m_corners;
    LayoutDirection m_direction;
    std::unique_ptr<TextEngine> m_text;
    std::unique_ptr<ImageLibrary> m_images;
    LaidOutNode m_background;
    LaidOutNode m_content;
    std::optional<ViewColor> m_surface; // the backdrop's own fill, laid under the tiles again
};
