#include "platform/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hollin {
namespace {

using bytes::first_flagged;
using bytes::load8;

bool is_string_stop(unsigned char c) {
    return c == '"' || c == '\\' || c < 0x20;
}

// The index of the first byte that ends a string's plain run, or 8.
std::size_t first_stop(const std::string& word) {
    std::size_t k = 0;
    while (k < 8 && !is_string_stop(static_cast<unsigned char>(word[k]))) ++k;
    return k;
}

void expect_exact_first(const std::string& word) {
    ASSERT_EQ(word.size(), 8u);
    const std::uint64_t mask = bytes::string_stops8(load8(word.data()));
    const std::size_t want = first_stop(word);
    if (want == 8) {
        EXPECT_EQ(mask, 0u) << testing::PrintToString(word);
        return;
    }
    ASSERT_NE(mask, 0u) << testing::PrintToString(word);
    EXPECT_EQ(first_flagged(mask), want) << testing::PrintToString(word);
    // No stop is ever missed, wherever it is.
    for (std::size_t k = 0; k < 8; ++k) {
        if (is_string_stop(static_cast<unsigned char>(word[k]))) {
            EXPECT_NE(mask & (0x80ULL << (8 * k)), 0u) << k << testing::PrintToString(word);
        }
    }
}

// The subtraction borrows out of a found byte into the next one; the words
// below put the bytes that then look found (0x23 after a quote, 0x5D after a
// backslash, 0x20 after a control byte) and high bytes that differ from a
// stop only in the top bit right next to real stops.
TEST(ByteScan, LowestFlaggedStringStopIsExact) {
    const std::string words[] = {
        std::string("abcdefgh"),
        std::string("abc\"defg"),
        std::string("\"#######"),
        std::string("\\]]]]]]]"),
        std::string("\x1f      ", 8),
        std::string("\x00\x20\x21\x22\x23\x5c\x5d\x1f", 8),
        std::string("\x21\x21\x21\x21\x21\x21\x21\x22", 8),
        std::string("\x20\x20\x20\x20\x20\x20\x20\x1f", 8),
        std::string("\x80\x81\xff\xa2\xdc\x9f\xa0\xa1", 8),
        std::string("\xa2\xdc\x9f\x80\x22\x23\x20\x21", 8),
        std::string("\xff\xff\xff\xff\xff\xff\xff\x5c", 8),
        std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
        std::string("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 8),
        std::string("\x7f\x5b\x5d\x21\x23\x80\x1f\x22", 8),
        std::string("\xe4\xb8\xad\x22\x5c\x6e\x00\x20", 8),
        std::string("\x1f\x22\x5c\x00\x00\x00\x00\x00", 8),
    };
    for (const std::string& w : words) expect_exact_first(w);
    // Every stop at every place, after every byte that borrows.
    for (std::size_t at = 0; at < 8; ++at) {
        for (unsigned char before : {0x00, 0x1f, 0x20, 0x21, 0x22, 0x5c, 0x80, 0xff}) {
            for (unsigned char stop : {0x00, 0x1f, 0x22, 0x5c}) {
                std::string w(8, 'x');
                if (at > 0) w[at - 1] = static_cast<char>(before);
                w[at] = static_cast<char>(stop);
                expect_exact_first(w);
            }
        }
    }
    // Words made only of the bytes next to the stops.
    const unsigned char near[] = {0x00, 0x01, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23,
                                  0x5b, 0x5c, 0x5d, 0x7f, 0x80, 0xa2, 0xdc, 0xff};
    std::mt19937 rng(5);
    for (int n = 0; n < 50000; ++n) {
        std::string w(8, '\0');
        for (char& c : w) c = static_cast<char>(near[rng() % std::size(near)]);
        expect_exact_first(w);
    }
}

TEST(ByteScan, QuoteOrBackslashFirstIsExact) {
    const unsigned char near[] = {0x21, 0x22, 0x23, 0x5b, 0x5c, 0x5d, 0x00, 0x80, 0xa2, 0xdc, 'a'};
    std::mt19937 rng(9);
    for (int n = 0; n < 50000; ++n) {
        std::string w(8, '\0');
        for (char& c : w) c = static_cast<char>(near[rng() % std::size(near)]);
        std::size_t want = 0;
        while (want < 8 && w[want] != '"' && w[want] != '\\') ++want;
        const std::uint64_t mask = bytes::quote_or_backslash8(load8(w.data()));
        if (want == 8) {
            EXPECT_EQ(mask, 0u) << testing::PrintToString(w);
        } else {
            ASSERT_NE(mask, 0u) << testing::PrintToString(w);
            EXPECT_EQ(first_flagged(mask), want) << testing::PrintToString(w);
        }
    }
}

TEST(ByteScan, Ascii32LooksAtEveryByte) {
    std::string block(32, 'a');
    EXPECT_TRUE(bytes::ascii32(block.data()));
    block.assign(32, '\x7f');
    EXPECT_TRUE(bytes::ascii32(block.data()));
    for (std::size_t at = 0; at < 32; ++at) {
        for (char high : {'\x80', '\xc3', '\xff'}) {
            std::string b(32, 'a');
            b[at] = high;
            EXPECT_FALSE(bytes::ascii32(b.data())) << at;
        }
    }
}

}  // namespace
}  // namespace hollin
