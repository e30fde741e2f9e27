/*
 * Item providers are asked for their contents as a receiver would ask, and the answers are checked
 * for type, value, thread and the lifetime of any file handed over. Answers come through handlers
 * on another thread, so each test passes them back through a promise and waits on its future.
 * Handlers capture local variables by reference, so a test has to wait for the answer before those
 * variables go out of scope.
 */
#include "ScopedVariable.h"
#include "base/FileSystem.h"
#include "platform/UniformType.h"
#include "platform/gtk/share-sheet/GtkItemProvider.h"
#include "platform/gtk/share-sheet/GtkSharedItems.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The thread is the one the handler ran on, noted there so that the caller can compare it with its
// own.
struct Loaded {
    ProvidedItem item;
    std::optional<Error> error;
    std::thread::id thread;
};

// Turns the handler's answer into a return value. The handler must be called exactly once, as a
// second set_value on the same promise throws.
Loaded loadItem(ItemProvider& provider, std::string_view type)
{
    std::promise<Loaded> answer;
    provider.loadItem(type, ItemHandler([&](ProvidedItem item, std::optional<Error> error) {
        answer.set_value({std::move(item), std::move(error), std::this_thread::get_id()});
    }));
    // The future may be taken after the load has begun: the promise's shared state keeps an answer
    // that came first.
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

TEST(GtkSharedItems, PastedTextIsALinkOnlyWhenItIsOneAddress)
{
    struct Case {
        const char* text;
        const char* kind; // "link", "file" or "text"
        const char* loaded;
    };
    // Space around a lone address is dropped, so the second row loads without its leading blanks
    // and newline. An address among other words leaves the whole text as text, and the colon in
    // "ratio 3:4" does not make it a link.
    const Case cases[] = {
        {"https://example.com/x", "link", "https://example.com/x"},
        {"  https://example.com/x\n", "link", "https://example.com/x"},
        {"see https://example.com/x", "text", "see https://example.com/x"},
        {"hello", "text", "hello"},
        {"ratio 3:4", "text", "ratio 3:4"},
        {"file:///srv/report.pdf", "file", "/srv/report.pdf"},
        {"", "text", ""},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.text);
        auto provider = GtkSharedItems::providerForText(row.text);
        std::string kind = row.kind;
        if (kind == "text") {
            EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier(UniformType::text));
            // Both directions are checked, since text that also offered itself as a URL could be
            // taken for a link by a receiver.
            EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier(UniformType::url));
            EXPECT_EQ(std::get<std::string>(loadItem(*provider, UniformType::text).item), row.loaded);
        } else if (kind == "link") {
            EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier(UniformType::text));
            EXPECT_EQ(std::get<Url>(loadItem(*provider, UniformType::url).item).text(), row.loaded);
        } else {
            EXPECT_EQ(std::get<Url>(loadItem(*provider, UniformType::fileURL).item).filePath(), row.loaded);
        }
    }
}

TEST(GtkItemProvider, LoadsAnswerOnAnotherThreadAndRefuseOtherTypes)
{
    auto text = GtkItemProvider::text("words");
    auto loaded = loadItem(*text, UniformType::text);
    EXPECT_NE(loaded.thread, std::this_thread::get_id());
    EXPECT_EQ(std::get<std::string>(loaded.item), "words");
    auto refused = loadItem(*text, UniformType::fileURL);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(refused.item));
    ASSERT_TRUE(refused.error);

    // A file is handed over where it is, and stays.
    TemporaryFolder folder;
    auto path = folder.write("report.pdf", "%PDF");
    auto file = GtkItemProvider::file(path);
    EXPECT_EQ(file->registeredTypeIdentifiers(), (std::vector<std::string> {UniformType::fileURL, "application/pdf"}));
    std::promise<std::optional<fs::path>> handed;
    file->loadFileRepresentation("application/pdf", FileHandler([&](std::optional<fs::path> given, std::optional<Error>) {
        handed.set_value(given);
    }));
    // The same path comes back, so no copy was made. An empty optional would compare unequal and
    // fail here as well.
    EXPECT_EQ(handed.get_future().get(), path);
    EXPECT_TRUE(fs::exists(path));
}

TEST(GtkItemProvider, DataIsHandedAsAPrivateFileThatLastsAsLongAsTheHandler)
{
    TemporaryFolder cache;
    ScopedVariable variable("XDG_CACHE_HOME", cache.path().string());
    // The first byte, 0x89, cannot begin a UTF-8 character, so the later comparison would show any
    // handling of the data as text.
    auto bytes = std::make_shared<const std::string>("\x89PNG data");
    auto image = GtkItemProvider::data({"image/png", "png", bytes}, "Pasted image");
    EXPECT_EQ(image->registeredTypeIdentifiers(), std::vector<std::string> {"image/png"});
    EXPECT_EQ(image->suggestedName(), "Pasted image");
    EXPECT_FALSE(image->hasItemConformingToTypeIdentifier(UniformType::fileURL));

    // What the handler saw is copied out while it runs, because the file is removed once it
    // returns and could not be read afterwards.
    struct Seen {
        fs::path file;
        std::string bytes;
        bool insidePrivateFolder = false;
    };
    std::promise<Seen> seen;
    image->loadFileRepresentation("image/png", FileHandler([&](std::optional<fs::path> file, std::optional<Error> error) {
        Seen what;
        if (file) {
            what.file = *file;
            what.bytes = FileSystem::readFile(*file).value_or("");
            // The added slash keeps a sibling whose name merely begins with "tmp" from counting as
            // inside.
            what.insidePrivateFolder = file->string().starts_with((cache.path() / "pelmir" / "tmp").string() + "/");
        } else {
            // The error's description takes the place of the bytes, so a failed load shows its
            // reason in the comparison below.
            what.bytes = error ? error->description : "";
        }
        seen.set_value(what);
    }));
    auto what = seen.get_future().get();
    EXPECT_EQ(what.file.filename(), "Pasted image.png");
    EXPECT_EQ(what.bytes, *bytes);
    EXPECT_TRUE(what.insidePrivateFolder);
    // Gone once the handler has returned.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The future becomes ready inside the handler, before it has returned, so the file may still
    // exist at this point. Polling until no load is under way avoids that race.
    while (GtkItemProvider::loadsUnderWay() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(GtkItemProvider::loadsUnderWay());
    EXPECT_FALSE(fs::exists(what.file));
    // Nothing at all may be left, so a folder made just to hold the file has to go too.
    EXPECT_TRUE(fs::is_empty(cache.path() / "pelmir" / "tmp"));
}

} // namespace
