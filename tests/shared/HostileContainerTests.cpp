// Another program of the same user can write the shared container. What it plants there (links to the user's
// other files and folders, pipes, devices, manifests that lie) must not let the app or the widgets remove,
// read out or wait on anything, nor hand the page another share's files.
#include "base/Base64.h"
#include "base/FileSystem.h"
#include "shared/IncomingShareStore.h"
#include "shared/WidgetSnapshotFile.h"
#include "support/BoundedCall.h"
#include "support/DeepTree.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace Store = IncomingShareStore;
namespace fs = std::filesystem;

const std::string shareId = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string otherId = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
const char* validSnapshot = R"({"version":1,"language":"en","appearance":{},"validUntil":1,"refresh":"r","open":"o","cards":{}})";

void age(const fs::path& path, int seconds)
{
    struct timespec times[2] {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string manifest(const std::string& id, std::int64_t size)
{
    return Store::encode(Share {id, "", {{"notes.txt", "text/plain", size}}});
}

// Every entry below a folder with its kind and bytes: whether anything there changed or went.
std::map<std::string, std::string> treeOf(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (auto& entry : fs::recursive_directory_iterator(folder)) {
        auto name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name] = "folder";
        else {
            std::ifstream in(entry.path(), std::ios::binary);
            tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

std::vector<std::string> listedIds()
{
    std::vector<std::string> ids;
    if (auto listed = Store::list())
        for (auto& share : *listed)
            ids.push_back(share.id);
    return ids;
}

class NullCenter final : public WidgetCenter {
public:
    void reloadAllTimelines() override { }
    void getCurrentConfigurations(std::function<void(Result<std::vector<WidgetInfo>>)> completion) override
    {
        completion(std::vector<WidgetInfo> {});
    }
};

class HostileContainer : public testing::Test {
protected:
    ScopedDataHome home;
    TemporaryFolder outside; // the user's other files, which nothing in the container may reach

    fs::path container() const { return home.path() / "test.pelmir.shared"; }
    fs::path root() const { return container() / "IncomingShares"; }
    void SetUp() override { fs::create_directories(container()); }

    // The user's documents and photos, days old, with a folder named like a share among them.
    fs::path decoy() const
    {
        auto documents = outside.path() / "Documents";
        writeFile(documents / "report.pdf", "the user's report");
        writeFile(documents / "photo.jpg", "the user's photo");
        writeFile(documents / shareId / "share.json", manifest(shareId, 4));
        writeFile(documents / shareId / "0", "mine");
        for (auto* name : {"report.pdf", "photo.jpg", shareId.c_str()})
            age(documents / name, 3 * 86'400);
        return documents;
    }
};

TEST_F(HostileContainer, AShareRootThatIsALinkIsNotFollowed)
{
    auto documents = decoy();
    auto before = treeOf(documents);
    fs::create_directory_symlink(documents, root());

    struct Case {
        const char* what;
        std::function<bool()> refused;
    };
    const Case cases[] = {
        {"list", [] { return !Store::list(); }},
        {"read", [] { return !Store::read(shareId, 0, 0); }},
        {"acknowledge", [] { return !Store::acknowledge(shareId); }},
        {"save", [] { return !Store::save({}, "into the user's documents?"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.refused());
        EXPECT_EQ(treeOf(documents), before) << "the link's target changed";
        EXPECT_TRUE(fs::is_symlink(root())) << "the link is left for its maker";
    }
}

TEST_F(HostileContainer, AShareFolderThatIsALinkIsNotFollowed)
{
    auto elsewhere = outside.path() / "elsewhere";
    writeFile(elsewhere / "share.json", manifest(shareId, 6));
    writeFile(elsewhere / "0", "secret");
    auto before = treeOf(elsewhere);
    fs::create_directories(root());
    fs::create_directory_symlink(elsewhere, root() / shareId);

    EXPECT_EQ(listedIds(), std::vector<std::string> {});
    auto read = Store::read(shareId, 0, 0);
    EXPECT_FALSE(read) << "read through the link: " << *read;
    // Acknowledging removes what is there, which is the link itself.
    EXPECT_TRUE(Store::acknowledge(shareId));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / shareId)));
    EXPECT_EQ(treeOf(elsewhere), before);
}

TEST_F(HostileContainer, ExpiredEntriesGoWithoutWhatTheyLinkTo)
{
    auto documents = decoy();
    auto before = treeOf(documents);
    fs::create_directories(root());
    // A link named like a share, a share holding links to a folder and a file, and a stray link.
    fs::create_directory_symlink(documents, root() / shareId);
    writeFile(root() / otherId / "share.json", manifest(otherId, 4));
    fs::create_directory_symlink(documents, root() / otherId / "0");
    fs::create_symlink(documents / "report.pdf", root() / otherId / "1");
    fs::create_symlink(documents / "photo.jpg", root() / "stray");
    for (auto& entry : {root() / shareId, root() / otherId, root() / "stray"})
        age(entry, 86'401);

    EXPECT_TRUE(Store::list());
    EXPECT_TRUE(fs::is_empty(root())) << "expired entries stay";
    EXPECT_EQ(treeOf(documents), before) << "a link's target was removed";
}

// Expired trees made to exhaust whoever removes them: the listing removes what it can reach, with a few
// descriptors and little memory, and answers as ever; a tree past all reason is left, and said so.
TEST_F(HostileContainer, ExpiredTreesOfAnyDepthCostTheListingLittle)
{
    auto real = Store::save({}, "kept");
    ASSERT_TRUE(real);
    for (bool fewDescriptors : {true, false}) {
        SCOPED_TRACE(fewDescriptors ? "a few descriptors to open" : "as many descriptors as the system allows");
        ASSERT_TRUE(DeepTree::build(root() / "stray", 300));
        ASSERT_TRUE(DeepTree::build(root() / otherId, 8'000, false));
        age(root() / "stray", 86'401);
        age(root() / otherId, 86'401);
        auto said = outside.path() / "stderr";
        // With a gigabyte of address space at most, outside the sanitizers.
        auto outcome = boundedCall([&] {
            int log = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log < 0 || ::dup2(log, STDERR_FILENO) < 0)
                return false;
            struct rlimit limit { };
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            if (fewDescriptors ? !DeepTree::limitDescriptors(8) : ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return false;
            return listedIds() == std::vector<std::string> {real->id};
        });
        EXPECT_EQ(outcome, BoundedOutcome::Right) << describe(outcome);
        EXPECT_FALSE(fs::exists(root() / "stray"));
        EXPECT_TRUE(fs::exists(root() / otherId));
        auto log = FileSystem::readFile(said).value_or("");
        EXPECT_NE(log.find("“" + otherId + "” is left in place"), std::string::npos) << log;
        DeepTree::remove(root() / "stray");
        DeepTree::remove(root() / otherId);
    }
}

TEST_F(HostileContainer, LinksInsideAShareAreNotFollowed)
{
    auto secret = outside.path() / ".ssh" / "id_rsa";
    writeFile(secret, "-----BEGIN PRIVATE KEY-----");
    auto elsewhere = outside.path() / "share.json";
    writeFile(elsewhere, manifest(shareId, 27));
    struct Case {
        const char* what;
        const char* entry;
        fs::path target;
        bool listed; // the manifest itself is sound
    };
    const Case cases[] = {
        {"a shared file that leads to a secret", "0", secret, true},
        {"a manifest that leads to one elsewhere", "share.json", elsewhere, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        writeFile(root() / shareId / "share.json", manifest(shareId, 27));
        writeFile(root() / shareId / "0", std::string(27, 'x'));
        fs::remove(root() / shareId / c.entry);
        fs::create_symlink(c.target, root() / shareId / c.entry);

        EXPECT_EQ(listedIds(), c.listed ? std::vector<std::string> {shareId} : std::vector<std::string> {});
        auto read = Store::read(shareId, 0, 0);
        ASSERT_FALSE(read) << "read through the link: " << *read;
        EXPECT_EQ(read.error().description.find("PRIVATE"), std::string::npos);
    }
}

// Another program may write more into a shared file, or put a longer one in its place: a read still gives no
// byte past the size that was shared, in every chunk, for a line of text as for a file of several chunks.
TEST_F(HostileContainer, ASharedFileThatGrewGivesNoMoreThanWasShared)
{
    struct Case {
        const char* what;
        std::int64_t size;
        bool replaced; // a new file in its place rather than more written into it
    };
    const Case cases[] = {
        {"a line of text written on", 16, false},
        {"a line of text replaced by a longer one", 16, true},
        {"a file of two chunks written on", Store::readChunk + 5, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        std::string shared(std::size_t(c.size), 'a');
        writeFile(root() / shareId / "share.json", manifest(shareId, c.size));
        writeFile(root() / shareId / "0", shared);
        if (c.replaced)
            writeFile(root() / shareId / "0", shared + std::string(40, 'b'));
        else
            std::ofstream(root() / shareId / "0", std::ios::binary | std::ios::app) << std::string(40, 'b');

        std::string read;
        while (true) {
            auto bytes = Store::readBytes(shareId, 0, std::int64_t(read.size()));
            ASSERT_TRUE(bytes) << bytes.error().description;
            if (bytes->empty())
                break;
            read += *bytes;
        }
        EXPECT_EQ(read, shared);
        EXPECT_EQ(Store::read(shareId, 0, 0), Base64::encode(shared.substr(0, Store::readChunk)));
    }
}

TEST_F(HostileContainer, AManifestSpeaksOnlyForItsOwnFolder)
{
    TemporaryFolder sources;
    auto real = Store::save(std::vector<Url> {Url::fileURL(sources.write("b.txt", "the real share's bytes"))}, "b");
    ASSERT_TRUE(real);
    // A folder whose manifest claims to be the real share.
    auto impostor = shareId;
    writeFile(root() / impostor / "share.json", manifest(real->id, 9));
    writeFile(root() / impostor / "0", "impostor!");

    EXPECT_EQ(listedIds(), std::vector<std::string> {real->id}) << "listed once, from its own folder";
    auto read = Store::read(impostor, 0, 0);
    ASSERT_FALSE(read) << "the impostor's manifest was believed";
    EXPECT_EQ(read.error().description, "The data couldn’t be read because it isn’t in the correct format.");
    EXPECT_EQ(Store::read(real->id, 0, 0), Base64::encode(std::string_view("the real share's bytes")));
    EXPECT_TRUE(Store::acknowledge(impostor));
    EXPECT_EQ(listedIds(), std::vector<std::string> {real->id}) << "acknowledging the impostor left the real share";
}

TEST_F(HostileContainer, OversizedManifestsAreRefused)
{
    std::string entry = R"({"name":"photo.jpg","type":"image/jpeg","size":1})";
    auto withFiles = [&](std::size_t count) {
        std::string files;
        for (std::size_t i = 0; i < count; ++i)
            files += (i ? "," : "") + entry;
        return R"({"id":")" + shareId + R"(","text":"","files":[)" + files + "]}";
    };
    struct Case {
        const char* what;
        std::string manifest;
        bool listed;
    };
    const Case cases[] = {
        {"ten files", withFiles(10), true},
        {"eleven files", withFiles(11), false},
        {"200,000 files", withFiles(200'000), false},
        {"larger than a manifest may be",
            Store::encode(Share {shareId, std::string(Store::maxManifestSize, 't'), {}}), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(root() / shareId / "share.json", c.manifest);
        writeFile(root() / shareId / "0", "x");
        EXPECT_EQ(listedIds(), c.listed ? std::vector<std::string> {shareId} : std::vector<std::string> {});
        EXPECT_EQ(Store::read(shareId, 0, 0).has_value(), c.listed);
    }

    // The save writes no manifest that no reader would take: it fails and leaves nothing.
    fs::remove_all(root());
    auto refused = Store::save({}, std::string(Store::maxManifestSize, 't'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "“share.json”: File too large");
    EXPECT_TRUE(fs::is_empty(root()));
}

// Each of these held the caller for good, or read until memory ran out.
TEST_F(HostileContainer, PipesAndDevicesHoldNoOne)
{
    auto snapshot = container() / WidgetSnapshotFile::fileName;
    auto outsideSnapshot = outside.write("WidgetSnapshot.json", validSnapshot);
    auto share = [&](const char* replaced, std::function<void(const fs::path&)> plant) {
        return [=, this] {
            writeFile(root() / shareId / "share.json", manifest(shareId, 10));
            writeFile(root() / shareId / "0", "0123456789");
            fs::remove(root() / shareId / replaced);
            plant(root() / shareId / replaced);
        };
    };
    auto pipe = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    auto zero = [](const fs::path& path) { fs::create_symlink("/dev/zero", path); };
    auto unlisted = [] { return listedIds().empty() && !Store::read(shareId, 0, 0); };
    auto unread = [] { return listedIds() == std::vector<std::string> {shareId} && !Store::read(shareId, 0, 0); };
    // The widgets read nothing, and the app's next write replaces the entry with the new snapshot.
    auto snapshotRefused = [=] {
        NullCenter center;
        return !WidgetSnapshotFile::read() && WidgetSnapshotFile::write(validSnapshot, center)
            && fs::is_regular_file(fs::symlink_status(snapshot)) && WidgetSnapshotFile::read();
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::function<bool()> rightOutcome;
    };
    const Case cases[] = {
        {"share.json is a pipe", share("share.json", pipe), unlisted},
        {"share.json leads to /dev/zero", share("share.json", zero), unlisted},
        {"a shared file is a pipe", share("0", pipe), unread},
        {"a shared file leads to /dev/zero", share("0", zero), unread},
        {"WidgetSnapshot.json is a pipe", [=] { pipe(snapshot); }, snapshotRefused},
        {"WidgetSnapshot.json leads to /dev/zero", [=] { zero(snapshot); }, snapshotRefused},
        {"WidgetSnapshot.json leads to a snapshot elsewhere", [=] { fs::create_symlink(outsideSnapshot, snapshot); },
            snapshotRefused},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        fs::remove(snapshot);
        c.plant();
        auto outcome = boundedCall(c.rightOutcome);
        EXPECT_EQ(outcome, BoundedOutcome::Right) << describe(outcome);
    }
    EXPECT_EQ(*FileSystem::readFile(outsideSnapshot), validSnapshot) << "the write went through the link";
}

} // namespace
