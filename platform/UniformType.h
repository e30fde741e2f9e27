#pragma once

#include <string_view>

// Type identifiers as item providers register them. Two spellings are understood:
// - the dotted system identifiers shared items carry ("public.data", "public.text", "public.url",
//   "public.file-url", "public.image", ...), with the conformance the system declares for them
//   (a plain-text type is text, text is data, a file link is a link, a link is data but not text);
// - MIME types ("image/png", "text/uri-list"), which the desktop's type database relates to each other
//   and which are related to the dotted ones by what the dotted ones stand for (see the .cpp).
namespace UniformType {

inline constexpr const char* item = "public.item";
inline constexpr const char* content = "public.content";
inline constexpr const char* data = "public.data";
inline constexpr const char* folder = "public.folder";
inline constexpr const char* text = "public.text";
inline constexpr const char* plainText = "public.plain-text";
inline constexpr const char* utf8PlainText = "public.utf8-plain-text";
inline constexpr const char* url = "public.url";
inline constexpr const char* fileURL = "public.file-url";
inline constexpr const char* image = "public.image";
inline constexpr const char* png = "public.png";
inline constexpr const char* jpeg = "public.jpeg";

// Whether the identifier names a type: one of the dotted identifiers above (and a few more), or a MIME type.
bool isKnown(std::string_view identifier);
// Whether `identifier` is `supertype` or a kind of it. False when either is unknown.
bool conformsTo(std::string_view identifier, std::string_view supertype);

} // namespace UniformType
