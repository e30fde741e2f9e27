#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

// A broken invariant aborts: libFuzzer then keeps the input as a crash, and the corpus replay fails its test.
namespace Fuzz {

// Set by the corpus replay so that a failure names the input that caused it and keeps its bytes.
inline std::string currentInput;
inline std::span<const std::uint8_t> currentBytes;

[[noreturn]] inline void fail(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", condition, file, line);
    if (!currentInput.empty())
        std::fprintf(stderr, "input: %s\n", currentInput.c_str());
    if (auto* out = currentBytes.data() ? std::fopen("replay-failure.bin", "wb") : nullptr) {
        std::fwrite(currentBytes.data(), 1, currentBytes.size(), out);
        std::fclose(out);
        std::fprintf(stderr, "its bytes are in replay-failure.bin\n");
    }
    std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), as JSON text must be.
inline bool isUTF8(std::string_view text)
{
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned c = bytes[i];
        std::size_t length;
        unsigned lowest;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            length = 2, lowest = 0x80, c &= 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, lowest = 0x800, c &= 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, lowest = 0x10000, c &= 0x07;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            c = c << 6 | (bytes[i + k] & 0x3f);
        }
        if (c < lowest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// Reads structured values out of the fuzzer's bytes; past the end everything is empty or zero.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_rest(data, size) { }

    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        auto value = m_rest.front();
        m_rest = m_rest.subspan(1);
        return value;
    }
    std::int64_t integer()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return std::int64_t(value);
    }
    // A length byte, then that many bytes.
    std::string string()
    {
        std::size_t wanted = byte(); // before looking at what is left
        std::size_t length = std::min(wanted, m_rest.size());
        std::string value(reinterpret_cast<const char*>(m_rest.data()), length);
        m_rest = m_rest.subspan(length);
        return value;
    }

private:
    std::span<const std::uint8_t> m_rest;
};

} // namespace Fuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::Fuzz::fail(#condition, __FILE__, __LINE__))

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
