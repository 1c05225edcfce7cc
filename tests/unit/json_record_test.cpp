#include "platform/json_record.h"

#include <gtest/gtest.h>

#include "platform/json_text.h"

namespace hollin {
namespace {

const std::vector<std::string_view> kKeys = {"a", "b"};

TEST(JsonRecordTest, StrictParseRefusesBomAndTrailingText) {
    EXPECT_TRUE(parse_json_strict(" {\"a\":1} \n\t\r"));
    EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{\"a\":1}"));
    EXPECT_FALSE(parse_json_strict("{\"a\":1} x"));
    EXPECT_FALSE(parse_json_strict("[1,2,]"));
    EXPECT_FALSE(parse_json_strict("[1] [2]"));
    EXPECT_FALSE(parse_json_strict(""));
    EXPECT_FALSE(parse_json_strict("\"\xff\""));  // invalid UTF-8 inside a string
}

// Where reading stops, as a person finds it in an editor: lines from 1,
// columns in characters from 1.
TEST(JsonRecordTest, ErrorPositionIsTheFirstCharacterThatCannotBeRead) {
    struct Case {
        std::string text;
        std::optional<TextPosition> at;
    };
    const std::vector<Case> cases = {
        {R"({"root": "/w", "paused": true,})", TextPosition{1, 31}},
        {"{\n  \"root\": \"/w\",\n  \"paused\": true,\n}", TextPosition{4, 1}},
        {"{\n  \"root\": \"工作区\" x\n}", TextPosition{2, 17}},
        {"{\"paused\": true", TextPosition{1, 16}},
        {"{\"a\":1} x", TextPosition{1, 9}},
        {"\xEF\xBB\xBF{\"a\":1}", TextPosition{1, 1}},
        {"", TextPosition{1, 1}},
        {R"({"a": "\ud800 ok"})", std::nullopt},
        {R"({"paused": true})", std::nullopt},
        {std::string(200, '[') + std::string(200, ']'), std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<TextPosition> at = json_error_position(c.text);
        EXPECT_EQ(at.has_value(), c.at.has_value()) << c.text;
        if (at && c.at) {
            EXPECT_EQ(at->line, c.at->line) << c.text;
            EXPECT_EQ(at->column, c.at->column) << c.text;
        }
    }
}

TEST(JsonRecordTest, DuplicateKeysAreKeptInOrder) {
    auto v = parse_json_strict(R"({"a":1,"x":{"k":1,"k":2},"a":2})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->size(), 3u);
    EXPECT_EQ((*v)["a"], 1);  // lookups see the first
    EXPECT_EQ(v->dump(), R"({"a":1,"x":{"k":1,"k":2},"a":2})");
}

TEST(JsonRecordTest, RecordFieldsByObjectOrArray) {
    struct Case {
        const char* json;
        bool ok;
        const char* a;  // dump of field a, or "" when absent
    };
    const Case cases[] = {
        {R"({"b":2,"a":1})", true, "1"},
        {R"({"b":2})", true, ""},
        {R"({"a":1,"zz":0,"zz":1})", true, "1"},  // unknown keys may repeat
        {R"({"a":1,"a":1})", false, ""},          // a known key twice
        {R"([1,2])", true, "1"},
        {R"([1])", false, ""},
        {R"([1,2,3])", false, ""},
        {R"("text")", false, ""},
        {R"(null)", false, ""},
        {R"({"A":1})", true, ""},  // keys match exactly
    };
    for (const Case& c : cases) {
        auto v = parse_json_strict(c.json);
        ASSERT_TRUE(v) << c.json;
        auto f = record_fields(*v, kKeys);
        ASSERT_EQ(bool(f), c.ok) << c.json;
        if (!c.ok) continue;
        EXPECT_EQ((*f)[0] ? (*f)[0]->dump() : "", c.a) << c.json;
    }
    auto dup = record_fields(*parse_json_strict(R"({"b":1,"b":2})"), kKeys);
    EXPECT_EQ(dup.error(), "duplicate field `b`");
}

TEST(JsonRecordTest, TypedFields) {
    Json v = *parse_json_strict(
        R"({"u":5,"z":-0,"n":-1,"f":1.5,"e":1e2,"big":18446744073709551615,)"
        R"("over":18446744073709551616,"s":"x","b":true,"l":["a","b"],"bad":["a",1],"nul":null})");
    EXPECT_EQ(*field_u64(&v["u"], "u"), 5u);
    EXPECT_EQ(*field_u64(&v["z"], "z"), 0u);
    EXPECT_EQ(*field_u64(&v["big"], "big"), UINT64_MAX);
    for (const char* k : {"n", "f", "e", "over", "s", "nul"}) {
        EXPECT_FALSE(field_u64(&v[k], k)) << k;
    }
    EXPECT_EQ(*field_string(&v["s"], "s"), "x");
    EXPECT_FALSE(field_string(&v["nul"], "nul"));
    EXPECT_TRUE(*field_bool(&v["b"], "b"));
    EXPECT_FALSE(field_bool(&v["s"], "s"));
    EXPECT_EQ(*field_string_list(&v["l"], "l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(field_string_list(&v["bad"], "bad"));
    EXPECT_EQ(field_string(nullptr, "name").error(), "missing field `name`");
}

std::string nest(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonRecordTest, NestingIsBoundedNeverFollowedIntoACrash) {
    struct Case {
        std::string json;
        bool ok;
    };
    const Case cases[] = {
        {nest(kMaxJsonDepth), true},
        {nest(kMaxJsonDepth + 1), false},
        {"{\"a\":" + nest(kMaxJsonDepth - 1) + "}", true},
        {"{\"a\":" + nest(kMaxJsonDepth) + "}", false},
        // The shape that crashed a copying reader: a deep value, then a key.
        {"{\"a\":" + nest(50000) + ",\"b\":1}", false},
        {"{\"a\":" + std::string(50000, '{') + "}", false},
        {"[" + nest(50000) + "," + nest(50000) + "]", false},
    };
    for (const Case& c : cases) {
        auto v = parse_json_strict(c.json);
        EXPECT_EQ(bool(v), c.ok) << c.json.substr(0, 40);
        auto rec = read_record(c.json, {"a", "b"}, 0);
        if (!c.ok) {
            EXPECT_FALSE(rec) << c.json.substr(0, 40);
        }
    }
    EXPECT_EQ(parse_json_strict(nest(kMaxJsonDepth + 1)).error(), "nesting deeper than 128 levels");
}

TEST(JsonRecordTest, LoneSurrogatesReadAsReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* json;
        std::string want;
    };
    const Case cases[] = {
        {R"("\ud800")", r},
        {R"("\uDC00")", r},
        {R"("a\ud83d")", "a" + r},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud800\ud83d\ude00")", r + "\xF0\x9F\x98\x80"},
        {R"("\ud800\ud800")", r + r},
        {R"("\ude00\ud83d")", r + r},
        {R"("\ud800\n")", r + "\n"},
        {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain text
        {R"("\\\ud800")", "\\" + r},
    };
    for (const Case& c : cases) {
        auto v = parse_json_strict(c.json);
        ASSERT_TRUE(v) << c.json << ": " << v.error();
        EXPECT_EQ(v->get<std::string>(), c.want) << c.json;
    }
    auto key = parse_json_strict(R"({"\ud800":"\udc00x"})");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->dump(), "{\"" + r + "\":\"" + r + "x\"}");
    auto rec = read_record(R"({"a":"\ud800","b":1})", {"a", "b"}, 2);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)[0]->get<std::string>(), r);
}

TEST(JsonRecordTest, SurrogateRewriteKeepsInvalidTextInvalid) {
    for (const char* text : {R"("\ud800)", R"(\ud800)", R"(["\ud800",])", R"("\ud80")",
                             R"("\ud800\u00")", R"({"a":"\ud800"} x)"}) {
        EXPECT_FALSE(parse_json_strict(text)) << text;
    }
    std::string storage;
    const std::string plain = R"({"a":"\u00e9 \ud83d\ude00"})";
    EXPECT_EQ(replace_lone_surrogates(plain, storage).data(), plain.data());  // not copied
    const std::string lone = R"({"\ud800":1})";
    std::string_view fixed = replace_lone_surrogates(lone, storage);
    EXPECT_EQ(fixed, R"({"\ufffd":1})");
    EXPECT_EQ(fixed.size(), lone.size());
}

TEST(JsonRecordTest, TopStringReadsAnyValidText) {
    const std::string deep = nest(100000);
    struct Case {
        std::string json;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {R"({"result":"ok"})", "ok"},
        {R"({"x":)" + deep + R"(,"result":"after deep"})", "after deep"},
        {R"({"result":"first","result":"last"})", "last"},
        {R"({"result":"first","result":7})", std::nullopt},
        {R"({"result":"cut \ud83d"})", "cut \xEF\xBF\xBD"},
        {R"({"inner":{"result":"no"}})", std::nullopt},
        {R"([{"result":"no"}])", std::nullopt},
        {R"({"result":"ok"} x)", std::nullopt},
        {"\xEF\xBB\xBF{\"result\":\"bom\"}", std::nullopt},
        {R"({"result":)" + deep, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_top_string(c.json, "result"), c.want) << c.json.substr(0, 60);
    }
}

// The stream reader reads escapes strictly, the masker leniently; both
// read every escape of the grammar alike, lone surrogate halves included.
TEST(JsonEscape, StrictAndLenientReadings) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::size_t strict_size;  // 0: refused
        std::size_t lenient_size;
        std::string lenient;  // the strict text too, when it is not refused
    };
    const Case cases[] = {
        {R"(\n)", 2, 2, "\n"},
        {R"(\t)", 2, 2, "\t"},
        {R"(\b\f)", 2, 2, "\b"},
        {R"(\r)", 2, 2, "\r"},
        {R"(\")", 2, 2, "\""},
        {R"(\\)", 2, 2, "\\"},
        {R"(\/)", 2, 2, "/"},
        {R"(\u00e9x)", 6, 6, "\xC3\xA9"},
        {R"(\u00E9)", 6, 6, "\xC3\xA9"},
        {R"(\ud83d\ude00)", 12, 12, "\xF0\x9F\x98\x80"},
        {R"(\uD83D\uDE00)", 12, 12, "\xF0\x9F\x98\x80"},
        {R"(\ud83dx)", 6, 6, fffd},
        {R"(\ud83d\u0041)", 6, 6, fffd},
        {R"(\ud83d\ud83d)", 6, 6, fffd},
        {R"(\udc00)", 6, 6, fffd},
        {R"(\u12)", 0, 2, "u"},
        {R"(\u12g4)", 0, 2, "u"},
        {R"(\U00e9)", 0, 2, "U"},
        {R"(\x)", 0, 2, "x"},
        {R"(\)", 0, 1, ""},
    };
    for (const Case& c : cases) {
        std::string strict = "kept:", lenient = "kept:";
        EXPECT_EQ(decode_escape(c.text, 0, &strict, EscapeReading::strict), c.strict_size)
            << c.text;
        EXPECT_EQ(decode_escape(c.text, 0, &lenient, EscapeReading::lenient), c.lenient_size)
            << c.text;
        EXPECT_EQ(lenient, "kept:" + c.lenient) << c.text;
        // A refused escape adds nothing.
        EXPECT_EQ(strict, c.strict_size ? lenient : "kept:") << c.text;
        // Without a place for the text, only the size is told.
        EXPECT_EQ(decode_escape(c.text, 0, nullptr, EscapeReading::lenient), c.lenient_size);
    }
    // An escape further on in the text.
    std::string out;
    EXPECT_EQ(decode_escape(R"(ab\u0041c)", 2, &out, EscapeReading::strict), 6u);
    EXPECT_EQ(out, "A");
}

}  // namespace
}  // namespace hollin
