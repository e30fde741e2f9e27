/*
 * Answers questions about MIME types from GLib's content type database. File names are reduced to
 * their extension, and no file is opened.
 */
#include "platform/Types.h"

#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gio.h>

namespace Types {
std::optional<std::string> mimeTypeForExtension(std::string_view extension)
{
    // A slash would make GLib see a path instead of the extension of one made-up file name.
    if (extension.empty() || extension.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string name = "file." + std::string(extension);
    gboolean uncertain = TRUE;
    GText type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
    if (!type || uncertain)
        return std::nullopt;
    GText mime(g_content_type_get_mime_type(type.get()));
    if (!mime)
        return std::nullopt;
    return std::string(mime.get());
}

std::string mimeTypeForFileName(std::string_view name)
{
    // Only the last extension counts: "a.tar.gz" is looked up as "gz". ".profile", "name." and
    // "name" have none and get the general type.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return "application/octet-stream";
    return mimeTypeForExtension(name.substr(dot + 1)).value_or("application/octet-stream");
}

bool mimeTypeConformsTo(std::string_view mimeType, std::string_view supertype)
{
    std::string mime(mimeType), super(supertype);
    GText a(g_content_type_from_mime_type(mime.c_str()));
    GText b(g_content_type_from_mime_type(super.c_str()));
    if (!a || !b)
        return false;
    return g_content_type_is_a(a.get(), b.get());
}

} // namespace Types
