/*
 * Checks the Persian catalogue against the texts the widgets use, and the catalogue parser against
 * files built in memory. The first test reads the built catalogue from disk and compares parse
 * with lookup; the second assembles bytes with word and catalogue, then damages a good copy.
 */
#include "base/FileSystem.h"
#include "widgets/CardView.h"
#include "widgets/PelmirCard.h"
#include "widgets/Translations.h"

#include <gtest/gtest.h>

namespace {

// Goes through allCardKinds, so a kind added there has its four texts checked without a change
// here.
std::vector<std::string> widgetKeys()
{
    std::vector<std::string> keys {"Overdue", "Open Pelmir to refresh"};
    for (auto kind : allCardKinds) {
        keys.emplace_back(CardView::defaultTitle(kind));
        keys.emplace_back(CardView::sampleLabel(kind));
        keys.emplace_back(PelmirCard::displayName(kind));
        keys.emplace_back(PelmirCard::description(kind));
    }
    return keys;
}

TEST(Translations, EveryWidgetKeyHasPersian)
{
    auto bytes = FileSystem::readFile(Translations::persianCatalogPath());
    ASSERT_TRUE(bytes) << "the build compiles the Persian catalogue";
    auto catalog = Translations::parse(*bytes);
    ASSERT_TRUE(catalog);
    for (auto& key : widgetKeys()) {
        SCOPED_TRACE(key);
        auto persian = Translations::lookup("fa", key);
        // lookup hands back the key itself when it has no translation, so a different text proves
        // that one was found.
        EXPECT_NE(persian, key);
        EXPECT_TRUE(catalog->contains(key));
        // Persian letters are in the Arabic block: every translation has some.
        EXPECT_NE(persian.find("\xd9"), std::string::npos);
        // Only the exact code "fa" selects Persian: other case, a region suffix or an empty
        // language gives the key back.
        for (auto* other : {"en", "FA", "fa-IR", ""})
            EXPECT_EQ(Translations::lookup(other, key), key) << other;
    }
    EXPECT_EQ(Translations::lookup("fa", "No such key"), "No such key");
}

// Byte i of the value, counted from the lowest, goes to index i, or to 3 - i for big-endian: 28
// becomes 1c 00 00 00 or 00 00 00 1c.
std::string word(std::uint32_t value, bool big)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[big ? 3 - i : i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// A catalogue of (key, text) pairs in the compiled layout, in either byte order.
std::string catalogue(const std::vector<std::pair<std::string, std::string>>& entries, bool big)
{
    std::uint32_t count = std::uint32_t(entries.size());
    // The header is seven words, 28 bytes, and a table row is two words, 8 bytes. With four
    // entries the translations start at 60 and the strings at 92.
    std::uint32_t originals = 28, translations = originals + 8 * count, strings = translations + 8 * count;
    std::string tables, data;
    std::string originalTable, translationTable;
    for (auto& [key, text] : entries) {
        // The offset is taken before the key is appended, and the length leaves out the closing
        // zero byte.
        originalTable += word(std::uint32_t(key.size()), big) + word(strings + std::uint32_t(data.size()), big);
        data += key + '\0';
    }
    for (auto& [key, text] : entries) {
        translationTable += word(std::uint32_t(text.size()), big) + word(strings + std::uint32_t(data.size()), big);
        data += text + '\0';
    }
    return word(0x950412de, big) + word(0, big) + word(count, big) + word(originals, big) + word(translations, big) + word(0, big)
        + word(0, big) + originalTable + translationTable + data;
}

TEST(Translations, ParsesCompiledCataloguesAndRefusesBrokenOnes)
{
    std::vector<std::pair<std::string, std::string>> entries {
        {"", "Content-Type: text/plain; charset=UTF-8\n"}, {"Inbox", "صندوق"}, {std::string("File\0Files", 10), std::string("پرونده\0پرونده‌ها", 30)},
        {"menu\x04Open", "باز"}};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        auto parsed = Translations::parse(catalogue(entries, big));
        ASSERT_TRUE(parsed);
        // Four entries give two results: the empty key and the key with \x04 are left out, and the
        // plural entry is stored under its text up to the first zero byte.
        EXPECT_EQ(parsed->size(), 2u);
        EXPECT_EQ(parsed->at("Inbox"), "صندوق");
        EXPECT_EQ(parsed->at("File"), "پرونده");
    }
    auto good = catalogue(entries, false);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each damage hits a different bound: 40 bytes end inside the first table, losing 8 bytes
    // leaves the last text outside the file, and a count of 1000 needs 16,000 bytes of tables.
    const Case cases[] = {
        {"empty", ""},
        {"wrong magic", "\x01\x02\x03\x04" + good.substr(4)},
        {"cut short", good.substr(0, 40)},
        {"string past the end", good.substr(0, good.size() - 8)},
        {"count beyond the tables", good.substr(0, 8) + word(1000, false) + good.substr(12)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Translations::parse(c.bytes));
    }
}

} // namespace
