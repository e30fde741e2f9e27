// Faults that fuzzing, sanitizers and the stress tests found, each pinned by a test.
#include "base/Base64.h"
#include "shared/IncomingShareStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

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

} // namespace
