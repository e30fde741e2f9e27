#include "shared/IncomingShareStore.h"

#include "base/Base64.h"
#include "base/FileSystem.h"
#include "base/Folder.h"
#include "base/Uuid.h"
#include "platform/Container.h"
#include "platform/Types.h"
#include "shared/ShareManifestReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

// Another program of the same user can write the container. Every entry below the root is therefore
// reached from the root's own descriptor, one name at a time and never through a link (Folder): a link
// planted as the root, a share folder or a file cannot make a listing remove, or a read hand to the page,
// anything outside the container. Files are read only when regular and only within a bound, so a pipe or a
// device cannot hold the app or fill its memory.
namespace IncomingShareStore {
namespace {

constexpr const char* manifestName = "share.json";

nlohmann::json toJSON(const Share& share)
{
    auto files = nlohmann::json::array();
    for (auto& file : share.files)
        files.push_back({{"name", file.name}, {"type", file.type}, {"size", file.size}});
    return {{"id", share.id}, {"text", share.text}, {"files", std::move(files)}};
}

// A text of megabytes is moved into the value, not copied.
nlohmann::json toJSON(Share&& share)
{
    auto files = nlohmann::json::array();
    for (auto& file : share.files)
        files.push_back({{"name", std::move(file.name)}, {"type", std::move(file.type)}, {"size", file.size}});
    return {{"id", std::move(share.id)}, {"text", std::move(share.text)}, {"files", std::move(files)}};
}

std::string dumped(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

Error badManifest() { return Error{"JSON", 1, "The data couldn’t be read because it isn’t in the correct format."}; }

// Removes the staging folder on every path that does not commit it.
class StagingFolder {
public:
    StagingFolder(const Folder& root, std::string name) : m_root(root), m_name(std::move(name)) { }
    ~StagingFolder()
    {
        if (!m_committed)
            (void)m_root.removeTree(m_name);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    void committed() { m_committed = true; }

private:
    const Folder& m_root;
    std::string m_name;
    bool m_committed = false;
};

struct OpenShare {
    Folder folder;
    Share share;
};

// A manifest is believed only about its own folder: one naming another share would send the page's reads and
// acknowledgements there, so it counts as damaged.
Result<Share> decodeFor(std::string_view bytes, const std::string& id)
{
    auto share = decode(bytes);
    if (!share || share->id != id)
        return failWith(badManifest());
    return std::move(*share);
}

// A share's folder and its manifest, read afresh every time; decoded only when it is not the cache's. Without
// mayDecode, a manifest that would need decoding gives nothing (and no error).
std::optional<Result<OpenShare>> openShare(const Folder& root, const std::string& id, ManifestCache* cache, bool mayDecode)
{
    auto folder = root.openFolder(id);
    if (!folder) // worded as before: the manifest could not be opened
        return failWith(FileSystem::fileError(folder.error().code, manifestName));
    auto bytes = folder->readFile(manifestName, maxManifestSize);
    if (!bytes)
        return failWith(bytes.error());
    // The same bytes decode to the same share: the answer is the one a fresh decoding gives.
    if (cache && cache->id == id && cache->manifest == *bytes)
        return OpenShare {std::move(*folder), Share {id, {}, cache->files}};
    if (!mayDecode)
        return std::nullopt;
    auto share = decodeFor(*bytes, id);
    if (!share)
        return failWith(share.error());
    if (cache)
        *cache = ManifestCache {id, std::move(*bytes), share->files};
    return OpenShare {std::move(*folder), std::move(*share)};
}

// A share folder a listing may read, by its age.
struct Candidate {
    std::string name;
    std::chrono::system_clock::time_point modified;
};

// Newest first; of two as old, the one that sorts first by name.
bool newerFirst(const Candidate& a, const Candidate& b)
{
    return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
}

// The size of the share's manifest, when it is a regular file that a reader would take.
std::optional<std::size_t> manifestSize(const Folder& share)
{
    auto file = share.openFile(manifestName);
    struct stat info { };
    if (!file || ::fstat(file->get(), &info) != 0 || std::uint64_t(info.st_size) > maxManifestSize)
        return std::nullopt;
    return std::size_t(info.st_size);
}

} // namespace

// The root, made when missing. The container itself is found by its path, as the user's settings say; the
// root inside it must be a real folder: a link there is refused rather than followed.
Result<Folder> openRoot()
{
    auto container = Container::directory();
    if (!container)
        return failWith(failure(storageUnavailable));
    auto folder = Folder::open(*container);
    if (!folder)
        return failWith(folder.error());
    return folder->createFolder("IncomingShares", true);
}

Error failure(std::string_view message) { return Error{errorDomain, 1, std::string(message)}; }

// File names are bytes on Linux: text that is not UTF-8 is written with replacement characters
// rather than failing the whole manifest.
std::string encode(const Share& share) { return dumped(toJSON(share)); }

std::optional<Share> decode(std::string_view json) { return ShareManifestReader::read(json, maxFiles); }

Result<std::filesystem::path> root()
{
    auto folder = openRoot();
    if (!folder)
        return failWith(folder.error());
    return folder->path();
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
    auto base = openRoot();
    if (!base)
        return failWith(base.error());
    return list(*base);
}

Result<std::vector<Share>> list(const Folder& base)
{
    // The root is read one entry at a time and only the newest share folders are held, so a root of any size
    // costs the memory of listedShares names.
    auto oldest = std::chrono::system_clock::now() - std::chrono::seconds(expirySeconds);
    std::vector<Candidate> newest;
    auto visited = base.visit([&](const FileSystem::Entry& entry) {
        if (!entry.modified || *entry.modified < oldest) {
            // An expired link goes itself; what it points to is not the store's.
            (void)base.removeTree(entry.name);
            return true;
        }
        if (!Uuid::isValid(entry.name))
            return true;
        // A heap whose top is the oldest held, which a newer one pushes out.
        newest.push_back({entry.name, *entry.modified});
        std::ranges::push_heap(newest, newerFirst);
        if (newest.size() > listedShares) {
            std::ranges::pop_heap(newest, newerFirst);
            newest.pop_back();
        }
        return true;
    });
    if (!visited)
        return failWith(visited.error());
    std::ranges::sort(newest, newerFirst);

    std::vector<Share> shares;
    std::size_t bytesRead = 0;
    for (auto& candidate : newest) {
        auto folder = base.openFolder(candidate.name);
        if (!folder)
            continue;
        auto size = manifestSize(*folder);
        if (!size)
            continue; // never listed: no reader takes it
        if (bytesRead + *size > listedBytes)
            break; // it comes once the newer ones are acknowledged
        bytesRead += *size;
        // No more than was measured: a manifest that grew meanwhile is skipped, not read past the bound.
        auto bytes = folder->readFile(manifestName, *size);
        if (!bytes)
            continue;
        if (auto share = decodeFor(*bytes, candidate.name))
            shares.push_back(std::move(*share));
    }
    std::ranges::sort(shares, {}, &Share::id);
    return shares;
}

Result<std::string> readBytes(std::string_view id, std::int64_t index, std::int64_t offset, ManifestCache* cache)
{
    if (!Uuid::isValid(id))
        return failWith(failure(invalidShare));
    auto base = openRoot();
    if (!base)
        return failWith(base.error());
    return readBytes(*base, id, index, offset, cache);
}

namespace {

std::optional<Result<std::string>> readShareChunk(const Folder& base, std::string_view id, std::int64_t index,
    std::int64_t offset, ManifestCache* cache, bool mayDecode)
{
    if (!Uuid::isValid(id))
        return failWith(failure(invalidShare));
    auto share = openShare(base, std::string(id), cache, mayDecode);
    if (!share)
        return std::nullopt;
    auto& opened = *share;
    if (!opened)
        return failWith(opened.error());
    auto& files = opened->share.files;
    if (index < 0 || index >= std::int64_t(files.size()) || offset < 0 || offset > files[index].size)
        return failWith(failure(invalidSharedFile));
    auto name = std::to_string(index);
    auto file = opened->folder.openFile(name);
    if (!file)
        return failWith(file.error());
    // Never past the size that was shared: a file that grew since gives no more than it had.
    auto wanted = std::size_t(std::min(readChunk, files[index].size - offset));
    std::string bytes(wanted, '\0');
    std::size_t filled = 0;
    while (filled < wanted) {
        auto count = ::pread(file->get(), bytes.data() + filled, wanted - filled, offset + std::int64_t(filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failWith(FileSystem::fileError(errno, name));
        if (count == 0)
            break;
        filled += std::size_t(count);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace

Result<std::string> readBytes(const Folder& base, std::string_view id, std::int64_t index, std::int64_t offset,
    ManifestCache* cache)
{
    return *readShareChunk(base, id, index, offset, cache, true);
}

std::optional<Result<std::string>> readBytesKnown(const Folder& base, std::string_view id, std::int64_t index,
    std::int64_t offset, ManifestCache& cache)
{
    return readShareChunk(base, id, index, offset, &cache, false);
}

Result<std::string> read(std::string_view id, std::int64_t index, std::int64_t offset)
{
    auto bytes = readBytes(id, index, offset);
    if (!bytes)
        return failWith(bytes.error());
    return Base64::encode(*bytes);
}

Status acknowledge(std::string_view id)
{
    if (!Uuid::isValid(id))
        return failWith(failure(invalidShare));
    auto base = openRoot();
    if (!base)
        return failWith(base.error());
    return acknowledge(*base, id);
}

Status acknowledge(const Folder& base, std::string_view id)
{
    if (!Uuid::isValid(id))
        return failWith(failure(invalidShare));
    // What is there goes, without following a link: a link named like a share is renamed and removed itself.
    // The rename takes the share from every reader at once; the removal of its bytes can take tens of ms.
    auto removing = ".removing-" + Uuid::random();
    if (auto moved = base.rename(id, removing); !moved) {
        if (moved.error().code == ENOENT)
            return {};
        // Any other refusal: removed in place, which reports its own error.
        return base.removeTree(id);
    }
    return base.removeTree(removing);
}

Result<Share> save(std::span<const Url> urls, std::string_view text)
{
    if (urls.size() > maxFiles || (urls.empty() && text.empty()))
        return failWith(failure(tooManyFiles));
    return save(openRoot(), urls, text);
}

Result<Share> save(const Result<Folder>& root, std::span<const Url> urls, std::string_view text)
{
    if (urls.size() > maxFiles || (urls.empty() && text.empty()))
        return failWith(failure(tooManyFiles));
    if (!root)
        return failWith(root.error());
    auto& base = *root;
    auto id = Uuid::random();
    auto stagingName = "." + id;
    auto staged = base.createFolder(stagingName, false);
    if (!staged)
        return failWith(staged.error());
    StagingFolder staging(base, stagingName);

    // A power cut must never leave a committed share short of its bytes, nor take a share back after the
    // sheet said it was posted. So each file is flushed as it is copied (copyIn), the manifest is written
    // and flushed after them, the staging folder's entries are flushed with it (writeAtomically), and only
    // then does the rename commit; the root is flushed last, so that the rename itself lasts.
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
        auto copied = staged->copyIn(*source, std::to_string(share.files.size()));
        if (!copied)
            return failWith(copied.error());
        if (*copied != size)
            return failWith(failure(fileChanged));
        auto name = std::filesystem::path(*source).filename().string();
        share.files.push_back({name, Types::mimeTypeForFileName(name), size});
    }
    auto manifest = encode(share);
    // No reader would take it: refused here rather than posted and never seen.
    if (manifest.size() > maxManifestSize)
        return failWith(FileSystem::fileError(EFBIG, manifestName));
    share = decode(manifest).value_or(share); // handed back exactly as listed later
    if (auto written = staged->writeAtomically(manifestName, manifest); !written)
        return failWith(written.error());
    if (auto moved = base.rename(stagingName, id); !moved)
        return failWith(moved.error());
    staging.committed();
    if (auto flushed = base.sync(); !flushed) {
        // Not known to last: taken back, so that the error the sender sees is true.
        (void)base.removeTree(id);
        return failWith(flushed.error());
    }
    return share;
}

Result<nlohmann::json> result(std::span<const Share> shares)
{
    auto array = nlohmann::json::array();
    for (auto& share : shares)
        array.push_back(toJSON(share));
    // Round-trip through text, as the page receives it.
    auto text = dumped(array);
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
        return failWith(Error{"JSON", 1, "The data couldn’t be written because it isn’t in the correct format."});
    return nlohmann::json {{"shares", std::move(value)}};
}

std::string resultText(std::vector<Share> shares)
{
    // Written share by share into the one text that is sent: the page's reply is never built as a tree, nor
    // parsed again, and each share's text is given up as soon as it is written.
    std::string text = R"({"shares":[)";
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (i)
            text += ',';
        text += dumped(toJSON(std::move(shares[i])));
    }
    text += "]}";
    return text;
}

} // namespace IncomingShareStore
