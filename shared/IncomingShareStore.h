#pragma once

#include "base/Error.h"
#include "base/Folder.h"
#include "base/Url.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SharedFile {
    std::string name;
    std::string type;
    std::int64_t size = 0;

    bool operator==(const SharedFile&) const = default;
};

struct Share {
    std::string id;
    std::string text;
    std::vector<SharedFile> files;

    bool operator==(const Share&) const = default;
};

// Files and text other programs share, kept in the shared container until the page fetches them.
// The store keeps nothing in memory: every call works on the folder tree, so processes meet on disk.
namespace IncomingShareStore {

inline constexpr std::int64_t maxFile = 262'144'000;
inline constexpr std::int64_t maxTotal = 524'288'000;
inline constexpr std::size_t maxFiles = 10;
inline constexpr std::int64_t readChunk = 524'288;
inline constexpr std::int64_t expirySeconds = 86'400;
// The largest share.json written or read. Its files take a few kilobytes at most (ten of them); the rest is
// the share's text, for which this leaves thousands of pages, while a manifest made to exhaust memory is
// refused unread.
inline constexpr std::size_t maxManifestSize = 16 * 1'048'576;
// What one listing reads at most: the manifests of this many shares, and this many bytes of manifests, damaged
// ones included. It takes the newest shares first and stops at the first manifest that would pass the bytes,
// so the page gets the newest shares within both bounds and each older one once the newer are acknowledged
// (or have expired); one manifest of the largest size is always listed, alone.
inline constexpr std::size_t listedShares = 100;
inline constexpr std::size_t listedBytes = maxManifestSize;

inline constexpr const char* errorDomain = "PelmirShare";
inline constexpr const char* storageUnavailable = "Shared storage is unavailable. Install the signed Pelmir app.";
inline constexpr const char* invalidShare = "Invalid share.";
inline constexpr const char* invalidSharedFile = "Invalid shared file.";
inline constexpr const char* tooManyFiles = "Share up to 10 files at a time.";
inline constexpr const char* fileUnavailable = "The shared file is unavailable.";
inline constexpr const char* notAFile = "Choose files, not folders.";
inline constexpr const char* tooLarge = "Share up to 250 MB per file and 500 MB in total.";
inline constexpr const char* fileChanged = "The shared file changed. Try sharing it again.";

Error failure(std::string_view message);

Result<std::filesystem::path> root();
// The root, open: every entry below it is reached from this descriptor.
Result<Folder> openRoot();
Result<std::filesystem::path> folder(std::string_view id);
Result<std::vector<Share>> list();
// The listing from a root already open, as another thread may run it: it touches nothing but what is below.
Result<std::vector<Share>> list(const Folder& root);
// What a reader keeps from one chunk to the next: the last manifest it decoded, as the bytes it was read from, and
// that share's files. A manifest holds the share's text too, up to 16 MiB, whose decoding cost some 70 ms a chunk:
// it is still read for every chunk, with the same bounds and errors, but decoded again only when its bytes differ.
struct ManifestCache {
    std::string id;
    std::string manifest;
    std::vector<SharedFile> files;
};

// The chunk at offset as Base64 text: what the page receives.
Result<std::string> read(std::string_view id, std::int64_t index, std::int64_t offset);
// The same chunk's bytes as they are stored, for a caller that makes the text elsewhere (in the web process); with
// a cache, the manifest is decoded only when it is not the one decoded last.
Result<std::string> readBytes(std::string_view id, std::int64_t index, std::int64_t offset, ManifestCache* cache = nullptr);
// The same from a root already open, as another thread may run it (see list(const Folder&)).
Result<std::string> readBytes(const Folder& root, std::string_view id, std::int64_t index, std::int64_t offset,
    ManifestCache* cache = nullptr);
// The same chunk when the share's manifest is the one the cache holds, bytes for bytes: nothing to decode, so quick
// enough for any thread. Nothing when the manifest would have to be decoded (readBytes does that).
std::optional<Result<std::string>> readBytesKnown(const Folder& root, std::string_view id, std::int64_t index,
    std::int64_t offset, ManifestCache& cache);
// The share goes at once for every reader (its folder is renamed to a hidden name first) and its bytes after: one
// stopped halfway leaves a hidden folder, which a listing removes when it expires, never a share short of files.
Status acknowledge(std::string_view id);
Status acknowledge(const Folder& root, std::string_view id);
Result<Share> save(std::span<const Url> urls, std::string_view text = {});
// The same into a root the caller opened (or failed to), as another thread may run it.
Result<Share> save(const Result<Folder>& root, std::span<const Url> urls, std::string_view text = {});
Result<nlohmann::json> result(std::span<const Share> shares);
// The same value as JSON text, written once from the shares (taken, not copied): what the page receives.
std::string resultText(std::vector<Share> shares);

// The manifest form, shared with the readers of share.json. A manifest listing more than maxFiles files is
// not one: no save writes it.
std::string encode(const Share& share);
std::optional<Share> decode(std::string_view json);

} // namespace IncomingShareStore
