#include "platform/UniformType.h"

#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace UniformType {
namespace {

// The dotted identifiers: each with its declared parents and the MIME type (or MIME media range) of the
// desktop's database that it stands for. Among themselves they conform only as declared here, never through
// their MIME types, because the database and the system disagree: "text/uri-list" is text to the database,
// while a link is not text to the system.
struct Declared {
    std::string_view identifier;
    std::array<std::string_view, 2> parents;
    std::string_view mimeType;
};

constexpr Declared declared[] = {
    {"public.item", {}, ""},
    {"public.content", {"public.item"}, ""},
    // Every type the database knows is a kind of application/octet-stream, except folders (inode/*).
    {"public.data", {"public.item"}, "application/octet-stream"},
    {"public.folder", {"public.item"}, "inode/directory"},
    {"public.directory", {"public.item"}, "inode/directory"},
    // Every text/* type is a kind of text/plain to the database.
    {"public.text", {"public.data", "public.content"}, "text/plain"},
    {"public.plain-text", {"public.text"}, "text/plain"},
    {"public.utf8-plain-text", {"public.plain-text"}, "text/plain"},
    {"public.html", {"public.text"}, "text/html"},
    {"public.url", {"public.data"}, "text/uri-list"},
    {"public.file-url", {"public.url"}, ""},
    {"public.image", {"public.data", "public.content"}, "image/*"},
    {"public.png", {"public.image"}, "image/png"},
    {"public.jpeg", {"public.image"}, "image/jpeg"},
    {"public.tiff", {"public.image"}, "image/tiff"},
    {"com.compuserve.gif", {"public.image"}, "image/gif"},
    {"com.adobe.pdf", {"public.data", "public.content"}, "application/pdf"},
    {"public.audiovisual-content", {"public.data", "public.content"}, ""},
    {"public.movie", {"public.audiovisual-content"}, "video/*"},
    {"public.audio", {"public.audiovisual-content"}, "audio/*"},
};

// MIME types that carry links; the database files them under text, the system does not.
constexpr std::string_view linkMimeTypes[] = {"text/uri-list", "text/x-uri", "text/x-moz-url"};

const Declared* find(std::string_view identifier)
{
    auto found = std::ranges::find(declared, identifier, &Declared::identifier);
    return found == std::end(declared) ? nullptr : &*found;
}

bool isMimeType(std::string_view identifier)
{
    auto slash = identifier.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == identifier.size())
        return false;
    return std::ranges::all_of(identifier, [&](char c) {
        return g_ascii_isalnum(c) || std::string_view("!#$&^_.+-/*").find(c) != std::string_view::npos;
    }) && identifier.find('/', slash + 1) == std::string_view::npos;
}

bool declaredConformsTo(const Declared& type, std::string_view supertype)
{
    if (type.identifier == supertype)
        return true;
    for (auto parent : type.parents) {
        if (parent.empty())
            continue;
        if (auto* declaredParent = find(parent); declaredParent && declaredConformsTo(*declaredParent, supertype))
            return true;
    }
    return false;
}

bool databaseIsA(std::string_view mimeType, std::string_view supertype)
{
    GText type(g_content_type_from_mime_type(std::string(mimeType).c_str()));
    GText super(g_content_type_from_mime_type(std::string(supertype).c_str()));
    return type && super && g_content_type_is_a(type.get(), super.get());
}

bool isLinkMimeType(std::string_view mimeType) { return std::ranges::find(linkMimeTypes, mimeType) != std::end(linkMimeTypes); }

// A MIME type against a dotted supertype: by what the supertype stands for.
bool mimeConformsToDeclared(std::string_view mimeType, const Declared& supertype)
{
    std::string_view id = supertype.identifier;
    if (id == "public.item" || id == "public.content")
        return true;
    if (id == "public.url")
        return isLinkMimeType(mimeType);
    if (id == "public.text" && isLinkMimeType(mimeType))
        return false;
    if (supertype.mimeType.empty())
        return false; // "public.file-url": no MIME type tells that links point at local files
    return databaseIsA(mimeType, supertype.mimeType);
}

} // namespace

bool isKnown(std::string_view identifier) { return find(identifier) || isMimeType(identifier); }

bool conformsTo(std::string_view identifier, std::string_view supertype)
{
    auto* type = find(identifier);
    auto* super = find(supertype);
    if (type && super)
        return declaredConformsTo(*type, supertype);
    if (type && isMimeType(supertype)) {
        // A dotted type with a concrete MIME type is what that MIME type is.
        return !type->mimeType.empty() && type->mimeType.find('*') == std::string_view::npos
            && databaseIsA(type->mimeType, supertype);
    }
    if (isMimeType(identifier) && super)
        return mimeConformsToDeclared(identifier, *super);
    if (isMimeType(identifier) && isMimeType(supertype))
        return identifier == supertype || databaseIsA(identifier, supertype);
    return false;
}

} // namespace UniformType
