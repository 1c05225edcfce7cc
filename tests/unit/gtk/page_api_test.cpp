#include "gtk/page_api.h"

#include <gtest/gtest.h>

namespace hollin {
namespace {

TEST(PageApi, VersionBecomesAStringLiteral) {
    std::string s = page_api_script("0.1.3");
    EXPECT_NE(s.find("const VERSION = \"0.1.3\";"), std::string::npos);
    EXPECT_EQ(s.find("__HOLLIN_VERSION__"), std::string::npos);
    EXPECT_NE(s.find("'__HOLLIN__'"), std::string::npos);
    EXPECT_NE(s.find(std::string("messageHandlers.") + kIpcHandler), std::string::npos);
}

TEST(PageApi, VersionTextCannotBreakOutOfTheScript) {
    std::string s = page_api_script("1\"; alert(1); \"\n</script>");
    EXPECT_NE(s.find(R"(const VERSION = "1\"; alert(1); \"\n</script>";)"), std::string::npos) << s;
}

TEST(PageApi, UpdateSiteBecomesAStringLiteralOfItsOwn) {
    struct Case {
        std::string version, site, want_version, want_site;
    };
    const Case cases[] = {
        {"0.1.3", "https://updates.example", R"("0.1.3")", R"("https://updates.example")"},
        {"0.1.3", "", R"("0.1.3")", R"("")"},
        // A value holding the other marker stays a value.
        {"__HOLLIN_UPDATE_SITE__", "__HOLLIN_VERSION__", R"("__HOLLIN_UPDATE_SITE__")",
         R"("__HOLLIN_VERSION__")"},
        {"0.1.3", "http://x\"; alert(1); \"", R"("0.1.3")", R"("http://x\"; alert(1); \"")"},
        {"0.1.3", "http://\xff\xfe", R"("0.1.3")", "\"http://\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string s = page_api_script(c.version, c.site);
        EXPECT_NE(s.find("const VERSION = " + c.want_version + ";"), std::string::npos) << c.site;
        EXPECT_NE(s.find("const UPDATE_SITE = " + c.want_site + ";"), std::string::npos) << c.site;
        EXPECT_NE(s.find("updateSite: UPDATE_SITE,"), std::string::npos);
    }
}

TEST(PageApi, PickedNamesMustBeUtf8) {
    EXPECT_EQ(*picked_names_reply({}, false), Json(nullptr));
    EXPECT_EQ(*picked_names_reply({"/home/u/文件夹"}, false), Json("/home/u/文件夹"));
    EXPECT_EQ(*picked_names_reply({"/a", "/b"}, true), Json::array({"/a", "/b"}));
    EXPECT_EQ(*picked_names_reply({}, true), Json::array());
    for (bool multiple : {false, true}) {
        auto bad = picked_names_reply({"/a", "/home/u/caf\xE9"}, multiple);
        ASSERT_FALSE(bad);
        EXPECT_EQ(
            bad.error(),
            "Hollin: the name \"/home/u/caf\xEF\xBF\xBD\" is not valid UTF-8 and cannot be used");
    }
}

// One page's calls in order: what it holds, what the command answered, and
// what goes back to it.
TEST(ReplyTexts, AReplyThePageHoldsGoesBackAsANote) {
    struct Step {
        const char* key;
        const char* have;
        const char* envelope;
        const char* want;
    };
    const Step steps[] = {
        {"list_tasks\n{}", "", R"({"ok":[{"id":"a"}]})", "ok 1\n[{\"id\":\"a\"}]"},
        {"list_tasks\n{}", "1", R"({"ok":[{"id":"a"}]})", "same 1"},
        // Another call keeps its own reply and tag.
        {"list_pending\n{\"kind\":\"accept\"}", "", R"({"ok":[]})", "ok 2\n[]"},
        {"list_tasks\n{}", "1", R"({"ok":[{"id":"a"}]})", "same 1"},
        {"list_pending\n{\"kind\":\"accept\"}", "2", R"({"ok":[]})", "same 2"},
        // A changed reply gets a new tag.
        {"list_tasks\n{}", "1", R"({"ok":[{"id":"b"}]})", "ok 3\n[{\"id\":\"b\"}]"},
        // A page that holds nothing (reloaded) or an older reply gets the whole text.
        {"list_tasks\n{}", "", R"({"ok":[{"id":"b"}]})", "ok 3\n[{\"id\":\"b\"}]"},
        {"list_tasks\n{}", "1", R"({"ok":[{"id":"b"}]})", "ok 3\n[{\"id\":\"b\"}]"},
        // Back to an earlier text: a tag names one text only, the old tag is not reused.
        {"list_tasks\n{}", "3", R"({"ok":[{"id":"a"}]})", "ok 4\n[{\"id\":\"a\"}]"},
        // An error goes through as it is and leaves the kept reply alone.
        {"list_tasks\n{}", "4", R"({"err":"磁盘坏了"})", R"({"err":"磁盘坏了"})"},
        {"list_tasks\n{}", "4", R"({"ok":[{"id":"a"}]})", "same 4"},
        // Scalars and null are replies like any other.
        {"overview\n{}", "", R"({"ok":null})", "ok 5\nnull"},
        {"overview\n{}", "5", R"({"ok":null})", "same 5"},
        // Not an envelope of ours: passed on untouched.
        {"overview\n{}", "5", "{\"ok\":", "{\"ok\":"},
        {"overview\n{}", "5", "", ""},
    };
    ReplyTexts texts;
    for (const Step& s : steps) {
        EXPECT_EQ(texts.answer(s.key, s.have, s.envelope), s.want) << s.key << " " << s.have;
    }
}

TEST(ReplyTexts, KeepsTheRepliesOfRecentCallsOnly) {
    ReplyTexts texts;
    ASSERT_EQ(texts.answer("first", "", R"({"ok":1})"), "ok 1\n1");
    for (int i = 0; i < 31; ++i) texts.answer("other" + std::to_string(i), "", R"({"ok":2})");
    // Asked again, the first call stays among the most recently used.
    EXPECT_EQ(texts.answer("first", "1", R"({"ok":1})"), "same 1");
    texts.answer("one more", "", R"({"ok":3})");
    EXPECT_EQ(texts.answer("first", "1", R"({"ok":1})"), "same 1");
    EXPECT_EQ(texts.answer("other0", "2", R"({"ok":2})"), "ok 34\n2")
        << "the least recently used call was forgotten and starts afresh";
}

}  // namespace
}  // namespace hollin
