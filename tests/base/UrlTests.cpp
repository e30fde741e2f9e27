/*
 * Checks how Url splits text, refuses what cannot be split, decodes percent escapes and converts
 * local paths. Splitting keeps every part as written, including letter case and escapes, so text()
 * can give back exactly the input. Decoding is left to the separate accessors, which can fail on a
 * URL that parsed well.
 */
#include "base/Url.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* text;
    std::optional<std::string> scheme, user, password, host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query, fragment;
};

TEST(Url, SplitsWithoutResolving)
{
    const SplitCase cases[] = {
        {"https://workspace.pelmir.test/Chat?a=1#x", "https", {}, {}, "workspace.pelmir.test", {}, "/Chat", "a=1", "x"},
        {"pelmir://app", "pelmir", {}, {}, "app", {}, "", {}, {}},
        {"https://u:p@h:8443/p", "https", "u", "p", "h", 8443, "/p", {}, {}},
        {"https://@h/", "https", "", {}, "h", {}, "/", {}, {}},
        {"pelmir-widget://app/MyTasks?", "pelmir-widget", {}, {}, "app", {}, "/MyTasks", "", {}},
        {"/relative/path", {}, {}, {}, {}, {}, "/relative/path", {}, {}},
        {"PELMIR://APP/Calendar", "PELMIR", {}, {}, "APP", {}, "/Calendar", {}, {}},
        {"https://h/a%20b%5Cc", "https", {}, {}, "h", {}, "/a%20b%5Cc", {}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
        EXPECT_EQ(url->text(), c.text);
    }
}

TEST(Url, RejectsWhatCannotBeSplit)
{
    // A port above 65535, a port that is no number and an IPv6 bracket left open.
    for (const char* text : {"https://h:99999/", "https://h:x/", "https://[::1/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
}

TEST(Url, DecodesPathQueryAndLastComponent)
{
    auto url = *Url::parse("https://h/a%20b/c%2Fd.txt?x=1&y=%C3%A9&flag&x=2");
    // The escaped %2F becomes a slash, and the last component is taken after decoding: "d.txt",
    // not "c/d.txt".
    EXPECT_EQ(url.decodedPath(), "/a b/c/d.txt");
    EXPECT_EQ(url.lastPathComponent(), "d.txt");
    auto items = url.queryItems();
    // Repeated names are kept in order, so x counts twice and queryValue returns the first. "flag"
    // has no "=", hence no value rather than an empty one.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].second, "é");
    EXPECT_EQ(items[2].second, std::nullopt);
    EXPECT_EQ(url.queryValue("x"), "1");
    // Both URLs parse; only decoding fails, on a zero byte and on digits that are not hexadecimal.
    EXPECT_FALSE(Url::parse("https://h/%00")->decodedPath());
    EXPECT_FALSE(Url::parse("https://h/%zz")->decodedPath());
}

TEST(Url, FileURLsRoundTripLocalPaths)
{
    auto url = Url::fileURL("/tmp/a b/ü#1.txt");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.filePath(), "/tmp/a b/ü#1.txt");
    // The "#" has to be escaped in the text, or parsing would cut the path there and take the rest
    // for a fragment.
    EXPECT_EQ(Url::parse(url.text())->filePath(), "/tmp/a b/ü#1.txt");
    EXPECT_FALSE(Url::parse("https://h/x")->filePath());
    EXPECT_FALSE(Url::parse("file://otherhost/x")->filePath());
}

} // namespace
