#include "run/current_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "test_util.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;
namespace fs = std::filesystem;

const std::string kInterrupted = "Hollin 退出时中断了这次运行，下次定时会重新处理";

hollin::Run started_run(const fs::path& root, std::uint64_t id) {
    hollin::Run r;
    r.id = id;
    r.task_id = "t-1";
    r.task = "整理";
    r.start = "2023-11-14T09:00:00+00:00";
    r.status = "running";
    r.log = (root / kLogsDir / "20231114-090000-t-1.jsonl").string();
    r.steps.push_back(Step{"09:00:00", "say", "开始"});
    return r;
}

fs::path record_of(const fs::path& root) {
    return root / kAppDir / kCurrentRunName;
}

TimePoint at_seconds(std::time_t s) {
    return std::chrono::system_clock::from_time_t(s);
}

void set_mtime(const fs::path& path, TimePoint t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    const struct timespec at = {static_cast<std::time_t>(ns.count() / 1'000'000'000),
                                static_cast<long>(ns.count() % 1'000'000'000)};
    struct timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void set_mtime(const fs::path& path, std::time_t s) {
    set_mtime(path, at_seconds(s));
}

// A run written as the record of the run in progress and left there: the
// program was killed before the run ended.
void leave_record(const fs::path& root, const hollin::Run& run) {
    UniqueFd held = record_current_run(root, run);
    ASSERT_TRUE(held.valid());
}

TEST(CurrentRun, RecordHoldsTheInterruptedFormWithoutEndAndGoesOnlyForItsRun) {
    TempRoot root;
    hollin::Run run = started_run(root.path(), 42);
    UniqueFd held = record_current_run(root.path(), run);
    ASSERT_TRUE(held.valid());
    Result<hollin::Run> recorded = parse_run_line(get_file(record_of(root.path())));
    ASSERT_TRUE(recorded.ok()) << get_file(record_of(root.path()));
    hollin::Run expected = without_steps(run);
    expected.status = "stopped";
    expected.summary = tr(kInterrupted);
    EXPECT_EQ(*recorded, expected);
    EXPECT_FALSE(recorded->end.has_value());

    forget_current_run(root.path(), 41);
    EXPECT_TRUE(fs::exists(record_of(root.path())));
    forget_current_run(root.path(), 42);
    EXPECT_FALSE(fs::exists(record_of(root.path())));
}

TEST(CurrentRun, RecordGoesThroughNoLinkAtItsName) {
    TempRoot root;
    TempDir elsewhere;
    put_file(elsewhere / "target", "kept");
    fs::create_symlink(elsewhere / "target", record_of(root.path()));
    UniqueFd held = record_current_run(root.path(), started_run(root.path(), 7));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(get_file(elsewhere / "target"), "kept");
    EXPECT_FALSE(fs::is_symlink(record_of(root.path())));
    EXPECT_TRUE(parse_run_line(get_file(record_of(root.path()))).ok());
}

// What a start finds in `.vantry` and does with it.
struct LeftCase {
    const char* name;
    // Sets up the workspace; the run a killed program left is id 42.
    std::function<void(const fs::path& root, const fs::path& elsewhere)> arrange;
    bool appended;        // a line for run 42 is added to the journal
    bool record_remains;  // something is still at the record's name
};

void PrintTo(const LeftCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalLeftRun : public ::testing::TestWithParam<LeftCase> {};

TEST_P(JournalLeftRun, AppendsOnlyARunNotYetJournaledAndRemovesTheRecord) {
    TempRoot root;
    TempDir elsewhere;
    const fs::path journal = root.path() / kRunsFile;
    GetParam().arrange(root.path(), elsewhere.path());
    const std::string journal_before = get_file(journal);
    std::vector<hollin::Run> runs = load_runs(root.path());
    const std::vector<hollin::Run> loaded = runs;

    journal_left_run(root.path(), runs);

    EXPECT_EQ(fs::exists(fs::symlink_status(record_of(root.path()))), GetParam().record_remains);
    if (!GetParam().appended) {
        EXPECT_EQ(get_file(journal), journal_before);
        EXPECT_EQ(runs, loaded);
        return;
    }
    std::vector<hollin::Run> now = load_runs(root.path());
    ASSERT_EQ(now.size(), loaded.size() + 1);
    const hollin::Run& added = now.back();
    EXPECT_EQ(added.id, 42u);
    EXPECT_EQ(added.task_id, "t-1");
    EXPECT_EQ(added.start, "2023-11-14T09:00:00+00:00");
    EXPECT_EQ(added.status, "stopped");
    EXPECT_EQ(added.summary, tr(kInterrupted));
    // The end is when the run was last seen alive: the last change of its
    // log (set to this second by the cases).
    EXPECT_EQ(added.end, format_rfc3339(at_seconds(1'750'000'000)));
    // The list in memory is what a fresh load gives.
    EXPECT_EQ(runs, now);
}

hollin::Run journaled_run(std::uint64_t id) {
    hollin::Run r;
    r.id = id;
    r.task_id = "t-0";
    r.task = "旧的";
    r.start = "2026-12-13T09:00:00+00:00";
    r.end = "2026-12-13T09:01:00+00:00";
    r.status = "ok";
    r.summary = "做完了";
    r.log = "x";
    return r;
}

void left_with_log(const fs::path& root) {
    hollin::Run run = started_run(root, 42);
    put_file(run.log, "#vantry {\"t\":\"09:00:00\",\"kind\":\"say\",\"text\":\"开始\"}\n");
    set_mtime(run.log, 1'750'000'000);
    leave_record(root, run);
    set_mtime(record_of(root), 1'700'000'000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalLeftRun,
    ::testing::Values(
        LeftCase{"NoRecord",
                 [](const fs::path& root, const fs::path&) { append_run(root, journaled_run(1)); },
                 false, false},
        LeftCase{"RunNotYetJournaled",
                 [](const fs::path& root, const fs::path&) {
                     append_run(root, journaled_run(1));
                     left_with_log(root);
                 },
                 true, false},
        // A journal whose last line was torn: the run starts a line of its own.
        LeftCase{"AfterATornLastLine",
                 [](const fs::path& root, const fs::path&) {
                     append_run(root, journaled_run(1));
                     put_file(root / kRunsFile, get_file(root / kRunsFile) + "{\"id\":9,\"ta");
                     left_with_log(root);
                 },
                 true, false},
        // The worker wrote the run's line and was killed before removing
        // the record.
        LeftCase{"IdAlreadyJournaled",
                 [](const fs::path& root, const fs::path&) {
                     append_run(root, journaled_run(42));
                     left_with_log(root);
                 },
                 false, false},
        LeftCase{"Garbage",
                 [](const fs::path& root, const fs::path&) {
                     put_file(record_of(root), "{\"id\":42,\"task\":\"x\"\xff");
                 },
                 false, false},
        LeftCase{"Empty",
                 [](const fs::path& root, const fs::path&) { put_file(record_of(root), ""); },
                 false, false},
        // A sparse file claiming more than any record: never read.
        LeftCase{"Oversized",
                 [](const fs::path& root, const fs::path&) {
                     left_with_log(root);
                     fs::resize_file(record_of(root), kMaxReadSize + 1);
                 },
                 false, false},
        // A link at the record's name to a record elsewhere: the link goes,
        // its target is neither read nor removed.
        LeftCase{"LinkToARecord",
                 [](const fs::path& root, const fs::path& elsewhere) {
                     TempRoot other;
                     leave_record(other.path(), started_run(root, 42));
                     fs::copy_file(record_of(other.path()), elsewhere / "target");
                     fs::create_symlink(elsewhere / "target", record_of(root));
                 },
                 false, false},
        LeftCase{"Fifo",
                 [](const fs::path& root, const fs::path&) {
                     ASSERT_EQ(::mkfifo(record_of(root).c_str(), 0600), 0);
                 },
                 false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JournalLeftRunTarget, LinkTargetIsKept) {
    TempRoot root;
    TempDir elsewhere;
    TempRoot other;
    leave_record(other.path(), started_run(root.path(), 42));
    fs::copy_file(record_of(other.path()), elsewhere / "target");
    const std::string target = get_file(elsewhere / "target");
    fs::create_symlink(elsewhere / "target", record_of(root.path()));
    std::vector<hollin::Run> runs;
    journal_left_run(root.path(), runs);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(get_file(elsewhere / "target"), target);
    EXPECT_FALSE(fs::exists(root.path() / kRunsFile));
}

// A program started on a workspace where another one is running a task
// leaves that run alone: it is neither journaled nor its record removed.
TEST(JournalLeftRunHeld, RecordOfARunStillGoingIsLeftAlone) {
    TempRoot root;
    UniqueFd held = record_current_run(root.path(), started_run(root.path(), 42));
    ASSERT_TRUE(held.valid());
    std::vector<hollin::Run> runs;
    journal_left_run(root.path(), runs);
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(fs::exists(root.path() / kRunsFile));
    EXPECT_TRUE(fs::exists(record_of(root.path())));

    held.reset();  // the program holding it is gone
    journal_left_run(root.path(), runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, 42u);
    EXPECT_FALSE(fs::exists(record_of(root.path())));
}

// Without its log the run's end is the record's last change (its start).
TEST(JournalLeftRunEnd, WithoutLogTheRecordsLastChange) {
    TempRoot root;
    leave_record(root.path(), started_run(root.path(), 42));
    set_mtime(record_of(root.path()), 1'700'000'000);
    std::vector<hollin::Run> runs;
    journal_left_run(root.path(), runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, format_rfc3339(at_seconds(1'700'000'000)));
}

// Finished runs whose journal line could not be written wait in the record
// with the run in progress; a start that cannot write them either keeps the
// record and returns them, and a later start writes each once, in order.
TEST(JournalLeftRunWaiting, FinishedRunsWaitUntilTheJournalTakesThem) {
    TempRoot root;
    hollin::Run first = without_steps(started_run(root.path(), 40));
    first.status = "ok";
    first.summary = "first";
    first.end = "2026-12-14T09:05:00+00:00";
    {
        UniqueFd held = record_current_run(root.path(), started_run(root.path(), 42), {first});
        ASSERT_TRUE(held.valid());
        hollin::Run second = without_steps(started_run(root.path(), 42));
        second.status = "failed";
        second.summary = "second";
        second.end = "2026-12-14T09:10:00+00:00";
        // Its finished line takes the place of its interrupted one.
        ASSERT_TRUE(add_to_record(root.path(), held.get(), second).ok());
    }
    // A folder in the journal's place: no line can be written.
    fs::create_directory(root.path() / kRunsFile);
    std::vector<hollin::Run> runs;
    LeftRuns left = journal_left_run(root.path(), runs);
    ASSERT_EQ(left.waiting.size(), 2u);
    EXPECT_EQ(left.waiting[0], first);
    EXPECT_EQ(left.waiting[1].summary, "second");
    EXPECT_EQ(runs, left.waiting);
    EXPECT_TRUE(left.record.valid());
    EXPECT_TRUE(fs::exists(record_of(root.path())));

    left.record.reset();
    fs::remove(root.path() / kRunsFile);
    runs.clear();
    EXPECT_TRUE(journal_left_run(root.path(), runs).waiting.empty());
    std::vector<hollin::Run> journal = load_runs(root.path());
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0], first);
    EXPECT_EQ(journal[1].status, "failed");
    EXPECT_EQ(journal[1].end, "2026-12-14T09:10:00+00:00");
    EXPECT_FALSE(fs::exists(record_of(root.path())));
}

// The record goes only once every run in it is journaled.
TEST(CurrentRunForget, RecordHoldingOtherRunsStays) {
    TempRoot root;
    hollin::Run waiting = without_steps(started_run(root.path(), 40));
    waiting.end = "2026-12-14T09:05:00+00:00";
    UniqueFd held = record_current_run(root.path(), started_run(root.path(), 42), {waiting});
    ASSERT_TRUE(held.valid());
    forget_current_run(root.path(), 42);
    EXPECT_TRUE(fs::exists(record_of(root.path())));
    forget_recorded_runs(root.path(), {40, 42});
    EXPECT_FALSE(fs::exists(record_of(root.path())));
}

// A left run's end comes from file times, which the kernel takes from a
// clock coarser than the one that stamped the start, and from a wall clock
// that may have been set back since: whatever they say, the line never ends
// before the run started. Times are relative to the start.
struct LeftEndCase {
    const char* name;
    std::chrono::milliseconds record;
    std::optional<std::chrono::milliseconds> log;  // no log file when absent
    // The clock was set back after the start: now is an hour before it.
    bool clock_back;
    // The end is the log's last change; else the start.
    bool ends_at_log;
};

void PrintTo(const LeftEndCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftRunEnd : public ::testing::TestWithParam<LeftEndCase> {};

TEST_P(LeftRunEnd, IsNeverBeforeItsStart) {
    using std::chrono::hours;
    const LeftEndCase& c = GetParam();
    TempRoot root;
    hollin::Run run = started_run(root.path(), 42);
    // A start with a fraction of a second, as the worker stamps it.
    const TimePoint start =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
        std::chrono::microseconds(123'456) + (c.clock_back ? hours(1) : -hours(1));
    run.start = format_rfc3339(start);
    if (c.log) {
        put_file(run.log, "");
        set_mtime(run.log, start + *c.log);
    }
    leave_record(root.path(), run);
    set_mtime(record_of(root.path()), start + c.record);

    std::vector<hollin::Run> runs;
    journal_left_run(root.path(), runs);
    ASSERT_EQ(load_runs(root.path()), runs);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].start, run.start);
    ASSERT_TRUE(runs[0].end.has_value());
    std::optional<TimePoint> end = parse_rfc3339(*runs[0].end);
    ASSERT_TRUE(end.has_value()) << *runs[0].end;
    EXPECT_GE(*end, start) << run.start << " .. " << *runs[0].end;
    EXPECT_EQ(*runs[0].end, format_rfc3339(c.ends_at_log ? start + *c.log : start));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftRunEnd,
    ::testing::Values(LeftEndCase{"RecordJustBeforeTheStart", std::chrono::milliseconds(-3),
                                  std::nullopt, false, false},
                      LeftEndCase{"RecordAndLogJustBeforeTheStart", std::chrono::milliseconds(-5),
                                  std::chrono::milliseconds(-1), false, false},
                      // The log changed after the start: its last change is the end.
                      LeftEndCase{"LogAfterTheStart", std::chrono::milliseconds(-2),
                                  std::chrono::milliseconds(1500), false, true},
                      // The clock set back between the start and the record: the record's
                      // time and now are both before the start.
                      LeftEndCase{"ClockSetBack", -std::chrono::minutes(90), std::nullopt, true,
                                  false},
                      // Set back once the record and the log were written: their times are
                      // after the start, and now before it.
                      LeftEndCase{"ClockSetBackAfterTheLog", std::chrono::milliseconds(2),
                                  std::chrono::milliseconds(4), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hollin
