#include "platform/UniformType.h"

#include <gtest/gtest.h>

namespace {

TEST(UniformType, ConformanceOfSharedItemTypes)
{
    struct Case {
        const char* type;
        const char* supertype;
        bool conforms;
    };
    const Case cases[] = {
        // Declared among the dotted identifiers.
        {"public.utf8-plain-text", "public.text", true},
        {"public.plain-text", "public.data", true},
        {"public.text", "public.url", false},
        {"public.file-url", "public.url", true},
        {"public.file-url", "public.data", true},
        {"public.url", "public.text", false},
        {"public.url", "public.file-url", false},
        {"public.png", "public.image", true},
        {"public.png", "public.data", true},
        {"public.png", "public.text", false},
        {"public.folder", "public.data", false},
        {"com.adobe.pdf", "public.data", true},
        {"public.data", "public.data", true},
        // MIME types against the dotted ones.
        {"image/png", "public.image", true},
        {"image/png", "public.data", true},
        {"image/png", "public.text", false},
        {"text/html", "public.text", true},
        {"application/json", "public.text", true},
        {"text/uri-list", "public.url", true},
        {"text/uri-list", "public.text", false},
        {"text/plain", "public.url", false},
        {"text/plain", "public.file-url", false},
        {"inode/directory", "public.data", false},
        {"application/x-never-registered", "public.data", true},
        {"application/pdf", "public.item", true},
        // Dotted against MIME, and MIME against MIME.
        {"public.png", "image/png", true},
        {"public.jpeg", "image/png", false},
        {"image/svg+xml", "image/*", true},
        {"text/plain", "application/octet-stream", true},
        // Unknown identifiers conform to nothing.
        {"com.example.private-thing", "public.data", false},
        {"public.data", "com.example.private-thing", false},
        {"", "public.data", false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(std::string(row.type) + " < " + row.supertype);
        EXPECT_EQ(UniformType::conformsTo(row.type, row.supertype), row.conforms);
    }
}

TEST(UniformType, KnownIdentifiers)
{
    for (auto* known : {"public.data", "public.file-url", "public.utf8-plain-text", "image/png", "application/x-anything"})
        EXPECT_TRUE(UniformType::isKnown(known)) << known;
    for (auto* unknown : {"", "public.nonsense", "com.example.private-thing", "image/", "/png", "a/b/c", "text plain/x"})
        EXPECT_FALSE(UniformType::isKnown(unknown)) << unknown;
}

} // namespace
