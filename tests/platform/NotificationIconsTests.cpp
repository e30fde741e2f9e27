// What of a page's notification icon becomes the file the desktop's notification service reads.

#include "platform/gtk/engine/GtkNotificationIcons.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

// g_bytes_new copies the text, so the result may outlive the string it came from.
GOwned<GBytes, g_bytes_unref> bytesOf(const std::string& text) { return GOwned<GBytes, g_bytes_unref>(g_bytes_new(text.data(), text.size())); }

std::string encoded(int width, int height, const char* format)
{
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
    gdk_pixbuf_fill(pixbuf.get(), 0x3060c0ff);
    // GdkPixbuf allocates this buffer, and the caller frees it with g_free once the bytes are
    // copied out.
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, format, nullptr, nullptr)) << format;
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// A file that cannot be opened yields an empty string, not an error.
std::string fixture(const char* name)
{
    std::ifstream file(std::string(PELMIR_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(NotificationIconsTest, OnlyBoundedImagesOfTheKnownKindsBecomeSmallIcons)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<int, int>> shown; // none: refused
    };
    auto png = encoded(96, 96, "png");
    // The large image shrinks by four, 1024x512 to 256x128, keeping its proportions, while 96x96
    // stays as it is. Sixteen bytes of PNG end before the header's width and height. The last row
    // begins with a valid image, so only its length sets it apart from the first.
    const Case cases[] = {
        {"a small PNG", png, std::pair {96, 96}},
        {"a JPEG", encoded(64, 32, "jpeg"), std::pair {64, 32}},
        {"a large one, scaled to fit", encoded(1024, 512, "png"), std::pair {256, 128}},
        // 20000 pixels a side in 48 KB: it would take 1.6 GB decoded, and is refused before.
        {"vast once decoded", fixture("notify-icon-vast.png"), std::nullopt},
        {"an SVG", "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16'/></svg>", std::nullopt},
        {"a page", "<!doctype html><title>Not an icon</title>", std::nullopt},
        {"a signature and no image", png.substr(0, 16), std::nullopt},
        {"empty", "", std::nullopt},
        {"over the byte bound", png + std::string(NotificationIcons::maxBytes, '\0'), std::nullopt},
    };
    // An empty fixture would be refused too, and its row would pass without testing anything. The
    // index follows the table's order.
    ASSERT_GT(cases[3].bytes.size(), 1000u) << "the vast fixture is there";
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto bytes = bytesOf(row.bytes);
        auto icon = NotificationIcons::decode(bytes.get());
        // Stops the test on a mismatch, so the expected size below is read only when the row has
        // one.
        ASSERT_EQ(bool(icon), row.shown.has_value());
        if (icon) {
            EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), row.shown->first);
            EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), row.shown->second);
        }
    }
}

} // namespace
