#include "ws/discussion.h"

#include <gtest/gtest.h>

#include <thread>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "sheet_races.h"
#include "ws/sheets.h"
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

// Large enough that writing its new text takes a while.
std::string big_sheet() {
    return "---\n标题: big\n---\n" + std::string(8 << 20, 'b') + "\n";
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    list_dir(folder, names);
    return names;
}

// Another program takes the sheet away (or puts another file in its place)
// after the reply's writer has read it and before the new text is in place:
// the write gives up and says so, and the sheet does not come back.
TEST(DiscussionTest, SheetTakenAwayWhileTheReplyIsWrittenStaysAway) {
    use_chinese();
    struct Case {
        const char* what;
        std::function<bool(const fs::path& sheet, const fs::path& aside)> act;
        const char* left_at_name;  // nullptr: no file at the sheet's name
        bool moved;
    };
    const Case cases[] = {
        {"moved out of its folder",
         [](const fs::path& sheet, const fs::path& aside) {
             return ::rename(sheet.c_str(), aside.c_str()) == 0;
         },
         nullptr, true},
        {"deleted",
         [](const fs::path& sheet, const fs::path&) { return ::unlink(sheet.c_str()) == 0; },
         nullptr, false},
        {"replaced by a new file",
         [](const fs::path& sheet, const fs::path& aside) {
             put_file(aside, "replacement\n");
             return ::rename(aside.c_str(), sheet.c_str()) == 0;
         },
         "replacement\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 5) << "the other program never came between the read and the write";
            TempDir dir;
            const fs::path folder = dir / "待确认";
            fs::create_directories(folder);
            const fs::path sheet = folder / "s.md";
            const fs::path aside = dir / "s.md";
            const std::string before = big_sheet();
            put_file(sheet, before);
            ActsMidWrite other(folder, sheet, [&] { return c.act(sheet, aside); });
            auto appended = append_discussion_if_pending(sheet, "AI", "the reply", kWhen);
            const auto outcome = other.outcome();
            if (outcome == ActsMidWrite::missed) continue;
            ASSERT_EQ(outcome, ActsMidWrite::acted);
            ASSERT_FALSE(appended) << "nothing may be written";
            EXPECT_EQ(appended.error(), tr("这张单子在写入前被移走或换掉了，没有写入"));
            if (c.left_at_name) {
                EXPECT_EQ(get_file(sheet), c.left_at_name);
            } else {
                EXPECT_FALSE(path_exists(sheet)) << "the sheet came back";
            }
            if (c.moved) {
                EXPECT_TRUE(get_file(aside) == before) << "moved as it was";
            }
            const std::vector<std::string> left = names_in(folder);
            EXPECT_EQ(left.size(), c.left_at_name ? 1u : 0u) << "no temporary file is left";
            break;
        }
    }
}

// A sheet reached through a link is the file the link leads to: the entry
// is written, not given up as if another file had taken its place.
TEST(DiscussionTest, SheetBehindALinkTakesTheEntry) {
    TempDir dir;
    fs::create_directories(dir / "待确认");
    put_file(dir / "elsewhere.md", "x\n");
    fs::create_symlink(dir / "elsewhere.md", dir / "待确认/s.md");
    auto appended = append_discussion_if_pending(dir / "待确认/s.md", "AI", "reply", kWhen);
    ASSERT_TRUE(appended) << appended.error();
    EXPECT_TRUE(*appended);
    EXPECT_EQ(get_file(dir / "待确认/s.md"), "x\n\n## 讨论\n\n**AI**" + kEntryTime + "reply\n");
}

// A second Hollin process decides the sheet while this one appends the
// reply: the decision waits for the append and takes the reply along, and
// the sheet is decided once, not left pending beside its decided copy.
TEST(DiscussionTest, DecisionInAnotherProcessWaitsForTheReply) {
    use_chinese();
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the decision never came between the read and the write";
        TempDir dir;
        const fs::path pending = dir / "确认/待确认";
        const fs::path done = dir / "确认/已确认";
        fs::create_directories(pending);
        fs::create_directories(done);
        const fs::path sheet = pending / "s.md";
        put_file(sheet, big_sheet());
        ActsMidWrite other(pending, sheet, [&] {
            return answer_sheet(dir.path(), "confirm", "s.md", "同意做", "", kWhen).ok();
        });
        auto appended = append_discussion_if_pending(sheet, "AI", "the reply", kWhen);
        const auto outcome = other.outcome();
        if (outcome == ActsMidWrite::missed) continue;
        ASSERT_EQ(outcome, ActsMidWrite::acted);
        EXPECT_FALSE(path_exists(sheet)) << "the decided sheet is pending again";
        const std::vector<std::string> decided = names_in(done);
        ASSERT_EQ(decided, std::vector<std::string>{"s.md"});
        ASSERT_TRUE(appended) << appended.error();
        EXPECT_TRUE(*appended);
        const std::string text = get_file(done / "s.md");
        EXPECT_NE(text.find("**AI**" + kEntryTime + "the reply\n"), std::string::npos);
        EXPECT_NE(text.find("结果: 同意做"), std::string::npos);
        break;
    }
}

// Another program writes into the sheet in place at the moment the reply's
// new text is being written: what it wrote stays, and the reply is either
// written after it or given up and said so, never recorded over it.
TEST(DiscussionTest, SheetWrittenInPlaceWhileTheReplyIsWrittenKeepsWhatWasWritten) {
    use_chinese();
    for (const InPlaceEdit& edit : kInPlaceEdits) {
        SCOPED_TRACE(edit.what);
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 5) << "the other program never came between the read and the write";
            TempDir dir;
            const fs::path folder = dir / "待确认";
            fs::create_directories(folder);
            const fs::path sheet = folder / "s.md";
            put_file(sheet, "---\n标题: x\n---\n正文\n");
            // Any write of the other program moves the last-write time.
            set_mtime(sheet, 1700000000);
            EditsAtTempFiles other(folder, sheet, 1, [&](int) { return edit.write(sheet); });
            auto appended = append_discussion_if_pending(sheet, "AI", "the reply", kWhen);
            if (other.edits() < 1) continue;
            const std::string text = get_file(sheet);
            const size_t mark = text.find(edit.mark);
            EXPECT_NE(mark, std::string::npos) << text;
            const size_t reply = text.find("**AI**" + kEntryTime + "the reply\n");
            if (appended.ok()) {
                EXPECT_TRUE(*appended);
                EXPECT_NE(reply, std::string::npos) << text;
                EXPECT_LT(mark, reply) << text;
            } else {
                EXPECT_EQ(appended.error(), tr("这张单子在写入时被别的程序改了，没有写入"));
                EXPECT_EQ(reply, std::string::npos) << text;
            }
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"s.md"});
            break;
        }
    }
}

// A program that writes into the sheet at every try: the reply is given up
// after a few fresh starts and said so, and nothing of the program's is lost.
TEST(DiscussionTest, SheetWrittenIntoAtEveryTryGivesTheReplyUp) {
    use_chinese();
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the other program never came between the read and the write";
        TempDir dir;
        const fs::path folder = dir / "待确认";
        fs::create_directories(folder);
        const fs::path sheet = folder / "s.md";
        put_file(sheet, big_sheet());
        set_mtime(sheet, 1700000000);
        auto line = [](int i) { return "\n第" + std::to_string(i) + "行\n"; };
        EditsAtTempFiles other(folder, sheet, kSheetWriteTries,
                               [&](int i) { return write_all_to(sheet, O_APPEND, line(i)); });
        auto appended = append_discussion_if_pending(sheet, "AI", "the reply", kWhen);
        const int edits = other.edits();
        if (edits < 0) continue;
        EXPECT_EQ(edits, kSheetWriteTries);
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error(), tr("这张单子在写入时被别的程序改了，没有写入"));
        std::string written;
        for (int i = 0; i < kSheetWriteTries; ++i) written += line(i);
        EXPECT_TRUE(get_file(sheet) == big_sheet() + written) << "as the other program left it";
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"s.md"});
        break;
    }
}

}  // namespace
}  // namespace hollin
