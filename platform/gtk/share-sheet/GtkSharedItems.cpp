/*
 * Sorts the formats on offer into files, image, text or nothing, and turns the content itself into
 * a GtkItemProvider. What has a local path becomes a file item and other addresses become links,
 * whether they arrive as a GFile or as text. Files and textures may yield null; text always yields
 * an item.
 */
#include "platform/gtk/share-sheet/GtkSharedItems.h"

#include "platform/gtk/glib/GObjectPtr.h"

#include <algorithm>

namespace GtkSharedItems {
namespace {

// Compares plain ASCII characters, so neither the locale nor the bytes of a UTF-8 sequence affect
// it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// An absolute address: a scheme, then something. Text with spaces in it is prose, not an address.
std::optional<Url> addressIn(std::string_view text)
{
    if (text.empty() || std::ranges::any_of(text, isSpace))
        return std::nullopt;
    // GLib needs a terminated string, which a view does not promise.
    std::string candidate(text);
    GText scheme(g_uri_parse_scheme(candidate.c_str()));
    if (!scheme)
        return std::nullopt;
    auto url = Url::parse(candidate);
    if (!url || !url->scheme)
        return std::nullopt;
    return url;
}

std::shared_ptr<GtkItemProvider> providerForAddress(const Url& url)
{
    if (url.isFileURL()) {
        if (auto path = url.filePath())
            return GtkItemProvider::file(*path);
    }
    // Also reached by a file address that gives no path.
    return GtkItemProvider::link(url);
}

GdkContentFormats* withGTypes(GdkContentFormats* formats)
{
    // Adds the types GDK can make from the MIME types on offer, such as a texture from image/png.
    // The union consumes a reference, so the caller's formats get an extra one first.
    return gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(formats));
}

} // namespace

ClipboardKind clipboardKind(GdkContentFormats* formats)
{
    if (!formats)
        return ClipboardKind::Nothing;
    GOwned<GdkContentFormats, gdk_content_formats_unref> all(withGTypes(formats));
    // The order matters: an offer of both files and text counts as files.
    if (gdk_content_formats_contain_gtype(all.get(), GDK_TYPE_FILE_LIST))
        return ClipboardKind::Files;
    if (gdk_content_formats_contain_gtype(all.get(), GDK_TYPE_TEXTURE))
        return ClipboardKind::Image;
    if (gdk_content_formats_contain_gtype(all.get(), G_TYPE_STRING))
        return ClipboardKind::Text;
    return ClipboardKind::Nothing;
}

bool offersFilesOrImage(GdkContentFormats* formats)
{
    auto kind = clipboardKind(formats);
    return kind == ClipboardKind::Files || kind == ClipboardKind::Image;
}

std::shared_ptr<GtkItemProvider> providerForFile(GFile* file)
{
    if (!file)
        return nullptr;
    if (GText path(g_file_get_path(file)); path)
        return GtkItemProvider::file(path.get());
    // No local path, as with some remote files: the address is shared instead, or null returned if
    // it does not parse.
    GText uri(g_file_get_uri(file));
    auto url = uri ? Url::parse(uri.get()) : std::nullopt;
    return url ? GtkItemProvider::link(*url) : nullptr;
}

std::shared_ptr<GtkItemProvider> providerForTexture(GdkTexture* texture, const std::string& suggestedName)
{
    if (!texture)
        return nullptr;
    GOwned<GBytes, g_bytes_unref> png(gdk_texture_save_to_png_bytes(texture));
    gsize size = 0;
    auto* bytes = static_cast<const char*>(g_bytes_get_data(png.get(), &size));
    // The bytes are copied, since the GBytes is released on return.
    GtkItemProvider::Data data {"image/png", "png", std::make_shared<const std::string>(bytes, size)};
    return GtkItemProvider::data(std::move(data), suggestedName);
}

std::shared_ptr<GtkItemProvider> providerForText(std::string_view text)
{
    // Trimming serves the address test only; text that is no address keeps its surrounding spaces.
    if (auto address = addressIn(trimmed(text)))
        return providerForAddress(*address);
    return GtkItemProvider::text(std::string(text));
}

} // namespace GtkSharedItems
