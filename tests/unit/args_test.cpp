/*
 * Tests Args, which reads typed values from a command's JSON payload by key and throws ArgError
 * when a value is missing or of the wrong kind. Each test parses a payload, wraps it with a
 * command name, reads keys and compares either the value or the error text. The error text names
 * both the command and the quoted key, so the page can show which argument of which call was
 * wrong.
 */
#include "app/args.h"

#include <gtest/gtest.h>

#include "platform/json_record.h"

namespace hollin {
namespace {

// Plain Json::parse, unlike the duplicate-key test below, which needs parse_json_strict so that a
// repeated key survives into the payload.
Json parse(const char* text) {
    return Json::parse(text);
}

// Returns the ArgError text. Returns "(no error)" when read succeeds, so an unexpected success
// shows up as a mismatch in EXPECT_EQ. Any other exception type propagates.
std::string arg_error(const std::function<void()>& read) {
    try {
        read();
    } catch (const ArgError& e) {
        return e.text;
    }
    return "(no error)";
}

TEST(Args, CountAcceptsOnlyUnsignedWholeNumbers) {
    struct Case {
        const char* payload;
        bool ok;
        std::uint64_t value;
    };
    // The bounds are exact: UINT64_MAX is read and one past it is refused. -0, 1.0 and 1e3 are
    // refused although each denotes a whole number, so count accepts only what parses as an
    // unsigned integer, not any whole value. Strings, null, booleans and an absent key throw as
    // well.
    const Case cases[] = {
        {R"({"id": 0})", true, 0},
        {R"({"id": 42})", true, 42},
        {R"({"id": 18446744073709551615})", true, UINT64_MAX},
        {R"({"id": 18446744073709551616})", false, 0},
        {R"({"id": -1})", false, 0},
        {R"({"id": -0})", false, 0},
        {R"({"id": 1.5})", false, 0},
        {R"({"id": 1.0})", false, 0},
        {R"({"id": 1e3})", false, 0},
        {R"({"id": "5"})", false, 0},
        {R"({"id": null})", false, 0},
        {R"({"id": true})", false, 0},
        {R"({})", false, 0},
    };
    for (const Case& c : cases) {
        Json p = parse(c.payload);
        Args a("run_steps", p);
        if (c.ok) {
            // Streaming the payload into the assertion names the failing case in the output.
            EXPECT_EQ(a.count("id"), c.value) << c.payload;
        } else {
            EXPECT_THROW(a.count("id"), ArgError) << c.payload;
        }
    }
}

TEST(Args, KeyGivenTwiceIsRefusedNotReadFirstWins) {
    // The command reader keeps both, as the stored-record reader does.
    Json payload =
        parse_json_strict(R"({"name": "a", "name": "b", "other": 1, "other": 2})").value();
    Args args("save_task", payload);
    // text and opt_text refuse a duplicated key in the same way; opt_text does not fall back to
    // nullopt.
    EXPECT_EQ(arg_error([&] { args.text("name"); }),
              "invalid argument \"name\" of command \"save_task\": duplicate field `name`");
    EXPECT_EQ(arg_error([&] { args.opt_text("name"); }),
              "invalid argument \"name\" of command \"save_task\": duplicate field `name`");
    Json once = parse_json_strict(R"({"name": "a", "other": 1, "other": 2})").value();
    // "other" is duplicated here and never read, yet reading "name" succeeds. So duplicates are
    // checked per key when that key is read, not when Args is built.
    EXPECT_EQ(Args("save_task", once).text("name"), "a") << "a key not read may repeat";
}

TEST(Args, ErrorNamesCommandAndKey) {
    Json p = parse(R"({"enabled": 1})");
    Args a("set_enabled", p);
    std::string e = arg_error([&] { a.flag("enabled"); });
    EXPECT_NE(e.find("set_enabled"), std::string::npos) << e;
    EXPECT_NE(e.find("\"enabled\""), std::string::npos) << e;

    // A missing key gets its own wording, which contains "missing", beside the command name and
    // the quoted key.
    std::string missing = arg_error([&] { a.text("id"); });
    EXPECT_NE(missing.find("set_enabled"), std::string::npos) << missing;
    EXPECT_NE(missing.find("\"id\""), std::string::npos) << missing;
    EXPECT_NE(missing.find("missing"), std::string::npos) << missing;
}

TEST(Args, FlagRefusesNumbersStringsAndNull) {
    // flag takes only JSON booleans: 1, "true", null and an absent key all throw.
    for (const char* text : {R"({"on": 1})", R"({"on": "true"})", R"({"on": null})", "{}"}) {
        Json p = parse(text);
        EXPECT_THROW(Args("set_accept", p).flag("on"), ArgError) << text;
    }
    Json p = parse(R"({"on": false})");
    // false is read as a value, not treated as missing.
    EXPECT_FALSE(Args("set_accept", p).flag("on"));
}

TEST(Args, OptionalTextAbsentNullOrString) {
    Json p = parse(R"({"a": null, "b": "", "c": "x", "d": 3})");
    Args a("save_account", p);
    // Absent and null both give nullopt, while the empty string is a present value. A number is
    // refused rather than ignored.
    EXPECT_EQ(a.opt_text("missing"), std::nullopt);
    EXPECT_EQ(a.opt_text("a"), std::nullopt);
    EXPECT_EQ(a.opt_text("b"), std::optional<std::string>(""));
    EXPECT_EQ(a.opt_text("c"), std::optional<std::string>("x"));
    EXPECT_THROW(a.opt_text("d"), ArgError);
}

TEST(Args, TextRequiresStringEvenWhenEmpty) {
    Json p = parse(R"({"a": "", "b": null, "c": ["x"]})");
    Args a("open_path", p);
    // text accepts the empty string but not null, an array or an absent key.
    EXPECT_EQ(a.text("a"), "");
    EXPECT_THROW(a.text("b"), ArgError);
    EXPECT_THROW(a.text("c"), ArgError);
    EXPECT_THROW(a.text("d"), ArgError);
}

TEST(Args, TextListElementsMustAllBeStrings) {
    Json p = parse(R"({"ok": ["a", "b"], "empty": [], "mixed": ["a", 1], "obj": {"a": "b"}})");
    Args a("set_task_order", p);
    // An empty array gives an empty list. One non-string element refuses the whole list, and an
    // object is refused even when its values are strings.
    EXPECT_EQ(a.texts("ok"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(a.texts("empty").empty());
    EXPECT_THROW(a.texts("mixed"), ArgError);
    EXPECT_THROW(a.texts("obj"), ArgError);
}

TEST(Args, PayloadThatIsNoObjectHasNoKeys) {
    Json p = parse(R"(["x"])");
    Args a("list_pending", p);
    // A payload that is not an object behaves as if every key were absent: required reads throw,
    // optional ones give nullopt.
    EXPECT_THROW(a.text("kind"), ArgError);
    EXPECT_EQ(a.opt_text("kind"), std::nullopt);
}

TEST(Args, RecordReaderErrorIsWrappedWithCommandAndKey) {
    Json p = parse(R"({"task": {"name": 1}})");
    Args a("save_task", p);
    // The reader always fails, so record must wrap a failed Result into an ArgError that carries
    // the command, the key and the reader's own text.
    auto reader = [](const Json&) -> Result<int> { return fail("name must be a string"); };
    std::string e = arg_error([&] { a.record<int>("task", reader); });
    EXPECT_NE(e.find("save_task"), std::string::npos) << e;
    EXPECT_NE(e.find("\"task\""), std::string::npos) << e;
    EXPECT_NE(e.find("name must be a string"), std::string::npos) << e;
    // An absent key throws too.
    EXPECT_THROW(a.record<int>("other", reader), ArgError);
}

}  // namespace
}  // namespace hollin
