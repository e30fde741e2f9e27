/*
 * Lays a widget's view tree out once, in the constructor, and then draws the result as often as
 * asked. The host's background and the content are laid out and kept as two separate trees; draw()
 * paints both over an opaque material, and linkAt() and find() search them without any drawing.
 * drawNode() walks a laid-out tree and leaves shapes to drawShape(). rgbaPixels() and writePNG()
 * run the same draw() on an image surface scaled from points to pixels.
 */
#include "widgets/CardRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// Adds the outline without painting it. The radius is cut to half the shorter side, so 20 in a box
// of 55 × 34 becomes 17, and a zero or negative one gives a plain rectangle.
void roundedPath(cairo_t* cr, const Rect& r, double radius)
{
    radius = std::max(0.0, std::min({radius, r.width / 2, r.height / 2}));
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    constexpr double quarter = std::numbers::pi / 2;
    // Without a new sub-path Cairo would join the current point to the first arc with a line. The
    // arcs then run clockwise from the top right corner, since y grows downwards, and Cairo adds
    // the straight sides between them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -quarter, 0);
    cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, quarter);
    cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

void setColor(cairo_t* cr, Rgba color) { cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha); }

void collect(const LaidOutNode& node, std::string_view role, std::vector<const LaidOutNode*>& found)
{
    // A background that was never laid out has no view node, so the pointer is tested first.
    if (node.node && node.node->role == role)
        found.push_back(&node);
    for (auto& background : node.background)
        collect(background, role, found);
    for (auto& child : node.children)
        collect(child, role, found);
}

// The innermost link wins, because children are asked before the node itself. Parts whose two
// boxes both miss the point are skipped with everything in them, and backgrounds are not searched.
const LaidOutNode* deepestLink(const LaidOutNode& node, double x, double y)
{
    if (!node.rect.contains(x, y) && !node.content.contains(x, y))
        return nullptr;
    for (auto& child : node.children) {
        if (auto* link = deepestLink(child, x, y))
            return link;
    }
    // A link without an address does not count, and the search goes on in the nodes around it.
    return node.node && node.node->kind == ViewNode::Kind::link && node.node->url ? &node : nullptr;
}

} // namespace

// The initialisers run in the order the members are declared: the direction is read from m_widget,
// not from the parameter, which has been moved from by then.
CardRenderer::CardRenderer(ViewNode widget, WidgetFamily family, Palette palette, Corners corners)
    : m_widget(std::make_unique<ViewNode>(std::move(widget)))
    , m_size(widgetSize(family))
    , m_palette(palette)
    , m_corners(corners)
    , m_direction(m_widget->layoutDirection.value_or(LayoutDirection::leftToRight))
    , m_text(std::make_unique<TextEngine>())
    , m_images(std::make_unique<ImageLibrary>())
{
    Rect whole {0, 0, m_size.width, m_size.height};
    // The background is the host's: it keeps its corner whatever the content's direction.
    if (!m_widget->containerBackground.empty())
        m_background = ViewLayout(*m_text, LayoutDirection::leftToRight).layout(m_widget->containerBackground.front(), whole);
    // The content gets the margin on both sides, so a widget 200 points wide leaves it 168.
    Rect inside {contentMargin, contentMargin, m_size.width - 2 * contentMargin, m_size.height - 2 * contentMargin};
    ViewLayout layout(*m_text, m_direction);
    m_content = layout.layout(*m_widget, inside);
    // Mirroring within the inner box and within the whole widget agree: the margins are even.
    std::vector<const LaidOutNode*> surfaces;
    // The backdrop's own fill is found by the role "surface" that CardView gives it. If there is
    // none, m_surface stays empty and drawShape() lays only the material under a covering tile.
    collect(m_background, "surface", surfaces);
    if (!surfaces.empty())
        m_surface = surfaces.front()->node->fill;
}

CardRenderer::~CardRenderer() = default;

// The pointers lead into this renderer's own trees and must not outlive it.
std::vector<const LaidOutNode*> CardRenderer::find(std::string_view role) const
{
    std::vector<const LaidOutNode*> found;
    collect(m_content, role, found);
    collect(m_background, role, found);
    return found;
}

std::optional<Url> CardRenderer::linkAt(double x, double y) const
{
    // The right and bottom edges are already outside: at a width of 200, x = 199.9 hits and x =
    // 200 does not.
    if (x < 0 || y < 0 || x >= m_size.width || y >= m_size.height)
        return std::nullopt;
    if (auto* link = deepestLink(m_content, x, y))
        return link->node->url;
    // Reached also for taps on the margin, where the content has no link.
    return m_widget->widgetURL;
}

void CardRenderer::draw(cairo_t* cr)
{
    // The save and restore keep the clip and the colour from leaking into the caller's context.
    cairo_save(cr);
    // The material is opaque: a square card covers every pixel of its box.
    roundedPath(cr, {0, 0, m_size.width, m_size.height}, m_corners == Corners::rounded ? cornerRadius : 0);
    cairo_clip(cr);
    setColor(cr, m_palette.material);
    cairo_paint(cr);
    // drawNode() needs a view node, and a widget without a container background has none here.
    if (m_background.node)
        drawNode(cr, m_background, LayoutDirection::leftToRight);
    drawNode(cr, m_content, m_direction);
    cairo_restore(cr);
}

void CardRenderer::drawShape(cairo_t* cr, const ViewNode& node, const Rect& box)
{
    auto path = [&](const Rect& r) {
        switch (node.shape) {
        case ShapeKind::rectangle:
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            break;
        case ShapeKind::roundedRectangle:
            // The distance from the box's edge is the inset, and the radius shrinks by it to keep
            // the corners concentric: radius 12 with a border 2 wide and no other inset is drawn 1
            // point in, with radius 11.
            roundedPath(cr, r, node.cornerRadius - (r.x - box.x));
            break;
        case ShapeKind::capsule:
            roundedPath(cr, r, std::min(r.width, r.height) / 2);
            break;
        case ShapeKind::circle:
            cairo_new_sub_path(cr);
            cairo_arc(cr, r.midX(), r.midY(), std::max(0.0, std::min(r.width, r.height) / 2), 0, 2 * std::numbers::pi);
            cairo_close_path(cr);
            break;
        }
    };
    if (node.fill) {
        double inset = node.inset;
        path({box.x + inset, box.y + inset, box.width - 2 * inset, box.height - 2 * inset});
        // A translucent fill must not show what was drawn beneath it, so the bare card is rebuilt
        // first: material, then the surface tint. Each fill here preserves the path for the next
        // one.
        if (node.coversBackdrop) {
            setColor(cr, m_palette.material);
            cairo_fill_preserve(cr);
            if (m_surface) {
                setColor(cr, m_palette.resolve(*m_surface));
                cairo_fill_preserve(cr);
            }
        }
        // This fill uses the path up, which is why the border below builds its own.
        setColor(cr, m_palette.resolve(*node.fill));
        cairo_fill(cr);
    }
    if (node.strokeBorder) {
        // Drawn inside the bounds: the line's centre runs half its width in from the inset shape.
        double inset = node.inset + node.strokeBorder->width / 2;
        path({box.x + inset, box.y + inset, box.width - 2 * inset, box.height - 2 * inset});
        setColor(cr, m_palette.resolve(node.strokeBorder->color));
        cairo_set_line_width(cr, node.strokeBorder->width);
        cairo_stroke(cr);
    }
}

// Expects a node that has been laid out. Offset and rotation carry its backgrounds and children
// along, and the save and restore keep them from its siblings.
void CardRenderer::drawNode(cairo_t* cr, const LaidOutNode& placed, LayoutDirection direction)
{
    auto& node = *placed.node;
    cairo_save(cr);
    if (node.offsetX || node.offsetY)
        cairo_translate(cr, node.offsetX, node.offsetY);
    if (node.rotationDegrees) {
        // Cairo applies the last transform to the points first: the box's centre goes to the
        // origin, turns there and goes back.
        cairo_translate(cr, placed.rect.midX(), placed.rect.midY());
        cairo_rotate(cr, node.rotationDegrees * std::numbers::pi / 180);
        cairo_translate(cr, -placed.rect.midX(), -placed.rect.midY());
    }
    for (auto& background : placed.background)
        drawNode(cr, background, direction);
    auto& box = placed.content;
    switch (node.kind) {
    case ViewNode::Kind::shape:
        drawShape(cr, node, box);
        break;
    case ViewNode::Kind::image:
        m_images->draw(cr, node.image, box.x, box.y, box.width, box.height, m_palette.resolve(node.color));
        break;
    case ViewNode::Kind::text:
        m_text->draw(cr, node, placed.text, box.x, box.y, direction, m_palette.resolve(node.color));
        break;
    // The other kinds draw nothing themselves. Children are drawn in order, so a later one covers
    // an earlier one.
    default:
        for (auto& child : placed.children)
            drawNode(cr, child, direction);
        break;
    }
    cairo_restore(cr);
}

Result<std::vector<unsigned char>> CardRenderer::rgbaPixels(double scale, int& width, int& height)
{
    // Rounded up so that no part of a pixel is cut off: 155 points at scale 1.5 make 232.5, hence
    // 233 pixels. Both sizes are set even when the call fails.
    width = int(std::ceil(m_size.width * scale));
    height = int(std::ceil(m_size.height * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return failWith(Error {"Cairo", 1, "Could not make an image of the widget."});
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the memory before it is read directly.
    cairo_surface_flush(surface);
    // Cairo keeps premultiplied native-endian ARGB; hand out straight RGBA.
    std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
    auto* data = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so they are stepped by stride, while the result is packed tightly.
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint32_t argb = row[x];
            unsigned alpha = argb >> 24;
            // Rounds to the nearest value: 64 at alpha 128 gives (16320 + 64) / 128 = 128. At
            // alpha 0 the colour is lost, and zero avoids the division.
            auto unpremultiply = [&](unsigned value) { return alpha ? (unsigned char)std::min(255u, (value * 255 + alpha / 2) / alpha) : 0; };
            auto* out = &pixels[(std::size_t(y) * width + x) * 4];
            out[0] = unpremultiply((argb >> 16) & 0xff);
            out[1] = unpremultiply((argb >> 8) & 0xff);
            out[2] = unpremultiply(argb & 0xff);
            out[3] = (unsigned char)alpha;
        }
    }
    cairo_surface_destroy(surface);
    return pixels;
}

// An image that could not be made shows up at the end: Cairo ignores drawing on a failed surface,
// and the write returns its error. The PNG writer also undoes the premultiplied alpha itself.
Status CardRenderer::writePNG(const std::filesystem::path& path, double scale)
{
    int width = int(std::ceil(m_size.width * scale));
    int height = int(std::ceil(m_size.height * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    auto status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return failWith(Error {"Cairo", int(status), path.string() + ": " + cairo_status_to_string(status)});
    return {};
}
