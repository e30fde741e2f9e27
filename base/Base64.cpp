/*
 * Turns bytes into Base64 text through a precomputed table, and turns text back into bytes through
 * GLib after checking its form. Both encode overloads end in encodeInto, which writes into a
 * buffer the caller has already sized with encodedSize and adds no terminator. Decoding reports
 * malformed text as an empty optional, while empty text gives an empty vector.
 */
#include "base/Base64.h"

// GLib parses here, held by the same ownership tools as the platform layer's GLib code.
#include "platform/gtk/glib/GObjectPtr.h"

#include <cstdint>
#include <cstring>

namespace Base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits: a file's chunk is encoded with two lookups per three bytes.
struct PairTable {
    char pairs[4096][2];
    constexpr PairTable() : pairs()
    {
        // The index is 12 bits: the high six choose the first character, the low six the second.
        // 0x4D6 gives 19 and 22, so "TW".
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = alphabet[i >> 6];
            pairs[i][1] = alphabet[i & 63];
        }
    }
};
constexpr PairTable pairTable;

} // namespace

void encodeInto(std::span<const unsigned char> bytes, char* text)
{
    const unsigned char* in = bytes.data();
    std::size_t whole = bytes.size() / 3;
    for (std::size_t i = 0; i < whole; ++i, in += 3, text += 4) {
        std::uint32_t triple = std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
        std::memcpy(text, pairTable.pairs[triple >> 12], 2);
        std::memcpy(text + 2, pairTable.pairs[triple & 0xFFF], 2);
    }
    // The loop left in and text just past the last whole triple. Missing low bits are filled with
    // zeros: a lone 0x4D gives 19 and 16, so "TQ==".
    switch (bytes.size() % 3) {
    case 1:
        text[0] = alphabet[in[0] >> 2];
        text[1] = alphabet[(in[0] & 3) << 4];
        text[2] = text[3] = '=';
        break;
    case 2:
        text[0] = alphabet[in[0] >> 2];
        text[1] = alphabet[(in[0] & 3) << 4 | in[1] >> 4];
        text[2] = alphabet[(in[1] & 15) << 2];
        text[3] = '=';
        break;
    }
}

std::string encode(std::span<const unsigned char> bytes)
{
    std::string text(encodedSize(bytes.size()), '\0');
    encodeInto(bytes, text.data());
    return text;
}

std::string encode(std::string_view bytes)
{
    return encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<unsigned char>> decode(std::string_view text)
{
    // GLib's decoder skips junk silently; only strict text is accepted here.
    if (text.size() % 4)
        return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may stand only in the last two places, and nothing but padding may follow
            // it: "AB=C" fails at the C.
            if (i + 2 < text.size())
                return std::nullopt;
            ++padding;
        } else if (padding || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
            return std::nullopt;
        }
    }
    if (text.empty())
        return std::vector<unsigned char>{};
    // GLib reads up to a terminating null, which a string_view need not have.
    std::string owned(text);
    gsize length = 0;
    GOwned<guchar, g_free> bytes(g_base64_decode(owned.c_str(), &length));
    return std::vector<unsigned char>(bytes.get(), bytes.get() + length);
}

} // namespace Base64
