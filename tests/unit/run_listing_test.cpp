/*
 * Tests run listing, step reading and journal repair against an App that the shell fixture builds
 * from a hand-made AppState. list_runs is checked for newest-first order, task-id filtering and
 * its limit. run_steps is checked reading a running run's held steps or a finished run's log file,
 * from a start index and with an optional count of newest steps, and for the skip entry that
 * stands for left-out steps. RepairRuns tests each write a journal, call load_runs, then pass its
 * result to repair_runs before checking the journal and its .bak copy.
 */
#include "app/run_listing.h"

#include <gtest/gtest.h>

#include "i18n/lang.h"
#include "shell_fixture.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

// Every run gets the same start and end time and a log path to a missing file, and its summary is
// derived from the id (id 3 gives "done 3"). Tests that need a real log replace the path.
hollin::Run make_run(std::uint64_t id, std::string task_id, std::string task,
                     std::string status = "ok") {
    hollin::Run r;
    r.id = id;
    r.task_id = std::move(task_id);
    r.task = std::move(task);
    r.start = "2026-03-14T08:00:00+01:00";
    r.end = "2026-03-14T08:01:00+01:00";
    r.status = std::move(status);
    r.summary = "done " + std::to_string(id);
    r.log = "/nonexistent.jsonl";
    return r;
}

// Reduces runs to their ids, in order, so that listings compare as plain id vectors.
std::vector<std::uint64_t> ids(const std::vector<hollin::Run>& runs) {
    std::vector<std::uint64_t> out;
    for (const hollin::Run& r : runs) out.push_back(r.id);
    return out;
}

TEST(ListRuns, NewestFirstFilteredAndLimited) {
    ShellEnv env;
    AppState st;
    st.runs = {make_run(1, "t-a", "A"), make_run(2, "t-a", "A"),
               make_run(3, "t-b", "B"), make_run(4, "", "C"),
               make_run(5, "t-b", "B"), make_run(6, "t-c", "C", "running")};
    st.runs.back().end.reset();
    st.runs.back().steps = {{"08:00:00", "say", "hi"}};
    App app = env.make_app(std::move(st));

    // The runs are stored oldest first (1 to 6), and the listing gives them reversed.
    EXPECT_EQ(ids(list_runs(app, std::nullopt, 100)),
              (std::vector<std::uint64_t>{6, 5, 4, 3, 2, 1}));
    std::vector<hollin::Run> all = list_runs(app, std::nullopt, 100);
    EXPECT_EQ(all.front().status, "running");
    EXPECT_TRUE(all.front().steps.empty());  // replies never carry steps
    // A limit of 0 gives nothing, even with matches.
    EXPECT_TRUE(list_runs(app, std::nullopt, 0).empty());
    // The limit counts matching runs, however many others come after them.
    EXPECT_EQ(ids(list_runs(app, std::string("t-a"), 2)), (std::vector<std::uint64_t>{2, 1}));
    // The t-b runs are 3 and 5, so a limit of 1 keeps only the newer, 5.
    EXPECT_EQ(ids(list_runs(app, std::string("t-b"), 1)), (std::vector<std::uint64_t>{5}));
    EXPECT_TRUE(list_runs(app, std::string("t-none"), 10).empty());
    // A run without a task id matches no task id, not even the empty text's
    // name-alike.
    EXPECT_TRUE(list_runs(app, std::string("C"), 10).empty());
    // Only run 4 has an empty task id, so the empty filter matches it alone.
    EXPECT_EQ(ids(list_runs(app, std::string(""), 10)), (std::vector<std::uint64_t>{4}));
}

TEST(RunSteps, LiveStepsFromLogAndFrom) {
    ShellEnv env;
    // Only the lines starting with the step marker become steps: the system line before them is
    // skipped, which gives 3 steps.
    fs::path log = env.root / ".vantry/logs/run.jsonl";
    put_file(log,
             "{\"type\":\"system\"}\n"
             "#vantry {\"t\":\"08:00:01\",\"kind\":\"say\",\"text\":\"a\"}\n"
             "#vantry {\"t\":\"08:00:02\",\"kind\":\"tool\",\"text\":\"b\"}\n"
             "#vantry {\"t\":\"08:00:03\",\"kind\":\"done\",\"text\":\"c\"}\n");
    AppState st;
    st.runs = {make_run(10, "t-a", "A"), make_run(11, "t-a", "A", "running"),
               make_run(12, "t-a", "A")};
    st.runs[0].log = log.string();
    st.runs[1].steps = {{"09:00:00", "say", "x"}, {"09:00:01", "tool", "y"}};
    st.runs[2].log = (env.root / ".vantry/logs/deleted.jsonl").string();
    App app = env.make_app(std::move(st));

    // The third argument is a start index: from 2 leaves only the step at index 2, and from 3 or
    // beyond leaves none.
    auto from_log = run_steps(app, 10, 0);
    ASSERT_EQ(from_log.size(), 3u);
    EXPECT_EQ(from_log[0].text, "a");
    EXPECT_EQ(from_log[2].kind, "done");
    EXPECT_EQ(run_steps(app, 10, 2).size(), 1u);
    EXPECT_TRUE(run_steps(app, 10, 3).empty());
    EXPECT_TRUE(run_steps(app, 10, 99).empty());

    // Run 11's log path names no file, so its 2 steps come from the ones held in memory.
    EXPECT_EQ(run_steps(app, 11, 0).size(), 2u);
    // A live run grows: asking from the count already shown gives only the new.
    app.lock()->runs[1].steps.push_back({"09:00:02", "say", "z"});
    auto fresh = run_steps(app, 11, 2);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].text, "z");

    // A missing log file, an unknown id, and the largest values for both id and start all give an
    // empty list rather than an error.
    EXPECT_TRUE(run_steps(app, 12, 0).empty());
    EXPECT_TRUE(run_steps(app, 999, 0).empty());
    EXPECT_TRUE(run_steps(app, UINT64_MAX, UINT64_MAX).empty());
}

// Steps are listed with their index among all the run's steps, and the steps
// a run no longer holds, or a listing leaves out, as one step with their count.
TEST(RunSteps, NumberedWithTheLeftOutCounted) {
    ShellEnv env;
    // The language is global state: the skip text checked below follows it, so the test switches
    // to "en" and back.
    apply_lang("zh");
    // Each step's text is its own index, so the shape lambda can check that every plain entry's n
    // matches its text.
    const std::uint64_t total = kHeadSteps + 5000 + kTailSteps;  // 5000 not held
    AppState st;
    st.runs = {make_run(1, "t-a", "A", "running")};
    for (std::uint64_t i = 0; i < total; ++i) {
        st.runs[0].steps.push_back({"08:00:00", "say", std::to_string(i)});
    }
    App app = env.make_app(std::move(st));
    // Index of the first step in the tail that is held after the left-out middle.
    const std::uint64_t tail = total - kTailSteps;
    // What a listing looks like: [n, count] for a step standing for others,
    // [n] for a step, which then reads as its index.
    auto shape = [](const std::vector<ListedStep>& steps) {
        std::vector<std::vector<std::uint64_t>> out;
        for (const ListedStep& s : steps) {
            // A skip entry's n is the first index it stands for and count is how many it covers.
            if (s.kind == kSkipKind) {
                out.push_back({s.n, s.count});
            } else {
                EXPECT_EQ(s.text, std::to_string(s.n));
                out.push_back({s.n});
            }
        }
        return out;
    };
    using Shape = std::vector<std::vector<std::uint64_t>>;
    struct Case {
        std::uint64_t from;
        std::optional<std::uint64_t> newest;
        Shape first, last;  // the first two and last entries
        std::size_t size;
    };
    // Worked example: from kHeadSteps + 10 with no newest count, the listing starts with a skip at
    // that index covering 4990 (5000 minus the 10 already past), then the whole tail from index
    // tail. With newest 3 from 0, one skip covers total - 3 steps, followed by the last three.
    // With newest 0, a single skip covers all total.
    const Case cases[] = {
        {0, std::nullopt, {{0}, {1}}, {{total - 1}}, kHeadSteps + 1 + kTailSteps},
        {kHeadSteps - 1,
         std::nullopt,
         {{kHeadSteps - 1}, {kHeadSteps, 5000}},
         {{total - 1}},
         2 + kTailSteps},
        {kHeadSteps + 10,
         std::nullopt,
         {{kHeadSteps + 10, 4990}, {tail}},
         {{total - 1}},
         1 + kTailSteps},
        {tail + 5, std::nullopt, {{tail + 5}, {tail + 6}}, {{total - 1}}, kTailSteps - 5},
        {0, 3, {{0, total - 3}, {total - 3}}, {{total - 1}}, 4},
        {tail - 1, 2, {{tail - 1, kTailSteps - 1}, {total - 2}}, {{total - 1}}, 3},
        {total - 2, 5, {{total - 2}, {total - 1}}, {{total - 1}}, 2},
        {0, 0, {{0, total}}, {{0, total}}, 1},
    };
    for (const Case& c : cases) {
        auto got = shape(run_steps(app, 1, c.from, c.newest));
        // The from value is streamed on failure because it names the failing case.
        ASSERT_EQ(got.size(), c.size) << c.from;
        EXPECT_EQ(Shape(got.begin(), got.begin() + std::min<std::size_t>(2, got.size())), c.first)
            << c.from;
        EXPECT_EQ(got.back(), c.last.back()) << c.from;
    }
    // A start at or past the end gives nothing, whatever the newest count.
    EXPECT_TRUE(run_steps(app, 1, total).empty());
    EXPECT_TRUE(run_steps(app, 1, total + 100, 5).empty());

    // The counting step says what it stands for, in the language of the texts.
    std::vector<ListedStep> gap = run_steps(app, 1, kHeadSteps, 1);
    ASSERT_EQ(gap.size(), 2u);
    EXPECT_EQ(gap[0].text,
              "… 有 " + std::to_string(total - 1 - kHeadSteps) + " 步没有显示，完整输出在日志里");
    apply_lang("en");
    EXPECT_EQ(run_steps(app, 1, kHeadSteps, 1)[0].text,
              "… " + std::to_string(total - 1 - kHeadSteps) +
                  " steps not shown; the whole output is in the log");
    apply_lang("zh");
    // In JSON the skip entry has an empty t and carries count. Plain steps carry only n beside t,
    // kind and text.
    EXPECT_EQ(run_steps_json(gap),
              "[{\"t\":\"\",\"kind\":\"skip\",\"text\":\"" + gap[0].text + "\",\"n\":" +
                  std::to_string(kHeadSteps) + ",\"count\":" + std::to_string(gap[0].count) +
                  "},{\"t\":\"08:00:00\",\"kind\":\"say\",\"text\":\"" + std::to_string(total - 1) +
                  "\",\"n\":" + std::to_string(total - 1) + "}]");
}

// A finished run of an earlier start lists its log's steps the same way, and
// its log is read again only once the file changed.
TEST(RunSteps, FromALongLogAndItsChange) {
    ShellEnv env;
    fs::path log = env.root / ".vantry/logs/long.jsonl";
    std::string text;
    // 777 steps more than head and tail together, so a listing from the log must leave some out,
    // as it does for held steps.
    const std::uint64_t total = kHeadSteps + kTailSteps + 777;
    for (std::uint64_t i = 0; i < total; ++i) {
        append_step_line(text, {"08:00:00", "say", std::to_string(i)});
    }
    put_file(log, text);
    AppState st;
    st.runs = {make_run(10, "t-a", "A")};
    st.runs[0].log = log.string();
    App app = env.make_app(std::move(st));
    // Newest 2 from 0 gives one skip of total - 2, then the two last steps.
    auto newest = run_steps(app, 10, 0, 2);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].count, total - 2);
    EXPECT_EQ(newest[2].text, std::to_string(total - 1));
    // From kHeadSteps, the listing opens with a skip of exactly the 777 middle steps.
    EXPECT_EQ(run_steps(app, 10, kHeadSteps).front().count, 777u);
    // The log grows by a step (a hand edit): it is read again.
    append_step_line(text, {"08:00:01", "done", "end"});
    put_file(log, text);
    auto after = run_steps(app, 10, total);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "end");
    EXPECT_EQ(after[0].n, total);
}

class RepairRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sets up a workspace holding one stored task, whose name and id the repair tests match
        // against. The backup path is the journal path with ".bak" appended.
        ASSERT_TRUE(init_workspace(env.root).ok());
        Task t;
        t.name = "日报";
        t.schedule = "每天 09:00";
        auto id = store_task(env.root, t);
        ASSERT_TRUE(id.ok());
        task_id = *id;
        journal = journal_path(env.root);
        bak = journal;
        bak += ".bak";
    }
    // One journal line: the run's JSON followed by a line feed.
    static std::string line(std::uint64_t id, const std::string& task_id, const std::string& task) {
        return run_to_json(make_run(id, task_id, task)) + "\n";
    }

    ShellEnv env;
    std::string task_id;
    fs::path journal, bak;
};

// Every run already has a task id, so the journal is neither rewritten (same bytes and write time)
// nor backed up.
TEST_F(RepairRuns, JournalWithAllIdsIsNotTouched) {
    std::string text = line(1, "t-11111111", "x") + line(2, "t-22222222", "y");
    put_file(journal, text);
    auto before = fs::last_write_time(journal);
    std::vector<hollin::Run> runs = load_runs(env.root);
    repair_runs(env.root, runs);
    EXPECT_EQ(get_file(journal), text);
    EXPECT_EQ(fs::last_write_time(journal), before);
    EXPECT_FALSE(fs::exists(bak));
}

TEST_F(RepairRuns, FillsTheIdChangesOnlyThatLineAndKeepsABackup) {
    // The non-JSON line and the negative-id line are left out by load_runs, leaving 3 runs. Run
    // 2's task name matches the stored task, so its id is filled. Run 3's name matches nothing, so
    // it stays empty.
    std::string text = "not json\n" + line(1, "t-11111111", "x") + line(2, "", "日报") +
                       line(3, "", "gone") + "{\"id\":-1}\n";
    put_file(journal, text);
    std::vector<hollin::Run> runs = load_runs(env.root);
    ASSERT_EQ(runs.size(), 3u);
    repair_runs(env.root, runs);
    EXPECT_EQ(runs[1].task_id, task_id);
    EXPECT_EQ(runs[2].task_id, "");
    // The backup holds the journal exactly as it was before repair, and the unparsed lines survive
    // byte for byte in the rewrite.
    EXPECT_EQ(get_file(bak), text);
    hollin::Run fixed = make_run(2, task_id, "日报");
    EXPECT_EQ(get_file(journal), "not json\n" + line(1, "t-11111111", "x") + run_to_json(fixed) +
                                     "\n" + line(3, "", "gone") + "{\"id\":-1}\n");
    // The next start finds nothing left to fill and leaves both files alone.
    std::vector<hollin::Run> again = load_runs(env.root);
    std::string after = get_file(journal);
    // A second repair with nothing to fill leaves the journal unchanged and does not overwrite the
    // first backup.
    repair_runs(env.root, again);
    EXPECT_EQ(get_file(journal), after);
    EXPECT_EQ(get_file(bak), text);
}

TEST_F(RepairRuns, RunsOfVanishedTasksCauseNoRewrite) {
    // Neither run's task name matches a stored task, so there is nothing to fill, and neither a
    // rewrite nor a backup happens.
    std::string text = line(1, "", "gone") + line(2, "", "also gone");
    put_file(journal, text);
    std::vector<hollin::Run> runs = load_runs(env.root);
    repair_runs(env.root, runs);
    EXPECT_EQ(get_file(journal), text);
    EXPECT_FALSE(fs::exists(bak));
}

TEST_F(RepairRuns, HistoryBeyondTheLoadedRunsIsKept) {
    std::string text;
    // 1200 lines, of which load_runs returns 1000; the rewrite must still hold all 1200 lines,
    // with the first left unchanged.
    for (std::uint64_t i = 1; i <= 1200; ++i) {
        text += line(i, i == 1100 ? "" : "t-0000abcd", i == 1100 ? "日报" : "x");
    }
    put_file(journal, text);
    std::vector<hollin::Run> runs = load_runs(env.root);
    ASSERT_EQ(runs.size(), 1000u);
    repair_runs(env.root, runs);
    EXPECT_EQ(get_file(bak), text);
    std::string repaired = get_file(journal);
    EXPECT_EQ(std::count(repaired.begin(), repaired.end(), '\n'), 1200);
    EXPECT_EQ(repaired.substr(0, line(1, "t-0000abcd", "x").size()), line(1, "t-0000abcd", "x"));
    EXPECT_NE(repaired.find(run_to_json(make_run(1100, task_id, "日报"))), std::string::npos);
}

TEST_F(RepairRuns, LongerBackupIsNotReplacedByAShorterJournal) {
    // A 100000-byte backup is larger than the new journal, so it is kept, while the journal itself
    // is still repaired.
    std::string old_backup(100000, 'x');
    put_file(bak, old_backup);
    std::string text = line(1, "", "日报");
    put_file(journal, text);
    std::vector<hollin::Run> runs = load_runs(env.root);
    repair_runs(env.root, runs);
    EXPECT_EQ(get_file(bak), old_backup);
    EXPECT_EQ(get_file(journal), run_to_json(make_run(1, task_id, "日报")) + "\n");
}

TEST_F(RepairRuns, LastLineWithoutLineFeedAndCrLfLines) {
    std::string text = line(1, "t-11111111", "x");
    // The first line ends in CR LF and the last has no line feed. The untouched line keeps its CR,
    // and the rewritten last line gains a line feed.
    text.insert(text.size() - 1, "\r");
    std::string last = line(2, "", "日报");
    last.pop_back();
    text += last;
    put_file(journal, text);
    std::vector<hollin::Run> runs = load_runs(env.root);
    repair_runs(env.root, runs);
    std::string expect_first = line(1, "t-11111111", "x");
    expect_first.insert(expect_first.size() - 1, "\r");
    EXPECT_EQ(get_file(journal), expect_first + run_to_json(make_run(2, task_id, "日报")) + "\n");
}

TEST(RunLine, JoinsCompactLines) {
    std::vector<hollin::Run> runs = {make_run(1, "t-1", "a"), make_run(2, "t-2", "b")};
    // Each run becomes one line ending in a line feed, so an empty list gives an empty string.
    EXPECT_EQ(runs_to_jsonl(runs), run_to_json(runs[0]) + "\n" + run_to_json(runs[1]) + "\n");
    EXPECT_EQ(runs_to_jsonl({}), "");
}

}  // namespace
}  // namespace hollin
