#include "shared/IncomingShareStore.h"

#include "base/Base64.h"
#include "base/FileSystem.h"
#include "base/Uuid.h"
#include "platform/Container.h"
#include "platform/Types.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace IncomingShareStore {
namespace {

nlohmann::json toJSON(const Share& share)
{
    auto files = nlohmann::json::array();
    for (auto& file : share.files)
        files.push_back({{"name", file.name}, {"type", file.type}, {"size", file.size}});
    return {{"id", share.id}, {"text", share.text}, {"files", std::move(files)}};
}

// Removes the staging folder on every path that does not commit it.
class StagingFolder {
public:
    explicit StagingFolder(std::filesystem::path path) : m_path(std::move(path)) { }
    ~StagingFolder()
    {
        if (!m_committed)
            (void)FileSystem::removeTree(m_path);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    void committed() { m_committed = true; }

private:
    std::filesystem::path m_path;
    bool m_committed = false;
};

Result<Share> readManifest(const std::filesystem::path& shareFolder)
{
    auto bytes = FileSystem::readFile(shareFolder / "share.json");
    if (!bytes)
        return failWith(bytes.error());
    auto share = decode(*bytes);
    if (!share)
        return failWith(Error{"JSON", 1, "The data couldn’t be read because it isn’t in the correct format."});
    return *share;
}

} // namespace

Error failure(std::string_view message) { return Error{errorDomain, 1, std::string(message)}; }

// File names are bytes on Linux: text that is not UTF-8 is written with replacement characters
// rather than failing the whole manifest.
std::string encode(const Share& share)
{
    return toJSON(share).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Share> decode(std::string_view json)
{
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    auto id = value.find("id");
    auto text = value.find("text");
    auto files = value.find("files");
    if (id == value.end() || !id->is_string() || text == value.end() || !text->is_string() || files == value.end()
        || !files->is_array())
        return std::nullopt;
    Share share { id->get<std::string>(), text->get<std::string>(), {} };
    for (auto& file : *files) {
        if (!file.is_object())
            return std::nullopt;
        auto name = file.find("name");
        auto type = file.find("type");
        auto size = file.find("size");
        if (name == file.end() || !name->is_string() || type == file.end() || !type->is_string() || size == file.end()
            || !size->is_number_integer())
            return std::nullopt;
        if (size->is_number_unsigned() && size->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        share.files.push_back({name->get<std::string>(), type->get<std::string>(), size->get<std::int64_t>()});
    }
    return share;
}

Result<std::filesystem::path> root()
{
    auto container = Container::directory();
    if (!container)
        return failWith(failure(storageUnavailable));
    auto folder = *container / "IncomingShares";
    if (auto created = FileSystem::createDirectories(folder); !created)
        return failWith(created.error());
    return folder;
}

Result<std::filesystem::path> folder(std::string_view id)
{
    if (!Uuid::isValid(id))
        return failWith(failure(invalidShare));
    auto base = root();
    if (!base)
        return failWith(base.error());
    return *base / std::string(id);
}

Result<std::vector<Share>> list()
{
    auto base = root();
    if (!base)
        return failWith(base.error());
    auto entries = FileSystem::list(*base);
    if (!entries)
        return failWith(entries.error());
    std::ranges::sort(*entries, {}, &FileSystem::Entry::name);
    auto oldest = std::chrono::system_clock::now() - std::chrono::seconds(expirySeconds);
    std::vector<Share> shares;
    for (auto& entry : *entries) {
        if (!entry.modified || *entry.modified < oldest) {
            (void)FileSystem::removeTree(*base / entry.name);
            continue;
        }
        if (!Uuid::isValid(entry.name))
            continue;
        if (auto share = readManifest(*base / entry.name))
            shares.push_back(std::move(*share));
    }
    return shares;
}

Result<std::string> read(std::string_view id, std::int64_t index, std::int64_t offset)
{
    auto shareFolder = folder(id);
    if (!shareFolder)
        return failWith(shareFolder.error());
    auto share = readManifest(*shareFolder);
    if (!share)
        return failWith(share.error());
    if (index < 0 || index >= std::int64_t(share->files.size()) || offset < 0 || offset > share->files[index].size)
        return failWith(failure(invalidSharedFile));
    auto path = *shareFolder / std::to_string(index);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failWith(FileSystem::fileError(errno, path));
    std::string bytes(readChunk, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto count = ::pread(fd, bytes.data() + filled, bytes.size() - filled, offset + filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            auto error = FileSystem::fileError(errno, path);
            ::close(fd);
            return failWith(error);
        }
        if (count == 0)
            break;
        filled += count;
    }
    ::close(fd);
    bytes.resize(filled);
    return Base64::encode(bytes);
}

Status acknowledge(std::string_view id)
{
    auto shareFolder = folder(id);
    if (!shareFolder)
        return failWith(shareFolder.error());
    if (!FileSystem::exists(*shareFolder))
        return {};
    return FileSystem::removeTree(*shareFolder);
}

Result<Share> save(std::span<const Url> urls, std::string_view text)
{
    if (urls.size() > maxFiles || (urls.empty() && text.empty()))
        return failWith(failure(tooManyFiles));
    auto id = Uuid::random();
    auto base = root();
    if (!base)
        return failWith(base.error());
    if (auto created = FileSystem::createDirectories(*base / ("." + id)); !created)
        return failWith(created.error());
    StagingFolder staging(*base / ("." + id));

    Share share { id, std::string(text), {} };
    std::int64_t total = 0;
    for (auto& url : urls) {
        auto source = url.filePath();
        if (!source)
            return failWith(failure(fileUnavailable));
        auto attributes = FileSystem::attributes(*source);
        if (!attributes)
            return failWith(attributes.error());
        if (!attributes->isRegularFile || attributes->isSymbolicLink || !attributes->size)
            return failWith(failure(notAFile));
        auto size = *attributes->size;
        if (size > maxFile || total + size > maxTotal)
            return failWith(failure(tooLarge));
        total += size;
        auto copy = staging.path() / std::to_string(share.files.size());
        if (auto copied = FileSystem::copyFile(*source, copy); !copied)
            return failWith(copied.error());
        auto copied = FileSystem::attributes(copy);
        if (copied.value_or(FileSystem::Attributes {}).size.value_or(0) != size)
            return failWith(failure(fileChanged));
        auto name = std::filesystem::path(*source).filename().string();
        share.files.push_back({name, Types::mimeTypeForFileName(name), size});
    }
    auto manifest = encode(share);
    share = decode(manifest).value_or(share); // handed back exactly as listed later
    if (auto written = FileSystem::writeAtomically(staging.path() / "share.json", manifest); !written)
        return failWith(written.error());
    auto destination = folder(id);
    if (!destination)
        return failWith(destination.error());
    if (auto moved = FileSystem::move(staging.path(), *destination); !moved)
        return failWith(moved.error());
    staging.committed();
    return share;
}

Result<nlohmann::json> result(std::span<const Share> shares)
{
    auto array = nlohmann::json::array();
    for (auto& share : shares)
        array.push_back(toJSON(share));
    // Round-trip through text, as the page receives it.
    auto text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
        return failWith(Error{"JSON", 1, "The data couldn’t be written because it isn’t in the correct format."});
    return nlohmann::json {{"shares", std::move(value)}};
}

} // namespace IncomingShareStore
