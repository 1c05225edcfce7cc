/*
 * Checks that UTF-8 length counts scalar values, that an invalid byte counts as one, and that
 * shell quoting wraps text in single quotes.
 */
#include "platform/unicode_text.h"

#include <gtest/gtest.h>

#include "platform/sh_quote.h"

namespace hollin {
namespace {

TEST(UnicodeText, LengthCountsScalarValues) {
    EXPECT_EQ(utf8_length("abc"), 3u);
    EXPECT_EQ(utf8_length("密码😀"), 3u);
    EXPECT_EQ(utf8_length("\xff\xfe"), 2u);
    size_t i = 0;
    // A cut-off sequence yields U+FFFD and advances just one byte.
    EXPECT_EQ(utf8_next("\xe5\xaf", i), U'\xFFFD');
    EXPECT_EQ(i, 1u);
}

TEST(ShQuote, SingleQuotesAreClosedAndEscaped) {
    EXPECT_EQ(sh_quote("/usr/bin/hollin"), "'/usr/bin/hollin'");
    // A quote inside closes the quoting, adds an escaped quote and reopens.
    EXPECT_EQ(sh_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(sh_quote(""), "''");
    EXPECT_EQ(sh_quote("$(x) `y` \"z\""), "'$(x) `y` \"z\"'");
}

}  // namespace
}  // namespace hollin
