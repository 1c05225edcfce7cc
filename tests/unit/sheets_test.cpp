#include "ws/sheets.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "sheet_races.h"
#include "ws/doc.h"
#include "ws/doc_cache.h"
#include "ws/tasks.h"
#include "ws/workspace.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

using testing::get_file;
using testing::local_moment;
using testing::put_file;
using testing::set_mtime;
using testing::TempDir;
namespace fs = std::filesystem;

class SheetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::use_chinese();
        ASSERT_TRUE(init_workspace(dir.path()));
        put_file(dir / "任务/日报.md", "---\nID: t-0000000a\n---\n");
    }
    fs::path pending(const std::string& file) const { return dir / "确认/待确认" / file; }
    fs::path done(const std::string& file) const { return dir / "确认/已确认" / file; }

    TempDir dir;
    const std::time_t when = local_moment(2025, 3, 7, 14, 5, 1);
};

std::vector<std::string> files_of(const std::vector<Sheet>& sheets) {
    std::vector<std::string> out;
    for (const Sheet& s : sheets) out.push_back(s.file);
    return out;
}

TEST_F(SheetsTest, ListsOldestFirstThenPathOrder) {
    put_file(pending("a.md"), "---\n标题: A\n---\n");
    put_file(pending("b.md"), "---\n标题: B\n---\n");
    put_file(pending("c.md"), "---\n标题: C\n---\n");
    put_file(pending("skip.txt"), "x");
    put_file(pending("bad.md"), "\xff");
    set_mtime(pending("a.md"), 1700000030);
    set_mtime(pending("b.md"), 1700000010);
    set_mtime(pending("c.md"), 1700000010);
    auto sheets = load_sheets(dir.path(), "confirm");
    EXPECT_EQ(files_of(sheets), (std::vector<std::string>{"b.md", "c.md", "a.md"}));
    EXPECT_EQ(sheets[0].modified, 1700000010);
}

TEST_F(SheetsTest, SheetWithoutHeaderBlock) {
    const std::string text = "\xEF\xBB\xBF---\nno closing line\n";
    put_file(dir / "验收/待验收/报告.md", text);
    auto sheets = load_sheets(dir.path(), "accept");
    ASSERT_EQ(sheets.size(), 1u);
    const Sheet& s = sheets[0];
    EXPECT_EQ(s.file, "报告.md");
    EXPECT_EQ(s.task, "");
    EXPECT_EQ(s.task_id, "");
    EXPECT_EQ(s.title, "报告");
    EXPECT_EQ(s.link, "");
    EXPECT_EQ(s.suggestion, "");
    EXPECT_EQ(s.options, (std::vector<std::string>{"通过", "不通过"}));
    EXPECT_EQ(s.body, text) << "the whole text, byte-order mark included";
}

TEST_F(SheetsTest, ReadsHeaders) {
    struct Case {
        std::string headers;
        std::string task, task_id, title;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"任务: 日报\n选项: [做, 不做, 等等]\n", "日报", "t-0000000a", "s", {"做", "不做", "等等"}},
        {"任务: t-0000000a\n选项: []\n", "日报", "t-0000000a", "s", {"同意做", "不做"}},
        {"任务: 别的\n标题:\n", "别的", "", "", {"同意做", "不做"}},
        {"标题: 一\n标题: 二\n", "", "", "一", {"同意做", "不做"}},
    };
    for (const Case& c : cases) {
        put_file(pending("s.md"),
                 "---\n" + c.headers + "链接: https://x/y\n建议: 做吧\n---\n正文\n");
        auto sheets = load_sheets(dir.path(), "confirm");
        ASSERT_EQ(sheets.size(), 1u) << c.headers;
        EXPECT_EQ(sheets[0].task, c.task) << c.headers;
        EXPECT_EQ(sheets[0].task_id, c.task_id) << c.headers;
        EXPECT_EQ(sheets[0].title, c.title) << c.headers;
        EXPECT_EQ(sheets[0].options, c.options) << c.headers;
        EXPECT_EQ(sheets[0].link, "https://x/y");
        EXPECT_EQ(sheets[0].suggestion, "做吧");
        EXPECT_EQ(sheets[0].body, "正文\n");
    }
}

TEST_F(SheetsTest, UnknownKindsListNothing) {
    put_file(pending("a.md"), "x");
    for (const char* kind : {"Confirm", "", "done", "确认"}) {
        EXPECT_TRUE(load_sheets(dir.path(), kind).empty()) << kind;
    }
    EXPECT_EQ(load_sheets(dir.path(), "confirm").size(), 1u);
    EXPECT_EQ(find_sheet_kind("accept")->done_dir, "验收/已验收");
    EXPECT_EQ(find_sheet_kind("ACCEPT"), nullptr);
}

TEST_F(SheetsTest, AnswerStampsAndMoves) {
    put_file(pending("s.md"),
             "---\n任务: 日报\n结果: 旧\n标题: T\n已处理: 是\n备注: 旧\n处理时间: 旧\n结果: "
             "旧2\n---\n内容\n");
    auto ref = answer_sheet(dir.path(), "confirm", "s.md", "同意做", "第一行\n第二行", when);
    ASSERT_TRUE(ref) << ref.error();
    EXPECT_EQ(*ref, "日报");
    EXPECT_FALSE(fs::exists(pending("s.md")));
    EXPECT_EQ(
        get_file(done("s.md")),
        "---\n任务: 日报\n标题: T\n结果: 同意做\n备注: 第一行 第二行\n处理时间: 2025-03-07 14:05\n"
        "---\n内容\n");
}

TEST_F(SheetsTest, AnswerNotes) {
    const std::pair<std::string, std::string> cases[] = {
        {" \u3000\n\t\r\n", ""},  // white space only: no note line
        {"", ""},
        {" 好 ", "备注:  好 \n"},    // kept untrimmed; the header reader trims on read
        {"a\r\nb", "备注: a  b\n"},  // the CR cannot stay inside a header line either
    };
    int i = 0;
    for (const auto& [note, line] : cases) {
        std::string file = "n" + std::to_string(i++) + ".md";
        put_file(pending(file), "---\n标题: x\n---\n");
        ASSERT_TRUE(answer_sheet(dir.path(), "confirm", file, "不做", note, when));
        std::string text = get_file(done(file));
        EXPECT_EQ(text, "---\n标题: x\n结果: 不做\n" + line + "处理时间: 2025-03-07 14:05\n---\n\n")
            << note;
    }
}

TEST_F(SheetsTest, AnswerWithoutHeadersKeepsWholeTextAsBody) {
    put_file(pending("plain.md"), "---\nline\n");
    auto ref = answer_sheet(dir.path(), "confirm", "plain.md", "不做", "", when);
    ASSERT_TRUE(ref);
    EXPECT_EQ(*ref, "");
    EXPECT_EQ(get_file(done("plain.md")),
              "---\n结果: 不做\n处理时间: 2025-03-07 14:05\n---\n---\nline\n");
}

TEST_F(SheetsTest, AnswerRefusesBadNamesAndKinds) {
    put_file(pending("s.md"), "x");
    for (const std::string& file :
         std::vector<std::string>{"a/b.md", "a\\b.md", "../s.md", std::string("s.md\0x", 6)}) {
        EXPECT_EQ(answer_sheet(dir.path(), "nope", file, "r", "", when).error(), "文件名不对")
            << file;
    }
    EXPECT_EQ(answer_sheet(dir.path(), "Confirm", "s.md", "r", "", when).error(), "类别不对");
    EXPECT_EQ(answer_sheet(dir.path(), "confirm", "gone.md", "r", "", when).error(),
              "No such file or directory");
    EXPECT_EQ(get_file(pending("s.md")), "x");
}

TEST_F(SheetsTest, TakenDoneNamesAndDanglingLinksGetNextCounter) {
    put_file(done("s.md"), "first");
    put_file(done("s-2.md"), "second");
    put_file(pending("s.md"), "third");
    ASSERT_TRUE(answer_sheet(dir.path(), "confirm", "s.md", "r", "", when));
    EXPECT_EQ(get_file(done("s.md")), "first");
    EXPECT_EQ(get_file(done("s-2.md")), "second");
    EXPECT_NE(get_file(done("s-3.md")).find("third"), std::string::npos);

    // A link planted at the next name must not carry the write elsewhere.
    fs::path outside = dir / "outside.md";
    fs::create_symlink(outside, done("s-4.md"));
    put_file(pending("s.md"), "fourth");
    ASSERT_TRUE(answer_sheet(dir.path(), "confirm", "s.md", "r", "", when));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(done("s-4.md")));
    EXPECT_NE(get_file(done("s-5.md")).find("fourth"), std::string::npos);

    put_file(pending("x.md.md"), "double");
    put_file(done("x.md.md"), "taken");
    ASSERT_TRUE(answer_sheet(dir.path(), "confirm", "x.md.md", "r", "", when));
    EXPECT_NE(get_file(done("x-2.md")).find("double"), std::string::npos);
}

TEST_F(SheetsTest, SheetWhoseNameIsNotUtf8CanBeDecided) {
    const std::string raw = "bad\xff.md";
    put_file(pending(raw), "---\n任务: 日报\n---\nBody\n");
    std::vector<Sheet> sheets = load_sheets(dir.path(), "confirm");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].file, "bad\xEF\xBF\xBD.md");
    auto ref = answer_sheet(dir.path(), "confirm", sheets[0].file, "同意做", "", when);
    ASSERT_TRUE(ref) << ref.error();
    EXPECT_EQ(*ref, "日报");
    EXPECT_FALSE(fs::exists(pending(raw)));
    EXPECT_NE(get_file(done(sheets[0].file)).find("结果: 同意做"), std::string::npos);
    // Two names that list alike cannot be told apart: neither is taken.
    put_file(pending("two\xfe.md"), "a");
    put_file(pending("two\xff.md"), "b");
    EXPECT_FALSE(answer_sheet(dir.path(), "confirm", "two\xEF\xBF\xBD.md", "不做", "", when));
    EXPECT_TRUE(fs::exists(pending("two\xfe.md")));
    EXPECT_TRUE(fs::exists(pending("two\xff.md")));
}

TEST_F(SheetsTest, MissingDoneFolderFailsAndLeavesSheet) {
    fs::remove_all(dir / "确认/已确认");
    put_file(pending("s.md"), "keep");
    auto r = answer_sheet(dir.path(), "confirm", "s.md", "r", "", when);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
    EXPECT_EQ(get_file(pending("s.md")), "keep");
    EXPECT_FALSE(fs::exists(dir / "确认/已确认"));
}

TEST_F(SheetsTest, ConcurrentAnswersOfOneSheetMoveItOnce) {
    put_file(pending("s.md"), "---\n任务: 日报\n---\nx\n");
    std::vector<Result<std::string>> results(8, fail(""));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = answer_sheet(dir.path(), "confirm", "s.md", "r", "", when); });
    }
    for (auto& t : threads) t.join();
    int ok = 0;
    for (const auto& r : results) ok += r.ok();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(list_md_files(dir / "确认/已确认").size(), 1u);
}

// A file manager moves the sheet out of its folder while it is answered:
// the answer gives up and says so, and leaves no decided copy of a sheet
// that is no longer pending.
TEST_F(SheetsTest, AnswerGivesUpWhenTheSheetIsMovedMeanwhile) {
    const std::string text = "---\n任务: 日报\n---\n" + std::string(8 << 20, 'x') + "\n";
    const fs::path aside = dir / "elsewhere.md";
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the move never came between the read and the write";
        fs::remove(aside);
        put_file(pending("s.md"), text);
        testing::ActsMidWrite mover(dir / "确认/已确认", pending("s.md"), [&] {
            return ::rename(pending("s.md").c_str(), aside.c_str()) == 0;
        });
        auto r = answer_sheet(dir.path(), "confirm", "s.md", "同意做", "", when);
        const auto outcome = mover.outcome();
        if (outcome == testing::ActsMidWrite::missed) continue;
        ASSERT_EQ(outcome, testing::ActsMidWrite::acted);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), tr("这张单子在写入前被移走或换掉了，没有写入"));
        EXPECT_FALSE(path_exists(pending("s.md")));
        std::vector<std::string> decided;
        list_dir(dir / "确认/已确认", decided);
        EXPECT_TRUE(decided.empty()) << decided.front();
        EXPECT_TRUE(get_file(aside) == text) << "moved as it was";
        break;
    }
}

// Another program writes into the sheet in place at the moment its decided
// copy is being written: the decision takes what it wrote along, or gives up
// and says so, leaving it pending as written.
TEST_F(SheetsTest, SheetWrittenInPlaceWhileItIsDecidedKeepsWhatWasWritten) {
    const std::string head = "---\n任务: 日报\n---\n";
    const std::string stamps = "结果: 同意做\n处理时间: 2025-03-07 14:05\n";
    struct Size {
        const char* what;
        std::string body;
        off_t hole_to;  // a sheet too large to be read whole: its size, made of a hole
    };
    const Size sizes[] = {{"small", "正文\n", 0},
                          {"8 MiB", std::string(8 << 20, 'x'), 0},
                          {"too large to read whole", "正文\n", off_t{17} << 20}};
    for (const Size& size : sizes) {
        for (const testing::InPlaceEdit& edit : testing::kInPlaceEdits) {
            SCOPED_TRACE(std::string(size.what) + ", " + edit.what);
            for (int attempt = 0;; ++attempt) {
                ASSERT_LT(attempt, 5) << "the other program never came between the read and the "
                                         "write";
                fs::remove_all(dir / "确认");
                ASSERT_TRUE(init_workspace(dir.path()));
                std::string body = size.body;
                put_file(pending("s.md"), head + body);
                if (size.hole_to) {
                    ASSERT_EQ(::truncate(pending("s.md").c_str(), size.hole_to), 0);
                    body.resize(size.hole_to - head.size(), '\0');
                }
                set_mtime(pending("s.md"), 1700000000);
                testing::EditsAtTempFiles other(dir / "确认/已确认", pending("s.md"), 1,
                                                [&](int) { return edit.write(pending("s.md")); });
                auto r = answer_sheet(dir.path(), "confirm", "s.md", "同意做", "", when);
                if (other.edits() < 1) continue;
                std::vector<std::string> decided;
                list_dir(dir / "确认/已确认", decided);
                if (!r) {
                    EXPECT_EQ(r.error(), tr("这张单子在写入时被别的程序改了，没有写入"));
                    EXPECT_TRUE(decided.empty());
                    EXPECT_NE(get_file(pending("s.md")).find(edit.mark), std::string::npos);
                    break;
                }
                EXPECT_EQ(*r, "日报");
                EXPECT_FALSE(path_exists(pending("s.md")));
                ASSERT_EQ(decided, std::vector<std::string>{"s.md"});
                const std::string text = get_file(done("s.md"));
                const std::string expected =
                    edit.mark.starts_with("---")
                        ? "---\n任务: 日报\n标题: 重写\n" + stamps + "---\n重写的正文\n"
                        : "---\n任务: 日报\n" + stamps + "---\n" + body + edit.mark;
                EXPECT_TRUE(text == expected) << text.substr(0, 200);
                break;
            }
        }
    }
}

// A program that writes into the sheet at every try: the decision is given
// up after a few fresh starts and said so, and the sheet stays pending.
TEST_F(SheetsTest, SheetWrittenIntoAtEveryTryIsNotDecided) {
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the other program never came between the read and the write";
        const std::string before = "---\n任务: 日报\n---\n" + std::string(4 << 20, 'x');
        put_file(pending("s.md"), before);
        set_mtime(pending("s.md"), 1700000000);
        auto line = [](int i) { return "\n第" + std::to_string(i) + "行\n"; };
        testing::EditsAtTempFiles other(
            dir / "确认/已确认", pending("s.md"), kSheetWriteTries,
            [&](int i) { return testing::write_all_to(pending("s.md"), O_APPEND, line(i)); });
        auto r = answer_sheet(dir.path(), "confirm", "s.md", "同意做", "", when);
        const int edits = other.edits();
        if (edits < 0) continue;
        EXPECT_EQ(edits, kSheetWriteTries);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), tr("这张单子在写入时被别的程序改了，没有写入"));
        std::string written;
        for (int i = 0; i < kSheetWriteTries; ++i) written += line(i);
        EXPECT_TRUE(get_file(pending("s.md")) == before + written);
        std::vector<std::string> left;
        list_dir(dir / "确认/已确认", left);
        EXPECT_TRUE(left.empty());
        list_dir(dir / "确认/待确认", left);
        EXPECT_EQ(left, std::vector<std::string>{"s.md"});
        break;
    }
}

const std::string kSheetHead = "---\n任务: 日报\n---\n";

class DecisionCrashTest : public SheetsTest {
  protected:
    std::vector<std::string> names_of(const char* folder) {
        std::vector<std::string> names;
        list_dir(dir / folder, names);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> pending_names() { return names_of("确认/待确认"); }
    std::vector<std::string> decided_names() { return names_of("确认/已确认"); }

    // A fresh pending sheet, as it was before any decision: `text` and, for
    // a sheet too large to be read whole, a hole up to 17 MiB, which costs
    // nothing to write or to copy.
    std::string put_sheet(const std::string& text, bool too_large = false) {
        fs::remove_all(dir / "确认");
        EXPECT_TRUE(init_workspace(dir.path()));
        put_file(pending("s.md"), text);
        const off_t size = off_t{17} << 20;
        if (too_large) {
            EXPECT_EQ(::truncate(pending("s.md").c_str(), size), 0);
        }
        set_mtime(pending("s.md"), 1700000000);
        return too_large ? text + std::string(size - text.size(), '\0') : text;
    }

    void decide() { (void)answer_sheet(dir.path(), "confirm", "s.md", "同意做", "", when); }

    // The next start: what it clears away, then the decisions it settles;
    // the task references to queue.
    std::vector<std::string> restart() {
        remove_leftover_temp_files(dir.path());
        return settle_decisions(dir.path());
    }

    // After a start, the sheet `text` (written into in place with `mark`) is
    // in exactly one place and nothing else is left: pending as it was, or
    // decided, whole and stamped, with its task queued only when the start
    // completed the decision. A start after that settles nothing more, and a
    // sheet still pending is decided once more under its own name.
    void expect_once(const std::vector<std::string>& queued, const std::string& text,
                     const std::string& mark) {
        const bool is_pending = pending_names() == std::vector<std::string>{"s.md"};
        const bool is_decided = decided_names() == std::vector<std::string>{"s.md"};
        ASSERT_EQ(pending_names().size() + decided_names().size(), 1u)
            << "pending: " << ::testing::PrintToString(pending_names())
            << ", decided: " << ::testing::PrintToString(decided_names());
        if (is_pending) {
            EXPECT_TRUE(get_file(pending("s.md")) == text + mark) << "the sheet as it was";
            EXPECT_TRUE(queued.empty());
        } else {
            ASSERT_TRUE(is_decided);
            std::string stamped = text + mark;
            stamped.insert(kSheetHead.size() - 4, "结果: 同意做\n处理时间: 2025-03-07 14:05\n");
            EXPECT_TRUE(get_file(done("s.md")) == stamped) << "the whole sheet, stamped";
        }
        EXPECT_TRUE(queued.empty() || queued == std::vector<std::string>{"日报"});
        EXPECT_TRUE(restart().empty()) << "settled twice";
        if (is_pending) {
            ASSERT_TRUE(answer_sheet(dir.path(), "confirm", "s.md", "同意做", "", when));
            EXPECT_EQ(decided_names(), std::vector<std::string>{"s.md"});
            EXPECT_TRUE(pending_names().empty());
        }
    }
};

// A decision killed at each of its steps in turn, of a small sheet, one of
// 8 MiB and one too large to be read whole, left alone or written into in
// place as the decision begins (and so started again from its new text):
// after the next start the sheet is pending or decided, never both nor
// neither, and the start queues its task only where it completed the
// decision.
TEST_F(DecisionCrashTest, DecisionKilledAtAnyStepIsTakenOnceOrNotAtAll) {
    struct Case {
        const char* what;
        std::string text;
        bool too_large;
        std::string mark;  // written into the sheet in place as the decision begins
    };
    const std::string small = kSheetHead + "正文\n";
    const std::string eight_mib = kSheetHead + std::string(8 << 20, 'x') + "\n";
    const Case cases[] = {
        {"small", small, false, ""},
        {"8 MiB", eight_mib, false, ""},
        {"too large to read whole", small, true, ""},
        {"small, written into", small, false, "追加的一行\n"},
        {"too large, written into", small, true, "追加的一行\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int completed = 0;
        int undone = 0;
        for (int step = 1;; ++step) {
            ASSERT_LT(step, 100) << "the decision never ended";
            SCOPED_TRACE("killed at step " + std::to_string(step));
            const std::string text = put_sheet(c.text, c.too_large);
            const testing::Crash crash = testing::crash_at(
                step, [&] { decide(); },
                [&] { testing::write_all_to(pending("s.md"), O_APPEND, c.mark); });
            if (!crash.traced) GTEST_SKIP() << "no tracing of a child here";
            const bool left_over = pending_names() != std::vector<std::string>{"s.md"};
            const std::vector<std::string> queued = restart();
            completed += !queued.empty();
            undone += left_over && !pending_names().empty();
            expect_once(queued, text, c.mark);
            if (crash.ended) break;
        }
        EXPECT_GT(completed, 0) << "no step left a decision for the start to complete";
        EXPECT_GT(undone, 0) << "no step left a decision for the start to undo";
    }
}

// The start that settles a decision is killed too, at each of its own steps
// in turn: the start after it still finds the sheet decided once or pending.
TEST_F(DecisionCrashTest, StartKilledWhileSettlingLeavesItForTheNextStart) {
    int settled = 0;
    for (int step = 1;; ++step) {
        ASSERT_LT(step, 100) << "the decision never ended";
        const std::string text = put_sheet(kSheetHead + "正文\n");
        const testing::Crash decision = testing::crash_at(
            step, [&] { decide(); }, [] {});
        if (!decision.traced) GTEST_SKIP() << "no tracing of a child here";
        if (decision.ended) break;
        for (int settling = 1;; ++settling) {
            ASSERT_LT(settling, 100) << "the settling never ended";
            SCOPED_TRACE("decision killed at step " + std::to_string(step) +
                         ", the start at step " + std::to_string(settling));
            if (settling > 1) {
                put_sheet(text);
                (void)testing::crash_at(
                    step, [&] { decide(); }, [] {});
            }
            const testing::Crash start = testing::crash_at(
                settling, [&] { (void)restart(); }, [] {});
            (void)restart();
            expect_once({}, text, "");
            settled += settling > 1 && !start.ended;
            if (start.ended) break;
        }
    }
    EXPECT_GT(settled, 0) << "no start was killed while it settled a decision";
}

// On a file system without a rename that refuses to replace, a name moves
// by a link and an unlink; a program killed between the two leaves the file
// under both names. Cut short so as the sheet went into its decision's
// folder, the start puts it back once; as the decided copy took its name,
// the start completes the decision.
TEST_F(DecisionCrashTest, RenameCutShortBetweenItsLinkAndItsUnlinkIsSettled) {
    const std::string text = kSheetHead + "正文\n";
    auto hidden = [](const std::vector<std::string>& names) {
        for (const std::string& n : names)
            if (n.starts_with(".deciding-")) return n;
        return std::string();
    };
    // The state just before the sheet moves: its decision's folder, empty,
    // and its decided copy at its hidden name.
    int before_move = 0;
    for (int step = 1; step < 100 && !before_move; ++step) {
        put_sheet(text);
        const testing::Crash crash = testing::crash_at(
            step, [&] { decide(); }, [] {});
        if (!crash.traced) GTEST_SKIP() << "no tracing of a child here";
        ASSERT_FALSE(crash.ended);
        const std::string folder = hidden(pending_names());
        if (!folder.empty() && path_exists(pending("s.md")) && !hidden(decided_names()).empty())
            before_move = step;
    }
    ASSERT_GT(before_move, 0);
    {
        SCOPED_TRACE("the sheet linked into its decision's folder");
        put_sheet(text);
        (void)testing::crash_at(
            before_move, [&] { decide(); }, [] {});
        const std::string folder = hidden(pending_names());
        fs::create_hard_link(pending("s.md"), pending(folder + "/s.md"));
        const std::vector<std::string> queued = restart();
        EXPECT_TRUE(queued.empty());
        expect_once(queued, text, "");
    }
    {
        SCOPED_TRACE("the decided copy linked to its name");
        put_sheet(text);
        (void)testing::crash_at(
            before_move + 1, [&] { decide(); }, [] {});
        const std::string copy = hidden(decided_names());
        ASSERT_FALSE(copy.empty());
        ASSERT_FALSE(path_exists(pending("s.md"))) << "the sheet is in its decision's folder";
        fs::create_hard_link(done(copy), done("s.md"));
        const std::vector<std::string> queued = restart();
        EXPECT_EQ(queued, std::vector<std::string>{"日报"});
        expect_once(queued, text, "");
    }
}

TEST_F(SheetsTest, TaskHeaderAndJson) {
    auto h = take_task_header({{"标题", "t"}, {"任务", "a"}, {"任务", "b"}});
    ASSERT_TRUE(h);
    EXPECT_EQ(h->second, "a");
    EXPECT_FALSE(take_task_header({{"标题", "t"}}));
    Sheet s{"f.md", "日报", "t-1", "T", "", {"通过"}, "", "b", -5};
    EXPECT_EQ(sheet_to_json(s).dump(),
              R"({"file":"f.md","task":"日报","task_id":"t-1","title":"T","link":"",)"
              R"("options":["通过"],"suggestion":"","body":"b","modified":-5})");
}

// Listing must read each folder once per call, not once per document: it
// costs a small multiple of merely reading the same files, where a re-read
// per sheet would cost hundreds of times as much.
TEST_F(SheetsTest, ListingCostsAboutOneReadOfEachFile) {
    constexpr int kTasks = 200;
    constexpr int kSheets = 300;
    for (int i = 0; i < kTasks; ++i) {
        put_file(dir / ("任务/t" + std::to_string(i) + ".md"),
                 "---\nID: t-" + std::to_string(10000000 + i) + "\n相关项目: [p-1]\n---\nbody\n");
    }
    for (int i = 0; i < kSheets; ++i) {
        put_file(pending("s" + std::to_string(i) + ".md"),
                 "---\n任务: t" + std::to_string(i % kTasks) + "\n标题: x\n---\nbody\n");
    }
    auto best_ms = [](auto&& work) {
        double best = 1e9;
        for (int run = 0; run < 7; ++run) {
            auto start = std::chrono::steady_clock::now();
            work();
            std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        return best;
    };
    std::vector<fs::path> files;
    for (const char* folder : {"项目", "任务", "确认/待确认"}) {
        for (const fs::path& p : list_md_files(dir / folder)) files.push_back(p);
    }
    double read_ms = best_ms([&] {
        for (const fs::path& p : files) get_file(p);
    });
    size_t listed = 0;
    double list_ms = best_ms([&] { listed = load_sheets(dir.path(), "confirm").size(); });
    EXPECT_EQ(listed, size_t{kSheets});
    RecordProperty("read_ms", std::to_string(read_ms));
    RecordProperty("load_sheets_ms", std::to_string(list_ms));
    EXPECT_LT(list_ms, 8 * read_ms) << list_ms << " ms vs " << read_ms << " ms to read the files";
}

// A sheet retitled through a second name of its file, made after the sheets
// were listed and answered from memory: the next listing has the new title.
TEST_F(SheetsTest, SheetRetitledThroughASecondNameShowsAtTheNextListing) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(std::chrono::nanoseconds(0));
    for (const testing::SecondName& how : testing::kSecondNames) {
        SCOPED_TRACE(how.what);
        TempDir elsewhere;
        put_file(pending("c05.md"), "---\n任务: t-0000000a\n标题: 旧的标题\n---\n正文\n");
        put_file(pending("c06.md"), "---\n标题: 另一张\n---\n正文\n");
        auto title = [&] {
            for (const Sheet& s : load_sheets(dir.path(), "confirm"))
                if (s.file == "c05.md") return s.title;
            return std::string();
        };
        ASSERT_EQ(title(), "旧的标题");
        ASSERT_EQ(title(), "旧的标题");
        write_through_second_name(how, pending("c05.md"), elsewhere.path(),
                                  "---\n任务: t-0000000a\n标题: 新的标题\n---\n正文\n");
        EXPECT_EQ(title(), "新的标题");
        const std::string json = pending_sheets_json(dir.path(), "confirm", false);
        EXPECT_NE(json.find("新的标题"), std::string::npos) << json;
        EXPECT_EQ(json.find("旧的标题"), std::string::npos) << json;
        fs::remove_all(dir / "确认/待确认");
        fs::create_directories(dir / "确认/待确认");
    }
    set_doc_cache_settle_time(saved);
}

}  // namespace
}  // namespace hollin
