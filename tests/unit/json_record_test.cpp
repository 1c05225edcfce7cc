#include "platform/json_record.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hollin
