/*
 * Draws a named SVG as a flat shape in a single colour. A name is checked, then looked up in the
 * map, and its file is parsed on the first draw; the result stays for the library's lifetime, so a
 * file changed or added later goes unseen. The rendering only serves as a mask through which the
 * tint is painted.
 */
#include "widgets/ImageLibrary.h"

#include "base/Resources.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <librsvg/rsvg.h>

struct ImageLibrary::Handle {
    GObjectPtr<RsvgHandle> svg;
};

ImageLibrary::ImageLibrary() = default;

ImageLibrary::~ImageLibrary() = default;

std::filesystem::path ImageLibrary::directory() { return Resources::path("widgets"); }

bool ImageLibrary::isPlainName(std::string_view name)
{
    if (name.empty() || name.size() > 80)
        return false;
    for (char c : name) {
        // With no dot or slash allowed, a name can't leave the directory: "sun-2" passes, "../a"
        // fails at its first character.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

bool ImageLibrary::draw(cairo_t* cr, std::string_view name, double x, double y, double width, double height, Rgba tint)
{
    if (!isPlainName(name) || width <= 0 || height <= 0)
        return false;
    auto found = m_images.find(name);
    if (found == m_images.end()) {
        auto handle = std::make_unique<Handle>();
        auto path = directory() / (std::string(name) + ".svg");
        // A missing image is remembered as missing, so each draw does not look again.
        handle->svg = GObjectPtr<RsvgHandle>::adopt(rsvg_handle_new_from_file(path.c_str(), nullptr));
        found = m_images.emplace(std::string(name), std::move(handle)).first;
    }
    if (!found->second->svg)
        return false;

    RsvgRectangle viewport {x, y, width, height};
    cairo_save(cr);
    // The group must be popped even when rendering fails, so the pop comes before the test of the
    // result.
    cairo_push_group(cr);
    bool drawn = rsvg_handle_render_document(found->second->svg.get(), cr, &viewport, nullptr);
    cairo_pattern_t* shape = cairo_pop_group(cr);
    if (drawn) {
        // A template: only the drawing's coverage counts, the colour is the tint's.
        cairo_set_source_rgba(cr, tint.red, tint.green, tint.blue, tint.alpha);
        cairo_mask(cr, shape);
    }
    cairo_pattern_destroy(shape);
    cairo_restore(cr);
    return drawn;
}
