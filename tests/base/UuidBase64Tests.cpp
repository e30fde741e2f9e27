/*
 * Checks the text forms of identifiers and binary data: Uuid accepts either letter case but writes
 * one, and Base64 decodes only strictly padded standard text. Fixed examples pin the exact output,
 * then the encoder is compared with GLib's over lengths that reach every kind of padding.
 */
#include "base/Base64.h"
#include "base/Uuid.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase)
{
    // The refused texts lack the hyphens, are one digit short, contain a "g", or carry braces or a
    // leading dot; nothing is trimmed or repaired.
    struct Case { const char* text; std::optional<std::string> parsed; };
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"", {}},
        {"0f8fad5bd9cb469fa16570867728950e", {}},
        {"0f8fad5b-d9cb-469f-a165-70867728950", {}},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", {}},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", {}},
        {".0F8FAD5B-D9CB-469F-A165-70867728950E", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Uuid::parse(c.text), c.parsed);
    }
    auto fresh = Uuid::random();
    // Parsing returns the new identifier unchanged, so random already writes upper case.
    EXPECT_EQ(Uuid::parse(fresh), fresh);
    EXPECT_NE(Uuid::random(), fresh);
}

TEST(Base64, EncodesStandardWithPaddingAndDecodesStrictly)
{
    EXPECT_EQ(Base64::encode(std::string_view("")), "");
    EXPECT_EQ(Base64::encode(std::string_view("f")), "Zg==");
    // The bits of fb ff split into 62, 63 and, filled up with two zeros, 60: "+", "/" and "8",
    // then one "=".
    EXPECT_EQ(Base64::encode(std::string_view("\xfb\xff", 2)), "+/8=");
    auto decoded = Base64::decode("+/8=");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::vector<unsigned char> {0xfb, 0xff}));
    // In turn: padding too short, padding too long, data after padding, a line break, and the
    // URL-safe alphabet.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "-_8="})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}

// Our own encoder against GLib's, over every byte value in every position of a triple and every padding.
TEST(Base64, EncodesAsGLibDoes)
{
    std::vector<unsigned char> bytes;
    for (int value = 0; value < 256; ++value) // each value once in each position of a triple
        bytes.insert(bytes.end(), {static_cast<unsigned char>(value), static_cast<unsigned char>(255 - value),
            static_cast<unsigned char>(value ^ 0x5a)});
    // Two more bytes make 770, so the last three lengths, 768, 769 and 770, end with no, two and
    // one "=".
    bytes.insert(bytes.end(), {0xff, 0x80});
    for (std::size_t length : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4), std::size_t(5),
             bytes.size() - 2, bytes.size() - 1, bytes.size()}) {
        SCOPED_TRACE(length);
        // GLib allocates the text, so it must be released with g_free, not delete.
        std::unique_ptr<char, decltype(&g_free)> expected(g_base64_encode(bytes.data(), length), g_free);
        auto text = Base64::encode(std::span(bytes.data(), length));
        EXPECT_EQ(text, expected.get());
        EXPECT_EQ(text.size(), Base64::encodedSize(length));
    }
}

} // namespace
