/*
 * Checks how a task converts between its document form, its JSON forms, and the list splitter used
 * for header values. The document form is a header block between "---" lines followed by a body.
 * parse_task builds a Task from a name and text, and headers that are missing keep their defaults.
 * write_task_file writes the normalised document. task_to_json and task_from_json handle both the
 * object form and the positional array form. Most tests are tables that stream each input into the
 * failure message.
 */
#include "ws/task.h"

#include <gtest/gtest.h>

#include "ws_test_util.h"

namespace hollin {
namespace {

using testing::get_file;
using testing::TempDir;

// Wraps the header lines in fences and adds the one-line body "b", so each case exercises only
// header parsing.
Task parse_headers(const std::string& lines) {
    return parse_task("n", "---\n" + lines + "---\nb");
}

TEST(TaskTest, DocumentWithoutHeadersTakesDefaults) {
    // Without a leading fence the whole text, trailing newline included, becomes the body and
    // every other field keeps its default.
    Task t = parse_task("日报", "just text\n");
    EXPECT_EQ(t.id, "");
    EXPECT_EQ(t.name, "日报");
    EXPECT_EQ(t.schedule, "");
    EXPECT_TRUE(t.enabled);
    EXPECT_TRUE(t.projects.empty());
    EXPECT_EQ(t.timeout_min, 60u);
    EXPECT_EQ(t.mode, "confirm");
    EXPECT_EQ(t.body, "just text\n");
}

TEST(TaskTest, ReadsSwitch) {
    // Only "否" and lowercase "false" switch a task off. "False", "no", "0", an empty value and an
    // absent key all leave it on.
    const std::pair<const char*, bool> cases[] = {
        {"开启: 否\n", false},   {"开启: false\n", false},
        {"开启: False\n", true}, {"开启: no\n", true},
        {"开启: 0\n", true},     {"开启:\n", true},
        {"开启: true\n", true},  {"", true},
    };
    for (const auto& [lines, on] : cases) EXPECT_EQ(parse_headers(lines).enabled, on) << lines;
}

TEST(TaskTest, ReadsTimeout) {
    // A value counts when it starts with an optional '+' and digits that fit in uint64; trailing
    // text such as 分钟 is ignored. Overflow by one, a sign, a fraction, no digits or an empty value
    // fall back to 60.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"超时: 30 分钟\n", 30},
        {"超时: 30分钟\n", 30},
        {"超时: +30\n", 30},
        {"超时: 30分钟分钟\n", 30},
        {"超时: 0\n", 0},
        {"超时: 18446744073709551615\n", UINT64_MAX},
        {"超时: 18446744073709551616\n", 60},
        {"超时: -5\n", 60},
        {"超时: 1.5\n", 60},
        {"超时: 半小时\n", 60},
        {"超时: +\n", 60},
        {"超时:\n", 60},
        {"超时: x\n超时: 30\n", 60},  // only the first line counts
    };
    for (const auto& [lines, minutes] : cases) {
        EXPECT_EQ(parse_headers(lines).timeout_min, minutes) << lines;
    }
}

TEST(TaskTest, ReadsMode) {
    // Both 全自动 and 全自动执行 read as "auto", while the English word "auto" is not recognised and gives
    // "confirm".
    EXPECT_EQ(parse_headers("模式: 全自动\n").mode, "auto");
    EXPECT_EQ(parse_headers("模式: 全自动执行\n").mode, "auto");
    EXPECT_EQ(parse_headers("模式: auto\n").mode, "confirm");
    EXPECT_EQ(parse_headers("").mode, "confirm");
}

TEST(TaskTest, SplitsLists) {
    using L = std::vector<std::string>;
    // Brackets (doubled or unclosed), ASCII commas, 、 and ， all separate items, and empty items
    // are dropped. Ideographic spaces around the whole value are trimmed, and quotes are stripped
    // while the spaces inside them are kept.
    const std::pair<const char*, L> cases[] = {
        {"[p-1, p-2]", {"p-1", "p-2"}},
        {"p-1、p-2", {"p-1", "p-2"}},
        {"p-1，p-2", {"p-1", "p-2"}},
        {"[]", {}},
        {"[ , ]", {}},
        {"[a,,b]", {"a", "b"}},
        {"[[a]]", {"a"}},
        {"[a", {"a"}},
        {"\" a \", \"\"b\"\"", {" a ", "b"}},
        {"\u3000[同意做, 不做]\u3000", {"同意做", "不做"}},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(split_list(value), want) << value;
}

TEST(TaskTest, WritesExactDocument) {
    TempDir dir;
    Task t;
    t.id = "t-0000abcd";
    t.name = "n";
    t.schedule = "每天 09:00";
    t.enabled = false;
    t.projects = {"p-1", "p-2"};
    t.timeout_min = 45;
    t.mode = "auto";
    t.body = "做事\n\n";
    ASSERT_TRUE(write_task_file(dir / "n.md", t));
    // Keys follow a fixed order and the name is not among them. Projects use "[a, b]", the timeout
    // gets " 分钟", "auto" becomes 全自动, and trailing blank lines shrink to one newline.
    EXPECT_EQ(get_file(dir / "n.md"),
              "---\nID: t-0000abcd\n定时: 每天 09:00\n开启: false\n相关项目: [p-1, p-2]\n"
              "超时: 45 分钟\n模式: 全自动\n---\n做事\n");

    // A mode other than "auto" is written as 敏感需确认, which reads back as "confirm". An empty
    // project list is written as "[]".
    t.mode = "manual";
    t.projects.clear();
    t.enabled = true;
    ASSERT_TRUE(write_task_file(dir / "n.md", t));
    std::string text = get_file(dir / "n.md");
    EXPECT_NE(text.find("相关项目: []\n"), std::string::npos);
    EXPECT_NE(text.find("开启: true\n"), std::string::npos);
    EXPECT_NE(text.find("模式: 敏感需确认\n"), std::string::npos);
    Task back = parse_task("n", text);
    EXPECT_EQ(back.mode, "confirm");
    EXPECT_EQ(back.body, "做事\n");
    EXPECT_EQ(back.id, "t-0000abcd");
    EXPECT_EQ(back.timeout_min, 45u);
}

TEST(TaskTest, JsonFormKeepsKeyOrder) {
    Task t;
    t.id = "t-1";
    t.name = "名";
    t.projects = {"p-1"};
    // Keys come out in field order, and unset fields show their defaults.
    EXPECT_EQ(task_to_json(t).dump(),
              R"({"id":"t-1","name":"名","schedule":"","enabled":true,"projects":["p-1"],)"
              R"("timeout_min":60,"mode":"confirm","body":""})");
}

TEST(TaskTest, ReadsJsonRecord) {
    const char* base =
        R"("name":"n","schedule":"每 5 分钟","enabled":false,"projects":["p-1"],"timeout_min":5,"body":"b")";
    // In the object form, id and mode may be left out and become "" and "confirm".
    auto t = task_from_json(*parse_json_strict(std::string("{") + base + "}"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->id, "");
    EXPECT_EQ(t->mode, "confirm");
    EXPECT_EQ(t->name, "n");
    EXPECT_FALSE(t->enabled);
    EXPECT_EQ(t->timeout_min, 5u);

    // The array form is positional: id, name, schedule, enabled, projects, timeout_min, mode,
    // body.
    auto arr = task_from_json(*parse_json_strict(R"(["t-1","n","s",true,[],7,"auto","b"])"));
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->id, "t-1");
    EXPECT_EQ(arr->mode, "auto");

    // Refused inputs: a missing body, a negative or fractional timeout, a non-string project, a
    // non-bool enabled, a null id, a duplicated key, a seven-item array and a bare string.
    const char* refused[] = {
        R"({"name":"n","schedule":"s","enabled":true,"projects":[],"timeout_min":5})",
        R"({"name":"n","schedule":"s","enabled":true,"projects":[],"timeout_min":-1,"body":""})",
        R"({"name":"n","schedule":"s","enabled":true,"projects":[],"timeout_min":1.5,"body":""})",
        R"({"name":"n","schedule":"s","enabled":true,"projects":[1],"timeout_min":1,"body":""})",
        R"({"name":"n","schedule":"s","enabled":"yes","projects":[],"timeout_min":1,"body":""})",
        R"({"id":null,"name":"n","schedule":"s","enabled":true,"projects":[],"timeout_min":1,"body":""})",
        R"({"name":"n","name":"m","schedule":"s","enabled":true,"projects":[],"timeout_min":1,"body":""})",
        R"(["t-1","n","s",true,[],7,"b"])",
        R"("task")",
    };
    for (const char* json : refused) {
        EXPECT_FALSE(task_from_json(*parse_json_strict(json))) << json;
    }
    auto missing = task_from_json(*parse_json_strict(
        R"({"name":"n","schedule":"s","enabled":true,"projects":[],"timeout_min":5})"));
    // The error names the missing field in backticks.
    EXPECT_EQ(missing.error(), "missing field `body`");
}

}  // namespace
}  // namespace hollin
