/*
 * Exercises the text helpers: trimming white space from one or both ends, checking UTF-8 and
 * repairing it with replacement characters. A table drives the trim cases. The fast validity check
 * is compared byte for byte with utf8cpp's `utf8::is_valid` over every short non-ASCII sequence,
 * placed at several offsets.
 */
#include "platform/text.h"

#include <gtest/gtest.h>
#include <utf8cpp/utf8.h>

namespace hollin {
namespace {

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, both, start, end;
    };
    // Each row holds the input, then the expected result of trimming both ends, only the start and
    // only the end.
    const Case cases[] = {
        {"  a b \t", "a b", "a b \t", "  a b"},
        {"\r\nx\r\n", "x", "x\r\n", "\r\nx"},
        {"\u3000名字\u3000", "名字", "名字\u3000", "\u3000名字"},
        {"\u00a0x\u0085", "x", "x\u0085", "\u00a0x"},
        {"\u2028\u2029\u202f\u205f\u1680\u2000\u200ax", "x", "x",
         "\u2028\u2029\u202f\u205f\u1680\u2000\u200ax"},
        // Zero-width space and the byte-order mark are not white space.
        {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
        {"\ufeffx", "\ufeffx", "\ufeffx", "\ufeffx"},
        {" \t ", "", "", ""},
        {"", "", "", ""},
        // Invalid bytes are kept as ordinary characters.
        {" \xff ", "\xff", "\xff ", " \xff"},
    };
    for (const Case& c : cases) {
        // Streaming `c.in` names the failing row in the test output.
        EXPECT_EQ(trim_ws(c.in), c.both) << c.in;
        EXPECT_EQ(trim_start_ws(c.in), c.start) << c.in;
        EXPECT_EQ(trim_end_ws(c.in), c.end) << c.in;
    }
}

TEST(TextTest, ValidatesAndRepairsUtf8) {
    EXPECT_TRUE(is_valid_utf8("名字 ok"));
    EXPECT_FALSE(is_valid_utf8("a\xff"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    // The literal is split in two because "\xffb" would be read as one hex escape that takes in
    // the 'b'. One bad byte gives one U+FFFD.
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
              "a\uFFFDb");
    EXPECT_EQ(utf8_lossy("名字"), "名字");
    // Repaired output must always validate, even when a sequence is cut short or overlong.
    EXPECT_TRUE(is_valid_utf8(utf8_lossy("\xe5\x90 x \xc0\xaf")));
}

}  // namespace
}  // namespace hollin

// The fast check must give utf8cpp's verdict on every short sequence, also
// where the eight- or thirty-two-byte ASCII skip ends in the middle of one.
TEST(IsValidUtf8, AgreesWithUtf8cppOnAllShortSequences) {
    // With a 7-byte pad the first tested byte is the last one of an 8-byte block, and with 8 it
    // starts the next one. 31, 32 and 39 (32 + 7) do the same around the 32-byte block.
    for (const std::string& pad :
         {std::string(), std::string(7, 'a'), std::string(8, 'a'), std::string(31, 'a'),
          std::string(32, 'a'), std::string(39, 'a')}) {
        std::string s = pad + "xxx";
        const size_t at = pad.size();
        for (unsigned a = 0x80; a < 0x100; ++a) {
            for (unsigned b = 0; b < 0x100; ++b) {
                // The third byte is stepped one at a time only when `b` is a continuation byte
                // (0x80–0xBF). Otherwise the sequence already fails at `b`, so a few samples of
                // `c` are enough: 0x00, 0x3F, 0x7E, 0xBD and 0xFC.
                for (unsigned c = 0; c < 0x100; c += (b >= 0x80 && b < 0xC0) ? 1 : 0x3F) {
                    s[at] = static_cast<char>(a);
                    s[at + 1] = static_cast<char>(b);
                    s[at + 2] = static_cast<char>(c);
                    // Each triple is also cut to one and two bytes, so sequences truncated at the
                    // end of the string are covered.
                    for (size_t len : {at + 1, at + 2, at + 3}) {
                        std::string_view v(s.data(), len);
                        ASSERT_EQ(hollin::is_valid_utf8(v), utf8::is_valid(v.begin(), v.end()))
                            << std::hex << a << ' ' << b << ' ' << c << " len " << len;
                    }
                }
            }
        }
    }
    EXPECT_TRUE(hollin::is_valid_utf8("\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(hollin::is_valid_utf8("\xF4\x90\x80\x80"));
    EXPECT_FALSE(hollin::is_valid_utf8("\xF0\x8F\xBF\xBF"));
    EXPECT_FALSE(hollin::is_valid_utf8("\xED\xA0\x80"));
}
