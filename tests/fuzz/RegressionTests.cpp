// Faults that fuzzing, sanitizers and the stress tests found, each pinned by a test.
#include "base/Base64.h"
#include "main/AppLinkDestination.h"
#include "shared/IncomingShareStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

namespace Store = IncomingShareStore;

// File names on Linux are bytes, not always UTF-8; the manifest is JSON and must stay writable.
TEST(ReliabilityRegressions, FileNamesThatAreNotUTF8)
{
    ScopedDataHome home;
    TemporaryFolder sources;
    std::vector<Url> urls = {Url::fileURL(sources.write("caf\xe9.txt", "latin-1 name")),
        Url::fileURL(sources.write("\xff\xfe", "two stray bytes"))};
    auto share = Store::save(urls, "text");
    ASSERT_TRUE(share) << share.error().description;
    EXPECT_EQ(share->files[0].name, "caf\uFFFD.txt") << "undecodable bytes become replacement characters";
    EXPECT_EQ(share->files[0].type, "text/plain");
    EXPECT_EQ(share->files[1].name, "\uFFFD\uFFFD");
    auto listed = Store::list();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, std::vector<Share> {*share}) << "the share saved is the share listed";
    EXPECT_EQ(Store::read(share->id, 0, 0), Base64::encode(std::string_view("latin-1 name")));
    EXPECT_TRUE(Store::result(*listed));

    Share made {"ID", "bad \xc3 text", {{"\xe9", "text/plain", 1}}};
    auto manifest = Store::encode(made);
    EXPECT_EQ(Store::decode(manifest), (Share {"ID", "bad \uFFFD text", {{"\uFFFD", "text/plain", 1}}}));
    EXPECT_TRUE(Store::result(std::span(&made, 1)));
}

// The engine resolves dot segments before loading, so they could lead a link to an excluded page.
TEST(ReliabilityRegressions, DotSegmentsInLinks)
{
    struct Case { const char* link; bool mapped; };
    const Case cases[] = {
        {"pelmir://app/x/../api/files", false},
        {"pelmir://app/../auth", false},
        {"pelmir://app/%2e%2E/uploads/x.png", false},
        {"pelmir://app/Chat/./../branding", false},
        {"https://workspace.pelmir.test/Chat/%2E%2E/Sso", false},
        {"pelmir://app/.", false},
        {"pelmir://app/Chat/..", false},
        {"pelmir://app/a..b/.well-known/x./...", true},
        {"pelmir://app/Chat?x=/../api", true},
        {"pelmir://app/Chat#/../api", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(AppLinkDestination::workspaceURL(*Url::parse(c.link)).has_value(), c.mapped);
    }
}

// A link with user information and a bad port must not cost memory each time it is refused.
TEST(ReliabilityRegressions, RefusedLinksLeakNothing)
{
    const char* links[] = {"pelmir://user@app:x/Chat", "pelmir-widget://@et:t", "https://u:p@h:99999999999/"};
    auto parseAll = [&] {
        for (int i = 0; i < 2000; ++i)
            for (auto* link : links)
                EXPECT_FALSE(Url::parse(link));
    };
    parseAll(); // warm up whatever is allocated once
    auto before = ::mallinfo2().uordblks;
    parseAll();
    auto after = ::mallinfo2().uordblks;
    // The leak was over 128 bytes a link: 750 kB here. (Under AddressSanitizer these figures stay 0,
    // and its leak check takes over.)
    EXPECT_LT(after, before + 64 * 1024) << after - before << " bytes more";
}

} // namespace
