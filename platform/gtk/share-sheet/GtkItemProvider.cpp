/*
 * Wraps one shared item, held as a path, a link, a text or bytes in memory, and answers type
 * queries and loads for it. The payload's kind decides which types are registered, and a load for
 * a type none of them conforms to ends in an error. Each load copies what it needs on the caller's
 * thread, then calls its handler from a detached worker, errors included. Bytes in memory become a
 * file only inside such a load, in a folder removed once the handler returns. A counter of running
 * workers lets the program wait for them before it ends.
 */
#include "platform/gtk/share-sheet/GtkItemProvider.h"

#include "base/FileSystem.h"
#include "base/Uuid.h"
#include "platform/Files.h"
#include "platform/Types.h"
#include "platform/UniformType.h"

#include <algorithm>
#include <thread>

namespace {

// Goes up on the thread that asks and down on the workers, hence atomic. The threads are detached,
// so this count is all that tells whether one still runs.
std::atomic<int> workers = 0;

// Runs the load off the main thread, as a real provider does: a large file is then copied without
// freezing the sheet.
void onWorker(std::function<void()> work)
{
    // Counted before the thread starts, so loadsUnderWay() is already true when the load call
    // returns.
    ++workers;
    std::thread([work = std::move(work)] {
        work();
        // By now the locals of work() are destroyed, so a HandedFile has removed its folder before
        // the count drops.
        --workers;
    }).detach();
}

Error cannotLoad(std::string_view typeIdentifier)
{
    return Error {"ItemProvider", 1, "The item cannot be loaded as " + std::string(typeIdentifier) + "."};
}

// The data written to a private file for as long as the handler runs.
class HandedFile {
public:
    static Result<HandedFile> write(const GtkItemProvider::Data& data, std::string name)
    {
        auto temporary = Files::temporaryDirectory();
        if (!temporary)
            return failWith(temporary.error());
        // A folder of its own for each load keeps two items with the same name apart.
        HandedFile handed(*temporary / ("." + Uuid::random()));
        if (auto created = FileSystem::createDirectory(handed.m_folder); !created) {
            // A folder that was not created is forgotten, so the destructor does not try to remove
            // it. If the write below fails instead, the destructor does the removing.
            handed.m_folder.clear();
            return failWith(created.error());
        }
        // Only the name's last component, whatever the suggested name holds.
        name = std::filesystem::path(name).filename().string();
        // A name ending in a slash has no last component, and ".." would lead out of the folder.
        if (name.empty() || name == "." || name == "..")
            name = "item";
        // The name "Pasted image" with the extension "png" gives "Pasted image.png".
        handed.m_file = handed.m_folder / (data.extension.empty() ? name : name + "." + data.extension);
        if (auto written = FileSystem::writeAtomically(handed.m_file, *data.bytes); !written)
            return failWith(written.error());
        return handed;
    }
    // Empties the source's folder, so that only the object moved to removes it. Returning from
    // write() relies on this.
    HandedFile(HandedFile&& other) noexcept
        : m_folder(std::exchange(other.m_folder, {}))
        , m_file(std::exchange(other.m_file, {}))
    {
    }
    HandedFile(const HandedFile&) = delete;
    HandedFile& operator=(const HandedFile&) = delete;
    HandedFile& operator=(HandedFile&&) = delete;
    ~HandedFile()
    {
        if (!m_folder.empty())
            (void)FileSystem::removeTree(m_folder);
    }
    const std::filesystem::path& file() const { return m_file; }

private:
    explicit HandedFile(std::filesystem::path folder) : m_folder(std::move(folder)) { }
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

} // namespace

GtkItemProvider::GtkItemProvider(Payload payload, std::optional<std::string> suggestedName)
    : m_payload(std::move(payload))
    , m_suggestedName(std::move(suggestedName))
{
}

std::shared_ptr<GtkItemProvider> GtkItemProvider::file(std::filesystem::path path)
{
    // The constructor is private, out of reach of std::make_shared, so these makers call new
    // themselves.
    return std::shared_ptr<GtkItemProvider>(new GtkItemProvider(std::move(path), std::nullopt));
}

std::shared_ptr<GtkItemProvider> GtkItemProvider::link(Url url)
{
    return std::shared_ptr<GtkItemProvider>(new GtkItemProvider(std::move(url), std::nullopt));
}

std::shared_ptr<GtkItemProvider> GtkItemProvider::text(std::string text)
{
    return std::shared_ptr<GtkItemProvider>(new GtkItemProvider(std::move(text), std::nullopt));
}

std::shared_ptr<GtkItemProvider> GtkItemProvider::data(Data data, std::string suggestedName)
{
    return std::shared_ptr<GtkItemProvider>(new GtkItemProvider(std::move(data), std::move(suggestedName)));
}

bool GtkItemProvider::loadsUnderWay() { return workers.load() > 0; }

std::string GtkItemProvider::title() const
{
    if (auto* path = std::get_if<std::filesystem::path>(&m_payload))
        return path->filename().string();
    if (auto* url = std::get_if<Url>(&m_payload))
        return url->text();
    if (auto* text = std::get_if<std::string>(&m_payload)) {
        // One line of the text is enough to recognise it.
        auto line = text->substr(0, text->find('\n'));
        return line.size() > 80 ? line.substr(0, 80) + "…" : line;
    }
    auto& data = std::get<Data>(m_payload);
    // The suggested name comes without its extension, which is added here as it is for the written
    // file.
    return m_suggestedName.value_or("") + (data.extension.empty() ? "" : "." + data.extension);
}

std::string GtkItemProvider::iconName() const
{
    if (std::holds_alternative<std::filesystem::path>(m_payload))
        return "text-x-generic-symbolic";
    if (std::holds_alternative<Url>(m_payload))
        return "insert-link-symbolic";
    if (std::holds_alternative<std::string>(m_payload))
        return "format-justify-left-symbolic";
    return "image-x-generic-symbolic";
}

std::vector<std::string> GtkItemProvider::registeredTypeIdentifiers() const
{
    // A file answers to two types: as an address, and as the MIME type judged from its name alone,
    // without reading the content.
    if (auto* path = std::get_if<std::filesystem::path>(&m_payload))
        return {UniformType::fileURL, Types::mimeTypeForFileName(path->filename().string())};
    if (std::holds_alternative<Url>(m_payload))
        return {UniformType::url};
    if (std::holds_alternative<std::string>(m_payload))
        return {UniformType::utf8PlainText};
    return {std::get<Data>(m_payload).mimeType};
}

bool GtkItemProvider::hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const
{
    return std::ranges::any_of(registeredTypeIdentifiers(),
        [&](auto& type) { return UniformType::conformsTo(type, typeIdentifier); });
}

// The answer is settled here and copied into the worker, which then no longer needs this provider.
// A file yields its address only if the file URL type conforms to the type asked for; under its
// MIME type it is an OtherItem, as data in memory is.
void GtkItemProvider::loadItem(std::string_view typeIdentifier, ItemHandler handler)
{
    ProvidedItem item;
    std::optional<Error> error;
    if (!hasItemConformingToTypeIdentifier(typeIdentifier))
        error = cannotLoad(typeIdentifier);
    else if (auto* path = std::get_if<std::filesystem::path>(&m_payload))
        item = UniformType::conformsTo(UniformType::fileURL, typeIdentifier) ? ProvidedItem(Url::fileURL(path->string()))
                                                                            : ProvidedItem(OtherItem {});
    else if (auto* url = std::get_if<Url>(&m_payload))
        item = *url;
    else if (auto* text = std::get_if<std::string>(&m_payload))
        item = *text;
    else
        item = OtherItem {};
    // std::function takes only copyable callables; behind a shared pointer the handler need not be
    // one.
    auto shared = std::make_shared<ItemHandler>(std::move(handler));
    onWorker([shared, item = std::move(item), error = std::move(error)] { (*shared)(item, error); });
}

void GtkItemProvider::loadFileRepresentation(std::string_view typeIdentifier, FileHandler handler)
{
    auto shared = std::make_shared<FileHandler>(std::move(handler));
    if (!hasItemConformingToTypeIdentifier(typeIdentifier)) {
        onWorker([shared, error = cannotLoad(typeIdentifier)] { (*shared)(std::nullopt, error); });
        return;
    }
    if (auto* path = std::get_if<std::filesystem::path>(&m_payload)) {
        // The file is handed over where it is; it is the user's, never removed.
        onWorker([shared, path = *path] { (*shared)(path, std::nullopt); });
        return;
    }
    if (auto* data = std::get_if<Data>(&m_payload)) {
        // Copying Data copies the pointer to the bytes, not the bytes. The file lasts until the
        // handler returns, so a handler that needs it longer must copy it before then.
        onWorker([shared, data = *data, name = m_suggestedName.value_or("item")] {
            auto handed = HandedFile::write(data, name);
            if (!handed)
                return (*shared)(std::nullopt, handed.error());
            (*shared)(handed->file(), std::nullopt);
        });
        return;
    }
    // Links and texts have no file to hand over, even when the type asked for is theirs.
    onWorker([shared, error = cannotLoad(typeIdentifier)] { (*shared)(std::nullopt, error); });
}
