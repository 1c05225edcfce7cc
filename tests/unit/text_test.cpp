#include "platform/text.h"

#include <gtest/gtest.h>

namespace hollin {
namespace {

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, both, start, end;
    };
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
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
              "a\uFFFDb");
    EXPECT_EQ(utf8_lossy("名字"), "名字");
    EXPECT_TRUE(is_valid_utf8(utf8_lossy("\xe5\x90 x \xc0\xaf")));
}

}  // namespace
}  // namespace hollin
