/*
 * Checks how Languages turns locale names into tags, reads the preferred languages from the
 * environment and turns tags into dictionary names. Each test walks a table of inputs and expected
 * results. The environment test alone changes process state, through ScopedVariable, for one pass
 * of its loop at a time.
 */
#include "ScopedVariable.h"
#include "platform/Languages.h"

#include <gtest/gtest.h>

namespace {

TEST(Languages, LocaleNamesBecomeTags)
{
    struct Case {
        const char* locale;
        const char* tag;
    };
    // The encoding after the dot and the modifier after the at sign fall away: sr_RS.UTF-8@latin
    // gives sr-RS. C and POSIX name no language and give an empty tag.
    const Case cases[] = {
        {"fa_IR.UTF-8", "fa-IR"},
        {"fa_IR", "fa-IR"},
        {"fa", "fa"},
        {"sr_RS.UTF-8@latin", "sr-RS"},
        {"de@euro", "de"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.locale);
        EXPECT_EQ(Languages::tagForLocale(row.locale), row.tag);
    }
}

TEST(Languages, PreferredFollowsTheEnvironmentInOrder)
{
    struct Case {
        std::optional<std::string> language, all, messages, lang;
        std::vector<std::string> expected;
    };
    // LANGUAGE may list several names split at colons. Otherwise one variable decides alone:
    // LC_ALL beats LC_MESSAGES, which beats LANG. A regional tag is followed by its bare language.
    const Case cases[] = {
        {"fa_IR.UTF-8:en_US", std::nullopt, std::nullopt, "C", {"fa-IR", "fa", "en-US", "en"}},
        {std::nullopt, std::nullopt, std::nullopt, "en_GB.UTF-8", {"en-GB", "en"}},
        {std::nullopt, "de_DE.UTF-8", "fa_IR", "fa_IR", {"de-DE", "de"}},
        {std::nullopt, std::nullopt, "fa_IR", "en_US", {"fa-IR", "fa"}},
        {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", {}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.language.value_or("-") + " " + row.all.value_or("-") + " " + row.messages.value_or("-") + " "
            + row.lang.value_or("-"));
        // All four are set or unset on each pass, so the environment of whoever runs the tests
        // cannot change a result.
        ScopedVariable language("LANGUAGE", row.language), all("LC_ALL", row.all), messages("LC_MESSAGES", row.messages),
            lang("LANG", row.lang);
        EXPECT_EQ(Languages::preferred(), row.expected);
    }
}

TEST(Languages, DictionaryNamesAskForEachLanguageOnce)
{
    struct Case {
        const char* name;
        std::vector<std::string> tags, expected;
    };
    // A bare language is dropped only when a regional form of it came earlier, so {"pt", "pt-BR"}
    // keeps both.
    const Case cases[] = {
        {"a regional form covers its bare language", {"fa-IR", "fa", "en-US", "en"}, {"fa_IR", "en_US"}},
        {"a bare language alone stays", {"de"}, {"de"}},
        {"a bare language before its regional form stays", {"pt", "pt-BR"}, {"pt", "pt_BR"}},
        {"two regions of one language", {"en-GB", "en-US", "en"}, {"en_GB", "en_US"}},
        {"a language is not covered by another that starts like it", {"en-US", "e"}, {"en_US", "e"}},
        {"repeats", {"fa", "fa"}, {"fa"}},
        {"nothing", {}, {}},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Languages::dictionaryNames(row.tags), row.expected);
    }
}

} // namespace
