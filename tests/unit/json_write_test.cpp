#include "platform/json_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "platform/json_record.h"

namespace hollin {
namespace {

std::string written(std::string_view s) {
    std::string out = "prefix:";  // appends, never replaces
    append_json_string(out, s);
    return out.substr(7);
}

std::string dumped(std::string_view s) {
    return dump_compact(Json(std::string(s)));
}

TEST(JsonWrite, StringsAsTheCompactDumpWritesThem) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::string cases[] = {
        "",
        "plain ascii",
        "quote \" backslash \\ slash /",
        controls,
        std::string("nul \0 inside", 12),
        "del \x7f stays",
        "检查仓库，修好失败的测试。「引号」",
        "emoji \xF0\x9F\x98\x80 and U+10FFFF \xF4\x8F\xBF\xBF",
        "lone continuation \x80 here",
        "cut at the end \xE4\xB8",
        "cut in the middle \xE4\xB8x",
        "overlong \xC0\xAF and \xE0\x80\xAF",
        "surrogate \xED\xA0\x80 half",
        "beyond U+10FFFF \xF4\x90\x80\x80",
        "\xFF\xFE bytes never in UTF-8",
        "valid \xC3\xA9 then broken \xC3 then \"quote\"\n",
        std::string(600, 'y') + "\xE4\xB8" + std::string(600, 'z') + "\xFF",
        std::string(1000, '\n') + "\x80",
    };
    for (const std::string& s : cases)
        EXPECT_EQ(written(s), dumped(s)) << testing::PrintToString(s);
}

// Random byte strings, drawn mostly from bytes that matter to the escaping
// and to UTF-8 decoding.
TEST(JsonWrite, RandomBytesAsTheCompactDumpWritesThem) {
    const unsigned char pool[] = {'a',  ' ',  '"',  '\\', '\n', '\t', '\r', '\b', '\f', 0x00,
                                  0x1F, 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE4, 0xED,
                                  0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F, 0xB8};
    std::mt19937 rng(17);
    std::uniform_int_distribution<size_t> pick(0, sizeof pool - 1), length(0, 40);
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        for (size_t n = length(rng); n > 0; --n) s += static_cast<char>(pool[pick(rng)]);
        ASSERT_EQ(written(s), dumped(s)) << testing::PrintToString(s);
    }
}

TEST(JsonWrite, ListsNumbersAndFlags) {
    const std::vector<std::string> lists[] = {{}, {"a"}, {"p-0000000a", "名字\"", "\x01"}};
    for (const auto& list : lists) {
        std::string out;
        append_json_strings(out, list);
        EXPECT_EQ(out, dump_compact(Json(list)));
    }
    for (std::uint64_t v :
         {std::uint64_t{0}, std::uint64_t{60}, std::numeric_limits<std::uint64_t>::max()}) {
        std::string out;
        append_json_uint(out, v);
        EXPECT_EQ(out, dump_compact(Json(v)));
    }
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1765700000},
                           std::numeric_limits<std::int64_t>::min()}) {
        std::string out;
        append_json_int(out, v);
        EXPECT_EQ(out, dump_compact(Json(v)));
    }
    for (bool v : {true, false}) {
        std::string out;
        append_json_bool(out, v);
        EXPECT_EQ(out, dump_compact(Json(v)));
    }
}

}  // namespace
}  // namespace hollin
