#include "base/Base64.h"
#include "base/Uuid.h"

#include <gtest/gtest.h>

namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase)
{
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
    EXPECT_EQ(Uuid::parse(fresh), fresh);
    EXPECT_NE(Uuid::random(), fresh);
}

TEST(Base64, EncodesStandardWithPaddingAndDecodesStrictly)
{
    EXPECT_EQ(Base64::encode(std::string_view("")), "");
    EXPECT_EQ(Base64::encode(std::string_view("f")), "Zg==");
    EXPECT_EQ(Base64::encode(std::string_view("\xfb\xff", 2)), "+/8=");
    auto decoded = Base64::decode("+/8=");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::vector<unsigned char> {0xfb, 0xff}));
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "-_8="})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}

} // namespace
