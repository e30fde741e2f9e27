/*
 * Checks which links become a workspace page address and which are refused. Each link goes through
 * mapped(), which parses it and hands it to AppLinkDestination::workspaceURL with a host set,
 * WorkspaceOrigins::linkHosts() unless a test passes another. App links carry their path to the
 * workspace host whatever the set holds, while https links must name a host in it and come out as
 * written. The other tests cover how a host set is parsed from text and that concurrent first
 * readers share one set.
 */
#include "main/AppLinkDestination.h"
#include "main/WorkspaceOrigins.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Gives nullopt both when the text is no address and when the mapping refuses it, so an empty
// expectation does not tell which of the two stopped the link.
std::optional<std::string> mapped(const char* link, const HostSet& hosts = WorkspaceOrigins::linkHosts())
{
    auto url = Url::parse(link);
    if (!url)
        return std::nullopt;
    auto result = AppLinkDestination::workspaceURL(*url, hosts);
    return result ? std::optional(result->text()) : std::nullopt;
}

TEST(AppLinkDestination, MapsLinks)
{
    struct Case { const char* link; std::optional<std::string> page; };
    // Near pairs mark the limits: https on port 443 passes with the port kept in the text, port
    // 8443 does not, and an empty user and password before "app" are still refused.
    const Case cases[] = {
        {"pelmir://app/Chat?incomingShare=1", "https://workspace.pelmir.test/Chat?incomingShare=1"},
        {"PELMIR://APP/Calendar", "https://workspace.pelmir.test/Calendar"},
        {"pelmir://app", "https://workspace.pelmir.test"},
        {"pelmir://app/Chat#frag", "https://workspace.pelmir.test/Chat#frag"},
        {"pelmir://app:8080/Chat", {}},
        {"pelmir://other/Chat", {}},
        {"pelmir://user@app/Chat", {}},
        {"pelmir://:@app/Chat", {}},
        {"pelmir:/Chat", {}},
        {"https://workspace.pelmir.test/Chat", "https://workspace.pelmir.test/Chat"},
        {"https://www.pelmir.test:443/MyTasks", "https://www.pelmir.test:443/MyTasks"},
        {"HTTPS://WORKSPACE.pelmir.test/x", "HTTPS://WORKSPACE.pelmir.test/x"},
        {"https://workspace.pelmir.test:8443/Chat", {}},
        {"http://workspace.pelmir.test/Chat", {}},
        {"https://login.pelmir.test/Chat", {}},
        {"https://api.pelmir.test/Chat", {}},
        {"https://evil.test/Chat", {}},
        {"https:///Chat", {}},
        {"https://u:p@workspace.pelmir.test/Chat", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(mapped(c.link), c.page);
    }
}

TEST(AppLinkDestination, ExcludedAndUnsafePaths)
{
    // Letter case and percent-encoding do not hide an excluded path: /%61pi decodes to /api. An
    // encoded backslash, CR, LF, NUL or leading double slash is refused as well.
    for (const char* path : {"/api", "/API/files", "/auth/", "/uploads/x.png", "/assets", "/branding/logo", "/Sso",
             "/sso/", "//evil.test/x", "/a%5Cb", "/a%0Db", "/a%0Ab", "/%2F%2Fevil", "/a%00", "/%61pi"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(mapped((std::string("pelmir://app") + path).c_str()));
        EXPECT_FALSE(mapped((std::string("https://workspace.pelmir.test") + path).c_str()));
    }
    // Exclusion goes by the whole first segment, so /apis and /Chat/api pass. /Sso is excluded by
    // itself, but /Sso/callback below it is not.
    for (const char* path : {"/apis", "/authors", "/Sso/callback", "/assetsX", "/Chat/api"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(mapped((std::string("pelmir://app") + path).c_str()));
    }
}

TEST(AppLinkDestination, HostFileParsing)
{
    EXPECT_EQ(WorkspaceOrigins::parseHosts(" a.test\tb.test\n\n c.test\u2003d.test\u0085e "),
        (HostSet {"a.test", "b.test", "c.test", "d.test", "e"}));
    EXPECT_EQ(WorkspaceOrigins::parseHosts("# comment a.test"), (HostSet {"#", "comment", "a.test"}));
    EXPECT_TRUE(WorkspaceOrigins::parseHosts("a.test \xff").empty()) << "not UTF-8";
    EXPECT_EQ(WorkspaceOrigins::parseHosts("a.test\vb.test\r\fc.test\u00a0d.test\u3000e.test"),
        (HostSet {"a.test", "b.test", "c.test", "d.test", "e.test"}));
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length; as a plain C string the text would end at the
    // NUL and b.test would be lost.
    EXPECT_EQ(WorkspaceOrigins::parseHosts("a.test\0x b.test"s), (HostSet {"a.test\0x"s, "b.test"}))
        << "a NUL is UTF-8, kept as written";
    EXPECT_TRUE(WorkspaceOrigins::parseHosts("a.test\0\xff"s).empty()) << "not UTF-8 after a NUL";
    // Hosts listed with capitals never match a link: links are lower-cased before lookup.
    auto capitals = WorkspaceOrigins::parseHosts("Workspace.Pelmir.Test");
    EXPECT_FALSE(mapped("https://Workspace.Pelmir.Test/Chat", capitals));
    EXPECT_FALSE(mapped("https://workspace.pelmir.test/Chat", capitals));
    EXPECT_EQ(mapped("pelmir://app/Chat", {}), "https://workspace.pelmir.test/Chat") << "app links need no host set";
}

TEST(AppLinkDestination, HostSetsReadOnceFromTheResource)
{
    std::vector<std::thread> threads;
    std::vector<const HostSet*> seen(8);
    // Each thread writes its own element, so no lock is needed, and the joins below come before
    // the pointers are compared.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &WorkspaceOrigins::workspaceHosts(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* set : seen)
        EXPECT_EQ(set, seen[0]);
    EXPECT_EQ(WorkspaceOrigins::linkHosts(), (HostSet {"workspace.pelmir.test", "www.pelmir.test"}));
    EXPECT_EQ(WorkspaceOrigins::workspaceHosts(), (HostSet {"workspace.pelmir.test", "www.pelmir.test",
                                                  "login.pelmir.test", "api.pelmir.test", "files.pelmir.test"}));
    EXPECT_EQ(WorkspaceOrigins::home().text(), "https://workspace.pelmir.test/");
}

} // namespace
