/*
 * Finds Persian texts by their English key in a compiled gettext catalogue. The first Persian
 * lookup() reads and parses the file, and later ones share the resulting map; other languages get
 * the key back without touching the file. A catalogue that is absent, too large or malformed
 * leaves the map empty, so those lookups return the key as well.
 */
#include "widgets/Translations.h"

#include "base/FileSystem.h"
#include "base/Resources.h"

#include <cstdint>
#include <mutex>

namespace Translations {
namespace {

constexpr std::uint32_t magic = 0x950412de;
constexpr std::uint32_t swappedMagic = 0xde120495;
// Catalogues are a few kilobytes; a larger file is not one of ours.
constexpr std::int64_t maxCatalogSize = 4 << 20;

std::uint32_t swapped(std::uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xff00) | ((value << 8) & 0xff0000) | (value << 24);
}

class Reader {
public:
    Reader(std::string_view bytes, bool swap) : m_bytes(bytes), m_swap(swap) { }

    std::optional<std::uint32_t> word(std::uint64_t offset) const
    {
        // Offsets are 64-bit so that a table position near the 32-bit limit cannot wrap round and
        // pass this check.
        if (offset + 4 > m_bytes.size())
            return std::nullopt;
        // The bytes are read as little-endian on every machine. A file starting de 12 04 95 gives
        // 0x950412de and needs no swap; one starting 95 04 12 de gives 0xde120495, and its words
        // are then reversed.
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(m_bytes[offset + i]);
        return m_swap ? swapped(value) : value;
    }

    // The string described by the (length, offset) pair at this table position.
    std::optional<std::string_view> string(std::uint64_t table, std::uint32_t index) const
    {
        // Each entry takes eight bytes, so entry 3 of a table at 28 has its length at 52 and its
        // offset at 56.
        auto length = word(table + 8ull * index);
        auto offset = word(table + 8ull * index + 4);
        if (!length || !offset || std::uint64_t(*offset) + *length > m_bytes.size())
            return std::nullopt;
        return m_bytes.substr(*offset, *length);
    }

private:
    std::string_view m_bytes;
    bool m_swap;
};

const Catalog& persian()
{
    static Catalog catalog;
    static std::once_flag loaded;
    // Concurrent first callers wait here until the load is over, and from then on the map is only
    // read. Returning early also counts as loaded, so a missing file is not tried again.
    std::call_once(loaded, [] {
        auto path = persianCatalogPath();
        auto attributes = FileSystem::attributes(path);
        if (!attributes || !attributes->isRegularFile || attributes->size.value_or(0) > maxCatalogSize)
            return;
        if (auto bytes = FileSystem::readFile(path)) {
            if (auto parsed = parse(*bytes))
                catalog = std::move(*parsed);
        }
    });
    return catalog;
}

} // namespace

std::optional<Catalog> parse(std::string_view bytes)
{
    Reader probe(bytes, false);
    auto first = probe.word(0);
    if (!first || (*first != magic && *first != swappedMagic))
        return std::nullopt;
    Reader reader(bytes, *first == swappedMagic);
    auto revision = reader.word(4);
    auto count = reader.word(8);
    auto originals = reader.word(12);
    auto translations = reader.word(16);
    // The major revision is in the upper half: 0x00010001 passes, 0x00020000 does not.
    if (!revision || (*revision >> 16) > 1 || !count || !originals || !translations)
        return std::nullopt;
    Catalog catalog;
    for (std::uint32_t index = 0; index < *count; ++index) {
        auto original = reader.string(*originals, index);
        auto translation = reader.string(*translations, index);
        // This also ends the loop when the count is larger than the tables can be; the catalogue
        // is refused whole, never returned in part.
        if (!original || !translation)
            return std::nullopt;
        // Plural forms: the singular comes first, up to the NUL; entries with a context are not ours.
        auto key = original->substr(0, original->find('\0'));
        auto text = translation->substr(0, translation->find('\0'));
        // The empty key holds the catalogue's header. An empty text is an untranslated entry,
        // which must be left out for lookup() to fall back to the key.
        if (key.empty() || key.find('\x04') != std::string_view::npos || text.empty())
            continue;
        // Copies are needed because the views point into the caller's buffer. Of duplicate keys,
        // the first stays.
        catalog.emplace(std::string(key), std::string(text));
    }
    return catalog;
}

// Beside the resources, as gettext lays catalogues out: share/locale when installed, locale/ in the build tree.
std::filesystem::path persianCatalogPath()
{
    return Resources::directory().parent_path() / "locale" / "fa" / "LC_MESSAGES" / "pelmir.mo";
}

std::string lookup(std::string_view language, std::string_view key)
{
    if (language != "fa")
        return std::string(key);
    auto& catalog = persian();
    auto found = catalog.find(key);
    return found == catalog.end() ? std::string(key) : found->second;
}

} // namespace Translations
