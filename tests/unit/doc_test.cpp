/*
 * Checks the document text format and the file rules around it. parse_doc splits a text into a
 * header block between dash lines and a body. header_value looks keys up in the parsed headers.
 * render_doc writes headers and body back so that parse_doc reads the same headers. list_md_files,
 * stem_of, check_name and new_id cover the file names and identifiers that documents are stored
 * under.
 */
#include "ws/doc.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ws_test_util.h"

namespace hollin {
namespace {

using testing::put_file;
using testing::TempDir;
namespace fs = std::filesystem;

// Each case pairs a raw text with the headers and body parse_doc must give. An unclosed block
// leaves the whole text as body, and whatever follows three dashes on the closing line stays in
// the body. A full-width colon also splits key from value, and a line without a colon is dropped.
// Duplicate keys keep both entries in order. Several kinds of whitespace are trimmed, and '#'
// starts a comment only at line start or after a space. One empty line right after the closing
// line is not part of the body.
TEST(DocTest, ParsesHeaderBlocks) {
    struct Case {
        std::string text;
        Headers headers;
        std::string body;
    };
    const Case cases[] = {
        {"---\n---\nbody", {}, "body"},
        {"---\nID: t-1\n", {}, "---\nID: t-1\n"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF---\nID: t-1\n---\nb", {{"ID", "t-1"}}, "b"},
        {"\xEF\xBB\xBFplain\n", {}, "plain\n"},
        {"---\r\nID: t-1\r\n---\r\n\r\nbody\r\n", {{"ID", "t-1"}}, "body\r\n"},
        {"---\nID: x\n---  \nbody", {{"ID", "x"}}, "  \nbody"},
        {"---\nID: x\n----\nbody", {{"ID", "x"}}, "-\nbody"},
        {"---\nID：t-1\na:b：c\na：b:c\n---\n", {{"ID", "t-1"}, {"a", "b：c"}, {"a", "b:c"}}, ""},
        {"---\n  # ID: x\n定时: 每天 09:00 # morning\n标题: A#1\n---\n",
         {{"定时", "每天 09:00"}, {"标题", "A#1"}},
         ""},
        {"---\n: x\nID\n---\n", {{"", "x"}}, ""},
        {"---\nID: a\nID: b\n---\n", {{"ID", "a"}, {"ID", "b"}}, ""},
        {"---\n\u3000键\u3000:\u00a0值\u3000\n---\n", {{"键", "值"}}, ""},
        {"---ID: x\n---\n", {{"ID", "x"}}, ""},  // the opening line's rest is a header line
        {"--\nID: x\n---\n", {}, "--\nID: x\n---\n"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        Doc doc = parse_doc(c.text);
        EXPECT_EQ(doc.headers, c.headers) << c.text;
        EXPECT_EQ(doc.body, c.body) << c.text;
    }
}

// header_value returns the first entry whose key matches exactly, case included. A key present
// only in another case gives nullopt, not a near match.
TEST(DocTest, LookupTakesFirstExactKey) {
    Doc doc = parse_doc("---\nid: lower\nID: a\nID: b\n---\n");
    EXPECT_EQ(header_value(doc.headers, "ID"), "a");
    EXPECT_EQ(header_value(doc.headers, "id"), "lower");
    EXPECT_EQ(header_value(doc.headers, "Id"), std::nullopt);
}

// render_doc writes both dash lines even without headers. It trims trailing whitespace of the
// body, ideographic space and CR included, and ends the body with one newline, so an empty body
// still gets one.
TEST(DocTest, RendersDocuments) {
    EXPECT_EQ(render_doc({{"ID", "t-1"}}, "text  \n\n"), "---\nID: t-1\n---\ntext\n");
    EXPECT_EQ(render_doc({}, "b"), "---\n---\nb\n");
    EXPECT_EQ(render_doc({{"ID", "x"}}, ""), "---\nID: x\n---\n\n");
    EXPECT_EQ(render_doc({{"k", "v"}}, "body\u3000\r\n"), "---\nk: v\n---\nbody\n");
}

// Each CR and LF inside a key or value is written as a space, so CRLF becomes two spaces. A value
// therefore cannot close the header block or inject an ID line, and reading back yields exactly
// two headers.
TEST(DocTest, LineBreaksInHeadersCannotForgeLines) {
    std::string text = render_doc({{"标题", "a\nID: t-evil\r\n---\nx"}, {"k\r\n", "v"}}, "body");
    EXPECT_EQ(text, "---\n标题: a ID: t-evil  --- x\nk  : v\n---\nbody\n");
    Doc doc = parse_doc(text);
    ASSERT_EQ(doc.headers.size(), 2u);
    EXPECT_EQ(header_value(doc.headers, "ID"), std::nullopt);
    EXPECT_EQ(doc.body, "body\n");
}

// Rendering does not escape ' #', so a value holding it comes back cut at the marker.
TEST(DocTest, CommentMarkerInValueIsCutOnReadBack) {
    Doc doc = parse_doc(render_doc({{"标题", "a #b"}}, ""));
    EXPECT_EQ(header_value(doc.headers, "标题"), "a");
}

// Names ending in lower-case '.md' are listed, a directory so named included, sorted by raw bytes:
// upper case before lower case, multibyte names last. '.md' alone, 'd.MD' and other extensions are
// left out, and a missing folder gives an empty list.
TEST(DocTest, ListsMarkdownFilesInByteOrder) {
    TempDir dir;
    for (const char* name : {"b.md", "A.md", "c.txt", ".md", "d.MD", "a.b.md", "名.md"}) {
        put_file(dir / name, "x");
    }
    fs::create_directories(dir / "sub.md");
    std::vector<fs::path> want = {dir / "A.md", dir / "a.b.md", dir / "b.md", dir / "sub.md",
                                  dir / "名.md"};
    EXPECT_EQ(list_md_files(dir.path()), want);
    EXPECT_TRUE(list_md_files(dir / "missing").empty());
}

// stem_of drops a final '.md' but keeps a name that is nothing else. It replaces an invalid byte
// with U+FFFD, and gives "" for an empty path or "..".
TEST(DocTest, StemOfPaths) {
    EXPECT_EQ(stem_of("/w/任务/日报.md"), "日报");
    EXPECT_EQ(stem_of("/w/a.b.md"), "a.b");
    EXPECT_EQ(stem_of("/w/.md"), ".md");
    EXPECT_EQ(stem_of("/w/noext"), "noext");
    EXPECT_EQ(stem_of("/w/bad\xff.md"), "bad\uFFFD");
    EXPECT_EQ(stem_of(""), "");
    EXPECT_EQ(stem_of("/w/.."), "");
}

// check_name refuses, all with one message: empty or blank names (ideographic space counts as
// blank), '/', '\\', an ASCII ':', a leading '.', and an embedded NUL. A space before the dot, a
// full-width colon and trailing spaces pass.
TEST(DocTest, ChecksNames) {
    testing::use_chinese();
    for (const std::string& bad : std::vector<std::string>{
             "", "   ", "\u3000", "a/b", "a\\b", "a:b", ".x", "..", std::string("a\0b", 3)}) {
        Status st = check_name(bad);
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error(), "名称不能为空，也不能包含 / \\ : 或以 . 开头");
    }
    for (const char* good : {" .x", "a：b", "名字", "a.b", "x "}) {
        EXPECT_TRUE(check_name(good)) << good;
    }
}

// The limit counts bytes: 78 three-byte characters plus 2 ASCII bytes is 234 + 2 = 236, exactly
// kMaxNameBytes. One more byte of either kind is refused. The message follows apply_lang, and the
// language is set back afterwards for later tests.
TEST(DocTest, NamesLongerThanTheirFilesAllowAreRefused) {
    testing::use_chinese();
    // 78 Chinese characters of 3 bytes each, then ASCII up to the length.
    std::string chinese;
    for (int i = 0; i < 78; ++i) chinese += "日";
    const std::string longest = chinese + "ab";
    ASSERT_EQ(longest.size(), kMaxNameBytes);
    EXPECT_TRUE(check_name(longest));
    for (const std::string& too_long : {longest + "c", chinese + "日", std::string(300, 'x')}) {
        Status st = check_name(too_long);
        ASSERT_FALSE(st) << too_long.size();
        EXPECT_EQ(st.error(), "名称太长，最多 236 字节（一个汉字算 3 字节）");
    }
    apply_lang("en");
    EXPECT_EQ(check_name(longest + "c").error(),
              "Name is too long: at most 236 bytes (a Chinese character counts as 3)");
    testing::use_chinese();
}

// new_id appends eight lower-case hex digits to the given prefix. 2000 draws from 32 bits rarely
// collide, so up to ten repeats are tolerated.
TEST(DocTest, NewIdsAreWellFormedAndDistinct) {
    std::regex form("t-[0-9a-f]{8}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string id = new_id("t-");
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_GT(seen.size(), 1990u);  // 32-bit values: a rare collision is possible
    EXPECT_TRUE(std::regex_match(new_id("p-"), std::regex("p-[0-9a-f]{8}")));
}

}  // namespace
}  // namespace hollin
