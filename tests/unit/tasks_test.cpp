/*
 * Exercises the task folder layer. load_tasks reads each Markdown file under 任务 and rewrites a
 * file when it repairs it, for example a missing, duplicated, unusable or over-long id, or a
 * project named instead of given by id. It then sorts the tasks by .vantry/order.json. find_task,
 * find_task_file, store_task, set_task_enabled and store_order are built on top of load_tasks.
 * Other tests cover concurrent and cached loads, injected write failures, a read-only folder and
 * the trash round trip.
 */
#include "ws/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "i18n/lang.h"
#include "run/worker.h"
#include "ws/doc.h"
#include "ws/doc_cache.h"
#include "ws/projects.h"
#include "ws/trash.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Reduces tasks to their names so that order checks compare plain lists.
std::vector<std::string> names_of(const std::vector<Task>& tasks) {
    std::vector<std::string> out;
    for (const Task& t : tasks) out.push_back(t.name);
    return out;
}

// Writes 任务/<name>.md with the given header lines between fences.
void put_task(const TempDir& dir, const std::string& name, const std::string& headers,
              const std::string& body = "body\n") {
    put_file(dir / ("任务/" + name + ".md"), "---\n" + headers + "---\n" + body);
}

TEST(TasksTest, MissingIdIsAssignedWrittenAndKept) {
    TempDir dir;
    put_file(dir / "任务/日报.md",
             "---\n定时: 每天 09:00\n开启: 否\n超时: 30分钟\n备注: x\n---\n写日报\n\n");
    // The first load mints a t- id with eight hex digits, stores it, and rewrites the file. The
    // rewrite drops 备注, turns 否 into false, adds projects and mode, spaces out 30 分钟 and trims the
    // trailing blank line.
    auto first = load_tasks(dir.path());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::regex_match(first[0].id, std::regex("t-[0-9a-f]{8}")));
    EXPECT_FALSE(first[0].id_unsaved);
    // Rewritten in the writer's form: unknown keys dropped, values normalised.
    EXPECT_EQ(get_file(dir / "任务/日报.md"),
              "---\nID: " + first[0].id +
                  "\n定时: 每天 09:00\n开启: false\n相关项目: []\n超时: 30 分钟\n模式: "
                  "敏感需确认\n---\n写日报\n");
    // The second load reads the stored id instead of minting a new one.
    auto second = load_tasks(dir.path());
    EXPECT_EQ(second[0].id, first[0].id);
}

// The page's listings load the tasks from several threads at once: a file
// without an id gets one id, the one every load answers with and the file keeps.
TEST(TasksTest, LoadsAtOnceGiveAFileOneId) {
    // The race depends on timing, so it runs 20 rounds. Results are compared by index because,
    // with no order file, every load sorts by name.
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        for (int i = 0; i < 20; ++i) {
            put_task(dir, "任务" + std::to_string(i), "定时: 每天 09:00\n");
        }
        std::vector<std::vector<Task>> seen(4);
        std::vector<std::thread> threads;
        for (auto& out : seen) {
            threads.emplace_back([&dir, &out] { out = load_tasks(dir.path()); });
        }
        for (std::thread& t : threads) t.join();
        const std::vector<Task> stored = load_tasks(dir.path());
        ASSERT_EQ(stored.size(), 20u);
        for (const auto& tasks : seen) {
            ASSERT_EQ(tasks.size(), stored.size());
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                EXPECT_EQ(tasks[i].id, stored[i].id) << "round " << round << ", " << tasks[i].name;
            }
        }
    }
}

// A load that shares another's answer never answers with files older than
// its call: a change made before the call is always in it, however many
// loads run beside it.
TEST(TasksTest, LoadsBesideOthersSeeEveryChangeMadeBeforeTheirCall) {
    TempDir dir;
    // Gives 200 files fixed ids from t-00001000 to t-00001199, so 任务7 holds t-00001007.
    for (int i = 0; i < 200; ++i)
        put_task(dir, "任务" + std::to_string(i), "ID: t-0000" + std::to_string(1000 + i) + "\n");
    std::atomic<bool> stop = false;
    std::vector<std::thread> others;
    for (int i = 0; i < 3; ++i) {
        // Three threads load without pause, so the main thread's loads overlap theirs and may
        // share an answer.
        others.emplace_back([&] {
            while (!stop) (void)load_tasks(dir.path());
        });
    }
    for (int round = 0; round < 200; ++round) {
        std::string body = "第 " + std::to_string(round) + " 版\n";
        // Put in place whole: a load beside it must not meet a half-written file.
        put_file(dir / "new.tmp", "---\nID: t-00001007\n---\n" + body);
        // The rename finishes before load_tasks is called, so that load must report this round's
        // body. found stays true only when t-00001007 carries it.
        std::filesystem::rename(dir / "new.tmp", dir / "任务/任务7.md");
        bool found = false;
        for (const Task& t : load_tasks(dir.path())) {
            if (t.id == "t-00001007") found = t.body == body;
        }
        EXPECT_TRUE(found) << "round " << round;
    }
    // Stops and joins the loaders before dir is destroyed.
    stop = true;
    for (std::thread& t : others) t.join();
}

TEST(TasksTest, ProjectNamesBecomeIds) {
    TempDir dir;
    put_file(dir / "项目/官网.md", "---\nID: p-00000001\n---\nsite\n");
    // a names the project 官网 and an id that no project file holds. The name becomes p-00000001,
    // the unknown id is kept, and a.md is rewritten.
    put_task(dir, "a", "ID: t-00000001\n相关项目: [官网, p-00000002]\n");
    put_task(dir, "b", "ID: t-00000002\n相关项目: [无此项目]\n", "untouched  \n\n");
    auto tasks = load_tasks(dir.path());
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].projects, (std::vector<std::string>{"p-00000001", "p-00000002"}));
    EXPECT_NE(get_file(dir / "任务/a.md").find("相关项目: [p-00000001, p-00000002]"),
              std::string::npos);
    EXPECT_EQ(tasks[1].projects, (std::vector<std::string>{"无此项目"}));
    // b's unknown project is kept as written, and its trailing spaces and blank line survive
    // because nothing was repaired.
    EXPECT_EQ(get_file(dir / "任务/b.md"),
              "---\nID: t-00000002\n相关项目: [无此项目]\n---\nuntouched  \n\n")
        << "no rewrite without a repair";
}

TEST(TasksTest, IdBeforeNameWhenProjectsCollide) {
    TempDir dir;
    // Project "p-00000002" is the name of one project and the id of another.
    put_file(dir / "项目/p-00000002.md", "---\nID: p-00000001\n---\n");
    put_file(dir / "项目/x.md", "---\nID: p-00000002\n---\n");
    put_task(dir, "a", "ID: t-00000001\n相关项目: [p-00000002]\n");
    EXPECT_EQ(load_tasks(dir.path())[0].projects, (std::vector<std::string>{"p-00000002"}));
}

TEST(TasksTest, DuplicatedIdIsRepairedInTheLaterFile) {
    TempDir dir;
    put_task(dir, "a", "ID: t-0000000a\n", "first\n");
    put_task(dir, "b", "ID: t-0000000a\n", "copy\n");
    auto tasks = load_tasks(dir.path());
    ASSERT_EQ(tasks.size(), 2u);
    // The first file in load order keeps the id, and b.md gets a fresh one written into it.
    EXPECT_EQ(tasks[0].id, "t-0000000a");
    EXPECT_NE(tasks[1].id, "t-0000000a");
    EXPECT_EQ(parse_task("b", get_file(dir / "任务/b.md")).id, tasks[1].id);
    // Offset 4 sits just after the opening "---\n", so a.md's id line is unchanged.
    EXPECT_EQ(get_file(dir / "任务/a.md").find("ID: t-0000000a"), 4u);

    // Renaming the copy now moves only the copy.
    Task copy = tasks[1];
    copy.name = "c";
    // The copy is found by its new unique id, so only b.md becomes c.md and a.md keeps its body.
    ASSERT_TRUE(store_task(dir.path(), copy));
    EXPECT_TRUE(fs::exists(dir / "任务/a.md"));
    EXPECT_FALSE(fs::exists(dir / "任务/b.md"));
    EXPECT_EQ(parse_task("a", get_file(dir / "任务/a.md")).body, "first\n");
}

TEST(TasksTest, IdsThatCannotNameAFileAreRepaired) {
    // Ids containing a separator or NUL, starting with a dot, or being ".." or "/" are replaced.
    // The second load shows that the replacement was written back.
    const std::string bad_ids[] = {"a/b", "..", ".hidden", "a\\b", std::string("a\0b", 3), "/"};
    for (const std::string& id : bad_ids) {
        TempDir dir;
        put_task(dir, "t", "ID: " + id + "\n");
        auto tasks = load_tasks(dir.path());
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_TRUE(std::regex_match(tasks[0].id, std::regex("t-[0-9a-f]{8}"))) << id;
        EXPECT_EQ(load_tasks(dir.path())[0].id, tasks[0].id) << "written back: " << id;
    }
    // Inner dots, non-ASCII text and short ids are kept as they stand.
    for (const std::string id : {"t-1", "a.b", "任务-1"}) {
        TempDir dir;
        put_task(dir, "t", "ID: " + id + "\n");
        EXPECT_EQ(load_tasks(dir.path())[0].id, id);
    }
}

TEST(TasksTest, IdsTooLongForARunLogNameAreRepaired) {
    // An id of exactly kMaxIdBytes bytes is kept, and its run-log file name comes out at exactly
    // 255 bytes.
    const std::string longest = "t-" + std::string(kMaxIdBytes - 2, 'a');
    {
        TempDir dir;
        put_task(dir, "t", "ID: " + longest + "\n");
        EXPECT_EQ(load_tasks(dir.path())[0].id, longest);
        // Its run logs' names still fit.
        fs::path log = run_log_path(dir.path(), std::chrono::system_clock::now(), longest);
        EXPECT_EQ(log.filename().native().size(), 255u);
    }
    // One byte more, or 240 bytes, gets a fresh id instead.
    for (const std::string& id : {longest + "a", std::string(240, 'x')}) {
        TempDir dir;
        put_task(dir, "t", "ID: " + id + "\n");
        auto tasks = load_tasks(dir.path());
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_TRUE(std::regex_match(tasks[0].id, std::regex("t-[0-9a-f]{8}"))) << id.size();
        EXPECT_EQ(load_tasks(dir.path())[0].id, tasks[0].id) << "written back";
    }
}

TEST(TasksTest, LongestNameCanBeDeletedAndRestored) {
    testing::use_chinese();
    TempDir dir;
    fs::create_directories(dir / "任务");
    Task t;
    t.name = std::string(kMaxNameBytes, 'n');
    // A name of exactly kMaxNameBytes bytes survives store, trash and restore. Restore returns the
    // name and the task keeps its id.
    auto id = store_task(dir.path(), t);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(move_to_trash(dir.path(), "task", *id));
    EXPECT_TRUE(load_tasks(dir.path()).empty());
    std::vector<TrashItem> trash = load_trash(dir.path());
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(restore_item(dir.path(), trash[0].id).value(), t.name);
    EXPECT_EQ(load_tasks(dir.path()).at(0).id, *id);
    t.name += "n";
    // One byte more is refused with the Chinese too-long message.
    EXPECT_EQ(store_task(dir.path(), t).error(), "名称太长，最多 236 字节（一个汉字算 3 字节）");
}

TEST(TasksTest, DeeplyNestedOrderFileCountsAsNoOrder) {
    TempDir dir;
    put_task(dir, "a", "ID: t-a\n");
    put_task(dir, "b", "ID: t-b\n");
    // The order file holds 50000 nested arrays; either placement makes the whole file count as no
    // order, so tasks fall back to name order.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    for (const std::string& order :
         {"[\"t-b\"," + deep + ",\"t-a\"]", "[\"t-b\",\"t-a\"," + deep + "]"}) {
        put_file(dir / ".vantry/order.json", order);
        EXPECT_TRUE(load_order(dir.path()).empty());
        EXPECT_EQ(names_of(load_tasks(dir.path())), (std::vector<std::string>{"a", "b"}));
    }
    put_file(dir / ".vantry/order.json", "[\"t-b\",\"\\ud800\",\"t-a\"]");
    // A lone surrogate escape decodes to the three bytes of U+FFFD and stays as an entry.
    EXPECT_EQ(load_order(dir.path()), (std::vector<std::string>{"t-b", "\xEF\xBF\xBD", "t-a"}));
}

TEST(TasksTest, IdThatCannotBeStoredIsMarked) {
    TempDir dir;
    put_task(dir, "a", "定时: 每天 09:00\n");
    std::vector<Task> tasks;
    {
        testing::NoFileWrites guard;
        // With writes failing, the minted id lives only in memory and is flagged id_unsaved, and
        // the file stays unchanged.
        tasks = load_tasks(dir.path());
    }
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_FALSE(tasks[0].id.empty());
    EXPECT_TRUE(tasks[0].id_unsaved);
    EXPECT_EQ(get_file(dir / "任务/a.md"), "---\n定时: 每天 09:00\n---\nbody\n");
    // Once writes work again, the next load stores an id and clears the flag.
    auto later = load_tasks(dir.path());
    EXPECT_FALSE(later[0].id_unsaved);
}

TEST(TasksTest, DisplayOrder) {
    TempDir dir;
    put_task(dir, "a", "ID: t-1\n");
    put_task(dir, "b", "ID: t-3\n");
    put_task(dir, "c", "ID: t-2\n");
    put_task(dir, "d", "ID: t-4\n");
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"(["t-2","b"])", {"c", "b", "a", "d"}},
        {R"(["d", "zzz", "t-1"])", {"d", "a", "b", "c"}},
        {"", {"a", "b", "c", "d"}},
        {"[1,2]", {"a", "b", "c", "d"}},
        {"{}", {"a", "b", "c", "d"}},
        {R"(["t-2",])", {"a", "b", "c", "d"}},
        {R"(["t-2"] x)", {"a", "b", "c", "d"}},
        {"\xEF\xBB\xBF[\"t-2\"]", {"a", "b", "c", "d"}},
        {" [\"t-4\"]\n", {"d", "a", "b", "c"}},
    };
    for (const auto& [order, want] : cases) {
        put_file(dir / ".vantry/order.json", order);
        EXPECT_EQ(names_of(load_tasks(dir.path())), want) << order;
    }
    // Without the file, tasks sort by name.
    fs::remove(dir / ".vantry/order.json");
    EXPECT_EQ(names_of(load_tasks(dir.path())), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(TasksTest, OrderComparisonMatchesSort) {
    Task a, b, c;
    a.id = "t-1", a.name = "a";
    b.id = "t-3", b.name = "b";
    c.id = "t-2", c.name = "c";
    std::vector<std::string> entries = {"t-2", "b"};
    // With entries t-2 and b, c sorts before b and b before a, and a does not sort before c.
    EXPECT_TRUE(order_is_less(entries, c, b));
    EXPECT_TRUE(order_is_less(entries, b, a));
    EXPECT_FALSE(order_is_less(entries, a, c));
    Task big, small;
    big.name = "B";
    small.name = "a";
    // Unlisted tasks compare names bytewise, so "B" precedes "a" and a prefix precedes its
    // extensions.
    EXPECT_TRUE(order_is_less({}, big, small)) << "byte order: upper case first";
    Task prefix;
    prefix.name = "ab";
    small.name = "abc";
    EXPECT_TRUE(order_is_less({}, prefix, small));
}

TEST(TasksTest, FindByIdThenName) {
    TempDir dir;
    put_task(dir, "t-2", "ID: t-1\n");
    put_task(dir, "x", "ID: t-2\n");
    // Ids are searched before names: "t-2" finds x, whose id it is, not the file named t-2.
    EXPECT_EQ(find_task(dir.path(), "t-2")->name, "x");
    EXPECT_EQ(find_task(dir.path(), "t-1")->name, "t-2");
    EXPECT_EQ(find_task(dir.path(), "x")->id, "t-2");
    EXPECT_FALSE(find_task(dir.path(), "nothing"));
    EXPECT_EQ(find_task_file(dir.path(), "t-2"), dir / "任务/x.md");
    EXPECT_FALSE(find_task_file(dir.path(), "t-9"));
}

TEST(TasksTest, FindFileFollowsChangesMadeBetweenLookups) {
    TempDir dir;
    put_task(dir, "a", "ID: t-1\n");
    put_task(dir, "b", "ID: t-2\n");
    EXPECT_EQ(find_task_file(dir.path(), "t-2"), dir / "任务/b.md");
    // Rewritten, renamed and removed by another program at once: the ids
    // kept between lookups must not answer for the old files.
    put_task(dir, "b", "ID: t-3\n");
    // Each lookup must revalidate against the folder, catching a changed id, a renamed file and a
    // removed file.
    EXPECT_FALSE(find_task_file(dir.path(), "t-2"));
    EXPECT_EQ(find_task_file(dir.path(), "t-3"), dir / "任务/b.md");
    fs::rename(dir / "任务/a.md", dir / "任务/c.md");
    EXPECT_EQ(find_task_file(dir.path(), "t-1"), dir / "任务/c.md");
    fs::remove(dir / "任务/c.md");
    EXPECT_FALSE(find_task_file(dir.path(), "t-1"));
}

TEST(TasksTest, StoreCreatesUpdatesAndRefusesClashes) {
    testing::use_chinese();
    TempDir dir;
    fs::create_directories(dir / "任务");
    Task t;
    t.name = "日报";
    t.body = "v1";
    // A task with no id gets a fresh id and a file named after the task.
    auto id = store_task(dir.path(), t);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(find_task_file(dir.path(), *id), dir / "任务/日报.md");

    Task again = t;  // a new task with a taken name
    // A new task whose name is taken is refused.
    auto clash = store_task(dir.path(), again);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error(), "已有同名任务");

    t.id = *id;
    t.body = "v2";
    // With its id set, the store updates the same file, and the body gains a trailing newline.
    ASSERT_EQ(*store_task(dir.path(), t), *id);
    EXPECT_EQ(parse_task("", get_file(dir / "任务/日报.md")).body, "v2\n");

    Task bad = t;
    bad.name = "a/b";
    EXPECT_EQ(store_task(dir.path(), bad).error(), "名称不能为空，也不能包含 / \\ : 或以 . 开头");

    Task unknown;  // an id that no file holds is written as a new file
    unknown.id = "t-12345678";
    unknown.name = "新";
    // The id is kept and a new file is created.
    ASSERT_EQ(*store_task(dir.path(), unknown), "t-12345678");
    EXPECT_EQ(find_task_file(dir.path(), "t-12345678"), dir / "任务/新.md");
}

TEST(TasksTest, RenameKeepsIdAndOrderAndNeverTouchesAnotherDocument) {
    testing::use_chinese();
    TempDir dir;
    put_task(dir, "a", "ID: t-0000000a\n", "A\n");
    put_task(dir, "b", "ID: t-0000000b\n", "B\n");
    ASSERT_TRUE(store_order(dir.path(), {"t-0000000b", "a"}));
    std::string other = get_file(dir / "任务/b.md");

    Task a = *find_task(dir.path(), "t-0000000a");
    a.name = "b";
    // Renaming onto a taken name fails before anything is written: b.md is unchanged and a.md
    // remains.
    EXPECT_EQ(store_task(dir.path(), a).error(), "已有同名任务");
    EXPECT_EQ(get_file(dir / "任务/b.md"), other);
    EXPECT_TRUE(fs::exists(dir / "任务/a.md"));

    a.name = "c";
    ASSERT_EQ(*store_task(dir.path(), a), "t-0000000a");
    EXPECT_FALSE(fs::exists(dir / "任务/a.md"));
    EXPECT_EQ(parse_task("c", get_file(dir / "任务/c.md")).id, "t-0000000a");
    EXPECT_EQ(get_file(dir / "任务/b.md"), other);
    // After the rename the order file is byte-identical, including its entry "a".
    EXPECT_EQ(get_file(dir / ".vantry/order.json"), R"(["t-0000000b","a"])");
}

TEST(TasksTest, RenameOntoDanglingLinkIsRefused) {
    testing::use_chinese();
    TempDir dir;
    put_task(dir, "a", "ID: t-0000000a\n");
    fs::create_symlink(dir / "outside.md", dir / "任务/c.md");
    Task a = *find_task(dir.path(), "a");
    a.name = "c";
    // A dangling link counts as a taken name, so nothing is written through it to outside.md.
    EXPECT_EQ(store_task(dir.path(), a).error(), "已有同名任务");
    EXPECT_FALSE(fs::exists(dir / "outside.md"));
    EXPECT_TRUE(fs::exists(dir / "任务/a.md"));
}

TEST(TasksTest, FailedWriteKeepsOldDocument) {
    TempDir dir;
    put_task(dir, "a", "ID: t-0000000a\n", "precious\n");
    std::string before = get_file(dir / "任务/a.md");
    Task a = *find_task(dir.path(), "a");
    a.body = "new";
    {
        testing::NoFileWrites guard;
        auto r = store_task(dir.path(), a);
        ASSERT_FALSE(r);
        // NoFileWrites makes writes fail with this error. Neither the update nor the rename leaves
        // a changed file, a renamed.md or an extra .md file.
        EXPECT_EQ(r.error(), "File too large");
        a.name = "renamed";
        EXPECT_FALSE(store_task(dir.path(), a));
    }
    EXPECT_EQ(get_file(dir / "任务/a.md"), before);
    EXPECT_FALSE(fs::exists(dir / "任务/renamed.md"));
    EXPECT_EQ(list_md_files(dir / "任务").size(), 1u);
}

TEST(TasksTest, ReadOnlyFolderKeepsOldDocument) {
    TempDir dir;
    put_task(dir, "a", "ID: t-0000000a\n", "precious\n");
    std::string before = get_file(dir / "任务/a.md");
    Task a = *find_task(dir.path(), "a");
    a.body = "new";
    {
        testing::ReadOnlyFolder read_only(dir / "任务");
        // Skipped where folder permissions cannot be made read-only.
        if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder read-only here";
        EXPECT_FALSE(store_task(dir.path(), a));
        a.name = "renamed";
        EXPECT_FALSE(store_task(dir.path(), a));
    }
    EXPECT_EQ(get_file(dir / "任务/a.md"), before);
    EXPECT_EQ(list_md_files(dir / "任务").size(), 1u);
}

TEST(TasksTest, SetEnabledByIdOrName) {
    testing::use_chinese();
    TempDir dir;
    put_task(dir, "日报", "ID: t-0000000a\n");
    // Accepts either the name or the id, and answers 任务不见了 when neither matches.
    ASSERT_TRUE(set_task_enabled(dir.path(), "日报", false));
    EXPECT_FALSE(find_task(dir.path(), "t-0000000a")->enabled);
    ASSERT_TRUE(set_task_enabled(dir.path(), "t-0000000a", true));
    EXPECT_TRUE(find_task(dir.path(), "日报")->enabled);
    EXPECT_EQ(set_task_enabled(dir.path(), "nobody", true).error(), "任务不见了");
}

TEST(TasksTest, StoreOrderWritesCompactArray) {
    TempDir dir;
    ASSERT_TRUE(store_order(dir.path(), {}));
    EXPECT_EQ(get_file(dir / ".vantry/order.json"), "[]");
    // Writes compact JSON with duplicates kept and the quote escaped.
    ASSERT_TRUE(store_order(dir.path(), {"t-1", "日报", "t-1", "q\""}));
    EXPECT_EQ(get_file(dir / ".vantry/order.json"), R"(["t-1","日报","t-1","q\""])");
}

TEST(TasksTest, InvalidUtf8FileIsSkippedButBlocksItsName) {
    testing::use_chinese();
    TempDir dir;
    put_file(dir / "任务/坏.md", "---\nID: t-0000000b\n---\n\xff\xfe");
    put_task(dir, "好", "ID: t-0000000a\n");
    // The file with invalid UTF-8 is neither listed nor found by name or id. Its name still counts
    // as taken and the file is left unchanged.
    EXPECT_EQ(names_of(load_tasks(dir.path())), (std::vector<std::string>{"好"}));
    EXPECT_FALSE(find_task(dir.path(), "坏"));
    EXPECT_FALSE(find_task_file(dir.path(), "t-0000000b"));
    Task t;
    t.name = "坏";
    EXPECT_EQ(store_task(dir.path(), t).error(), "已有同名任务");
    EXPECT_EQ(get_file(dir / "任务/坏.md"), "---\nID: t-0000000b\n---\n\xff\xfe");
}

// Loads with nothing changed answer the tasks of the last load; whatever a
// load is made from, changed alone, is taken in by the next one.
TEST(TasksTest, NothingChangedAnswersTheLastLoadAndAnyChangeIsTakenIn) {
    auto saved = doc_cache_settle_time();
    // Zeroes the cache settle time for this test and restores it at the end.
    set_doc_cache_settle_time(std::chrono::nanoseconds(0));
    TempDir dir;
    put_task(dir, "a", "ID: t-00000001\n相关项目: [官网]\n");
    put_task(dir, "b", "ID: t-00000002\n");
    // The body is 17 MiB. Loads answer this oversized file with a message line instead of its
    // content.
    put_file(dir / "任务/大.md",
             "---\nID: t-00000003\n---\n" + std::string(std::size_t{17} << 20, 'x'));
    SharedTasks first = load_shared_tasks(dir.path(), true);
    // A second load with nothing changed returns an answer equal to the first.
    EXPECT_EQ(load_shared_tasks(dir.path(), true), first);
    auto by_name = [&](const std::string& name) {
        for (const Task& t : load_tasks(dir.path()))
            if (t.name == name) return t;
        return Task{};
    };
    // Each step changes one input alone: the order file, a new project file, then the language.
    put_file(dir / ".vantry/order.json", R"(["b"])");
    EXPECT_EQ(names_of(load_tasks(dir.path())), (std::vector<std::string>{"b", "a", "大"}));
    put_file(dir / "项目/官网.md", "---\nID: p-00000009\n---\n");
    EXPECT_EQ(by_name("a").projects, std::vector<std::string>{"p-00000009"});
    std::string line = by_name("大").body;
    apply_lang("en");
    // The oversized file's line follows the current language and returns once zh is applied again.
    EXPECT_NE(by_name("大").body, line) << "the too-large line in the language of the moment";
    apply_lang("zh");
    EXPECT_EQ(by_name("大").body, line);
    set_doc_cache_settle_time(saved);
}

// A task switched off through a second name of its file, made after the
// tasks were loaded and answered from memory: the next load has it off.
TEST(TasksTest, TaskSwitchedOffThroughASecondNameIsOffAtTheNextLoad) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(std::chrono::nanoseconds(0));
    // Runs once for each way in kSecondNames of writing through another name of the file.
    for (const SecondName& how : kSecondNames) {
        SCOPED_TRACE(how.what);
        TempDir dir, elsewhere;
        put_task(dir, "c05", "ID: t-000000c5\n定时: 每 5 分钟\n开启: true \n");
        put_task(dir, "c06", "ID: t-000000c6\n");
        auto enabled = [&] { return find_task(dir.path(), "t-000000c5").value().enabled; };
        ASSERT_TRUE(enabled());
        // The second call is expected to be answered from memory.
        ASSERT_TRUE(enabled());
        const std::string before = get_file(dir / "任务/c05.md");
        std::string after = before;
        // "true " and "false" are both five bytes, so the file keeps its size while its content
        // changes.
        after.replace(after.find("true "), 5, "false");
        write_through_second_name(how, dir / "任务/c05.md", elsewhere.path(), after);
        ASSERT_EQ(get_file(dir / "任务/c05.md"), after);
        // The next lookup must see the switch-off even though the write went through another name.
        EXPECT_FALSE(enabled());
        EXPECT_FALSE(load_tasks(dir.path()).at(0).enabled);
    }
    set_doc_cache_settle_time(saved);
}

}  // namespace
}  // namespace hollin
