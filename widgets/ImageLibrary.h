#pragma once

#include "widgets/Palette.h"

#include <cairo.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// The widgets' template images: SVG drawings named "widget-" + a name, drawn as single-colour shapes.
class ImageLibrary {
public:
    ImageLibrary();
    ~ImageLibrary();
    ImageLibrary(const ImageLibrary&) = delete;
    ImageLibrary& operator=(const ImageLibrary&) = delete;

    // Draws the image scaled to fit the box, centred, in the tint; false when there is no such image.
    bool draw(cairo_t*, std::string_view name, double x, double y, double width, double height, Rgba tint);

    // Names come from the snapshot (action icons), so only plain names are looked up: never a path.
    static bool isPlainName(std::string_view name);
    static std::filesystem::path directory();

private:
    struct Handle;
    std::map<std::string, std::unique_ptr<Handle>, std::less<>> m_images;
};
