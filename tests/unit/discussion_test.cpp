#include "ws/discussion.h"

#include <gtest/gtest.h>

#include <thread>

#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::time_t kWhen = local_moment(2025, 3, 7, 9, 5, 0);
const std::string kEntryTime = "（03/07 09:05）：";

TEST(DiscussionTest, AppendsHeadingOnceThenEntries) {
    TempDir dir;
    fs::path sheet = dir / "s.md";
    put_file(sheet, "---\n标题: x\n---\n内容\n\n  \u3000\n\n");
    ASSERT_TRUE(append_discussion(sheet, "我", "  这样行吗？\n", kWhen));
    EXPECT_EQ(get_file(sheet),
              "---\n标题: x\n---\n内容\n\n## 讨论\n\n**我**" + kEntryTime + "这样行吗？\n");
    ASSERT_TRUE(append_discussion(sheet, "AI", "可以。\n第二行", kWhen));
    EXPECT_EQ(get_file(sheet), "---\n标题: x\n---\n内容\n\n## 讨论\n\n**我**" + kEntryTime +
                                   "这样行吗？\n\n**AI**" + kEntryTime + "可以。\n第二行\n");
}

TEST(DiscussionTest, EdgeCases) {
    struct Case {
        std::string before, text, after;
    };
    const Case cases[] = {
        {"", "hi", "\n\n## 讨论\n\n**我**" + kEntryTime + "hi\n"},
        {"x", " \n ", "x\n\n## 讨论\n\n**我**" + kEntryTime + "\n"},
        {"a\n## 讨论\nold\n## 其他\ntail\n", "m",
         "a\n## 讨论\nold\n## 其他\ntail\n\n**我**" + kEntryTime + "m\n"},
        {"a\r\n## 讨论\r\n", "m", "a\r\n## 讨论\n\n**我**" + kEntryTime + "m\n"},
        {"a\n## 讨论区\n", "m", "a\n## 讨论区\n\n**我**" + kEntryTime + "m\n"},
        // A heading on the very first line has no line feed before it.
        {"## 讨论\n", "m", "## 讨论\n\n## 讨论\n\n**我**" + kEntryTime + "m\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        put_file(dir / "s.md", c.before);
        ASSERT_TRUE(append_discussion(dir / "s.md", "我", c.text, kWhen));
        EXPECT_EQ(get_file(dir / "s.md"), c.after) << c.before;
    }
}

TEST(DiscussionTest, ReadFailuresWriteNothing) {
    TempDir dir;
    Status missing = append_discussion(dir / "gone.md", "我", "x", kWhen);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "gone.md"));

    put_file(dir / "bad.md", "a\xff");
    Status bad = append_discussion(dir / "bad.md", "我", "x", kWhen);
    ASSERT_FALSE(bad);
    EXPECT_EQ(get_file(dir / "bad.md"), "a\xff");
}

TEST(DiscussionTest, ConcurrentAppendsLoseNothing) {
    TempDir dir;
    fs::path sheet = dir / "s.md";
    put_file(sheet, "sheet\n");
    constexpr int kPerThread = 40;
    auto writer = [&](std::string who) {
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_TRUE(append_discussion(sheet, who, "msg " + std::to_string(i)));
        }
    };
    std::thread a(writer, "我");
    std::thread b(writer, "AI");
    a.join();
    b.join();
    std::string text = get_file(sheet);
    for (const char* who : {"**我**", "**AI**"}) {
        size_t count = 0;
        for (size_t at = text.find(who); at != std::string::npos; at = text.find(who, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, size_t{kPerThread}) << who;
    }
    EXPECT_EQ(text.find("## 讨论"), text.rfind("## 讨论"));
}

TEST(DiscussionTest, PendingCheckAndAppendAreOneStep) {
    TempDir dir;
    put_file(dir / "s.md", "x");
    auto appended = append_discussion_if_pending(dir / "s.md", "AI", "reply", kWhen);
    ASSERT_TRUE(appended);
    EXPECT_TRUE(*appended);
    auto gone = append_discussion_if_pending(dir / "answered.md", "AI", "reply", kWhen);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_FALSE(fs::exists(dir / "answered.md"));
}

}  // namespace
}  // namespace hollin
