#pragma once
// Byte searches over text several bytes at a time in 64-bit words, for the
// readers that every output line of the agent passes through. Plain C++, no
// instruction set beyond the baseline.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hollin::bytes {

// The word loads below put the first byte in the lowest bits.
static_assert(std::endian::native == std::endian::little);

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

// The high bit of every byte of x equal to c, and maybe of a byte above one:
// the subtraction borrows out of a matching byte, so a byte right after a
// match may be flagged too. Below the first match nothing borrows, so the
// lowest flagged byte is always a real match.
inline std::uint64_t match8(std::uint64_t x, unsigned char c) {
    const std::uint64_t v = x ^ (kOnes * c);
    return (v - kOnes) & ~v & kHighs;
}

// The same for bytes below `limit` (at most 0x80), with the same guarantee:
// a byte borrows only when it is below the limit itself.
inline std::uint64_t below8(std::uint64_t x, unsigned char limit) {
    return (x - kOnes * limit) & ~x & kHighs;
}

// The bytes that end the plain run of a JSON string: a quote, a backslash or
// a control character. The lowest flagged byte is exact, as above: a false
// flag of one part sits above a real find of that same part.
inline std::uint64_t string_stops8(std::uint64_t x) {
    return match8(x, '"') | match8(x, '\\') | below8(x, 0x20);
}

// A quote or a backslash (the string ends of a scan that checks nothing).
inline std::uint64_t quote_or_backslash8(std::uint64_t x) {
    return match8(x, '"') | match8(x, '\\');
}

// Index (0-7) of the lowest flagged byte of a non-zero mask.
inline std::size_t first_flagged(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// The index of the first byte at or after `i` that `stops8` flags, eight bytes
// at a time (the lowest flagged byte of a word being the one), the last few
// bytes one by one with `stop`; the size of `s` when there is none.
template <typename Word, typename Byte>
std::size_t find_first(std::string_view s, std::size_t i, Word stops8, Byte stop) {
    for (; i + 8 <= s.size(); i += 8) {
        if (const std::uint64_t m = stops8(load8(s.data() + i))) return i + first_flagged(m);
    }
    while (i < s.size() && !stop(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// The first quote or backslash at or after `i`.
inline std::size_t find_quote_or_backslash(std::string_view s, std::size_t i) {
    return find_first(s, i, quote_or_backslash8,
                      [](unsigned char c) { return c == '"' || c == '\\'; });
}

// The first quote, backslash or control character at or after `i`.
inline std::size_t find_string_stop(std::string_view s, std::size_t i) {
    return find_first(s, i, string_stops8,
                      [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20; });
}

// Whether the 32 bytes at p are all ASCII: four words OR-ed, one test.
inline bool ascii32(const char* p) {
    return ((load8(p) | load8(p + 8) | load8(p + 16) | load8(p + 24)) & kHighs) == 0;
}

}  // namespace hollin::bytes
