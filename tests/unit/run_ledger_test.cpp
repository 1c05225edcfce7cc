#include "run/run_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "small_fs.h"
#include "test_util.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;
namespace fs = std::filesystem;

const std::string kInterrupted = "Hollin 退出时中断了这次运行，下次定时会重新处理";

hollin::Run begun(std::uint64_t id, const std::string& task_id) {
    hollin::Run r;
    r.id = id;
    r.task_id = task_id;
    r.task = task_id;
    r.start = "2026-12-14T09:00:0" + std::to_string(id % 10) + "+00:00";
    r.status = "running";
    r.log = "x";
    return r;
}

hollin::Run ended(hollin::Run r) {
    r.status = "ok";
    r.summary = "done";
    r.end = "2026-12-14T10:00:00+00:00";
    return r;
}

// A workspace whose journal and record can be made unwritable: a folder at
// either name takes no line, as a full disk would not.
class Ledger : public ::testing::Test {
  protected:
    void SetUp() override { ledger_ = std::make_unique<RunLedger>(root_.path()); }

    fs::path journal() const { return journal_path(root_.path()); }
    fs::path record() const { return root_.path() / kAppDir / kCurrentRunName; }
    void block(const fs::path& p) { ASSERT_TRUE(fs::create_directory(p)); }
    void unblock(const fs::path& p) { ASSERT_TRUE(fs::remove(p)); }

    // A run that finished while neither its line nor a record could be
    // written: it waits in memory only.
    hollin::Run wait_in_memory(std::uint64_t id) {
        block(journal());
        block(record());
        ledger_->begin(begun(id, "t-mem"));
        std::optional<hollin::Run> kept = ledger_->finish(ended(begun(id, "t-mem")));
        EXPECT_TRUE(kept.has_value());
        EXPECT_EQ(ledger_->waiting().size(), 1u);
        unblock(record());
        unblock(journal());
        return kept.value_or(hollin::Run{});
    }

    // The program ends, and starts again: the journal as the start leaves it.
    std::vector<hollin::Run> restart() {
        ledger_.reset();
        std::vector<hollin::Run> runs = load_runs(root_.path());
        journal_left_run(root_.path(), runs);
        ledger_ = std::make_unique<RunLedger>(root_.path());
        EXPECT_EQ(load_runs(root_.path()), runs);
        EXPECT_FALSE(fs::exists(record()));
        return runs;
    }

    TempRoot root_;
    std::unique_ptr<RunLedger> ledger_;
};

TEST_F(Ledger, ALineThatCannotBeWrittenMarksTheRunAndWaits) {
    block(journal());
    ledger_->begin(begun(1, "t-a"));
    std::optional<hollin::Run> kept = ledger_->finish(ended(begun(1, "t-a")));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->status, "failed");
    EXPECT_EQ(kept->summary.rfind(tr_args("写运行记录失败：{e}", {{"e", ""}}), 0), 0u)
        << kept->summary;
    EXPECT_EQ(ledger_->waiting(), std::vector<hollin::Run>{*kept});
    unblock(journal());
    // The next run's end writes it first.
    ledger_->begin(begun(2, "t-b"));
    ASSERT_TRUE(ledger_->finish(ended(begun(2, "t-b"))).has_value());
    std::vector<hollin::Run> journal_now = load_runs(root_.path());
    ASSERT_EQ(journal_now.size(), 2u);
    EXPECT_EQ(journal_now[0], *kept);
    EXPECT_EQ(journal_now[1].id, 2u);
    EXPECT_TRUE(ledger_->waiting().empty());
    EXPECT_FALSE(fs::exists(record()));
}

// How a waiting run leaves this program: at quit or when the workspace is
// left, into the journal or, failing that, into the record.
struct LetGoCase {
    const char* name;
    bool at_quit;
    bool journal_blocked;
};

void PrintTo(const LetGoCase& c, std::ostream* os) {
    *os << c.name;
}

class LedgerLetGo : public Ledger, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(LedgerLetGo, RunWaitingInMemoryIsJournaledOnceAfterARestart) {
    const hollin::Run kept = wait_in_memory(1);
    ASSERT_FALSE(fs::exists(record()));
    if (GetParam().journal_blocked) block(journal());
    TempRoot next;
    if (GetParam().at_quit) {
        ledger_->quit();
    } else {
        ASSERT_TRUE(ledger_->leave(next.path(), {}).ok());
        EXPECT_TRUE(ledger_->waiting().empty());
        // A quit after the change owes the old workspace nothing.
        ledger_->quit();
        EXPECT_FALSE(fs::exists(journal_path(next.path())));
    }
    EXPECT_EQ(fs::exists(record()), GetParam().journal_blocked);
    if (GetParam().journal_blocked) unblock(journal());
    for (int start = 0; start < 2; ++start) EXPECT_EQ(restart(), std::vector<hollin::Run>{kept});
}

INSTANTIATE_TEST_SUITE_P(Cases, LedgerLetGo,
                         ::testing::Values(LetGoCase{"QuitToJournal", true, false},
                                           LetGoCase{"QuitToRecord", true, true},
                                           LetGoCase{"LeaveToJournal", false, false},
                                           LetGoCase{"LeaveToRecord", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ledger, WorkspaceIsNotLeftWhileItsWaitingRunsCannotBeKept) {
    const hollin::Run kept = wait_in_memory(1);
    block(journal());
    block(record());
    TempRoot next;
    Status refused = ledger_->leave(next.path(), {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind(tr_args("写运行记录失败：{e}", {{"e", ""}}), 0), 0u)
        << refused.error();
    EXPECT_EQ(ledger_->waiting(), std::vector<hollin::Run>{kept});
    unblock(record());
    unblock(journal());
    ASSERT_TRUE(ledger_->leave(next.path(), {}).ok());
    EXPECT_EQ(load_runs(root_.path()), std::vector<hollin::Run>{kept});
}

// The runs a start of the new workspace found waiting are its to write.
TEST_F(Ledger, LeaveTakesOverTheNextWorkspacesWaitingRuns) {
    TempRoot next;
    const hollin::Run left_there = ended(begun(5, "t-next"));
    LeftRuns left;
    left.waiting.push_back(left_there);
    ASSERT_TRUE(ledger_->leave(next.path(), std::move(left)).ok());
    ledger_->quit();
    EXPECT_EQ(load_runs(next.path()), std::vector<hollin::Run>{left_there});
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(Ledger, ExitKeepsTheRecordAgainstTheWorkersLaterFinish) {
    const hollin::Run run = begun(1, "t-a");
    ledger_->begin(run);
    block(journal());
    EXPECT_TRUE(ledger_->interrupt(run));
    ASSERT_TRUE(fs::exists(record()));
    const std::string kept = get_file(record());
    // The worker gets there after all: nothing of its own is written or removed.
    EXPECT_FALSE(ledger_->finish(ended(run)).has_value());
    EXPECT_EQ(get_file(record()), kept);
    unblock(journal());
    for (int start = 0; start < 2; ++start) {
        std::vector<hollin::Run> runs = restart();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].id, 1u);
        EXPECT_EQ(runs[0].status, "stopped");
        EXPECT_EQ(runs[0].summary, tr(kInterrupted));
        EXPECT_TRUE(runs[0].end.has_value());
    }
}

TEST_F(Ledger, ExitLeavesARunTheWorkerFinishedToIt) {
    const hollin::Run run = begun(1, "t-a");
    ledger_->begin(run);
    ASSERT_TRUE(ledger_->finish(ended(run)).has_value());
    EXPECT_FALSE(ledger_->interrupt(run));
    std::vector<hollin::Run> runs = load_runs(root_.path());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "ok");
}

// The exit came before the run began: its begin writes no record, as its
// line is in.
TEST_F(Ledger, RunTheExitTookBeforeItBeganLeavesNoRecord) {
    const hollin::Run run = begun(1, "t-a");
    EXPECT_TRUE(ledger_->interrupt(run));
    ledger_->begin(run);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(ledger_->finish(ended(run)).has_value());
    ASSERT_EQ(load_runs(root_.path()).size(), 1u);
    EXPECT_EQ(load_runs(root_.path())[0].status, "stopped");
}

// Lines go in in the order the runs started, whether the exit writes the
// interrupted run's line at once or the record keeps them for the next start.
TEST_F(Ledger, InterruptedRunComesAfterOlderWaitingRuns) {
    for (bool journal_back_at_exit : {true, false}) {
        SCOPED_TRACE(journal_back_at_exit);
        restart();
        fs::remove(journal());
        block(journal());
        ledger_->begin(begun(1, "t-a"));
        ASSERT_TRUE(ledger_->finish(ended(begun(1, "t-a"))).has_value());
        const hollin::Run second = begun(2, "t-b");
        ledger_->begin(second);
        if (journal_back_at_exit) unblock(journal());
        EXPECT_TRUE(ledger_->interrupt(second));
        if (!journal_back_at_exit) unblock(journal());
        std::vector<hollin::Run> runs = restart();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].id, 1u);
        EXPECT_EQ(runs[1].id, 2u);
        EXPECT_EQ(runs[1].status, "stopped");
    }
}

// A disk full when the run began leaves it no record of its own; the exit's
// line, kept in a record then, still follows the waiting one.
TEST_F(Ledger, InterruptedRunWithoutARecordIsKeptAfterTheWaitingOnes) {
    const hollin::Run first = wait_in_memory(1);
    block(record());
    const hollin::Run second = begun(2, "t-b");
    ledger_->begin(second);
    unblock(record());
    block(journal());
    EXPECT_TRUE(ledger_->interrupt(second));
    EXPECT_TRUE(fs::exists(record()));
    unblock(journal());
    std::vector<hollin::Run> runs = restart();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], first);
    EXPECT_EQ(runs[1].id, 2u);
    EXPECT_EQ(runs[1].status, "stopped");
}

// The log a run's start names goes with the run whatever ends the program
// next: a kill, or the exit with a copy of the run taken before the naming.
// Once the exit has the run, no name is taken for it any more.
enum class EndAfterNaming { Kill, ExitWithAnOlderCopy, ExitBeforeTheNaming };

class NamedLog : public Ledger, public ::testing::WithParamInterface<EndAfterNaming> {};

TEST_P(NamedLog, IsTheOneTheRunsLineNames) {
    hollin::Run run = begun(1, "t-a");
    run.log = "";
    ledger_->begin(run);
    const hollin::Run taken_before = run;
    run.task = "alpha";
    run.log = "named.jsonl";
    if (GetParam() == EndAfterNaming::ExitBeforeTheNaming) {
        EXPECT_TRUE(ledger_->interrupt(taken_before));
        EXPECT_FALSE(ledger_->name(run));
        std::vector<hollin::Run> journal = load_runs(root_.path());
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].log, "");
        return;
    }
    EXPECT_TRUE(ledger_->name(run));
    std::vector<hollin::Run> journal;
    if (GetParam() == EndAfterNaming::Kill) {
        journal = restart();
    } else {
        EXPECT_TRUE(ledger_->interrupt(taken_before));
        EXPECT_FALSE(ledger_->name(run));
        journal = load_runs(root_.path());
    }
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].log, "named.jsonl");
    EXPECT_EQ(journal[0].task, "alpha");
    EXPECT_EQ(journal[0].status, "stopped");
}

INSTANTIATE_TEST_SUITE_P(Ends, NamedLog,
                         ::testing::Values(EndAfterNaming::Kill,
                                           EndAfterNaming::ExitWithAnOlderCopy,
                                           EndAfterNaming::ExitBeforeTheNaming),
                         [](const auto& info) {
                             switch (info.param) {
                                 case EndAfterNaming::Kill:
                                     return "Kill";
                                 case EndAfterNaming::ExitWithAnOlderCopy:
                                     return "ExitWithAnOlderCopy";
                                 case EndAfterNaming::ExitBeforeTheNaming:
                                     return "ExitBeforeTheNaming";
                             }
                             return "";
                         });

// The start and end of a journaled run, read as times.
void expect_ends_at_or_after_its_start(const hollin::Run& run) {
    std::optional<TimePoint> start = parse_rfc3339(run.start);
    ASSERT_TRUE(start.has_value()) << run.start;
    ASSERT_TRUE(run.end.has_value());
    std::optional<TimePoint> end = parse_rfc3339(*run.end);
    ASSERT_TRUE(end.has_value()) << *run.end;
    EXPECT_GE(*end, *start) << run.start << " .. " << *run.end;
}

// A run begun on a full program folder: what was already kept decides what a
// kill before anything else happens to it leaves for the next start, and
// the count of runs at risk says so beforehand.
struct BeganOnAFullDisk {
    const char* name;
    // A finished run's line waits in the held record; else in memory only,
    // the disk having been full before that run began.
    bool line_in_record;
    // The new run's line is larger than the room the record sets aside.
    bool line_too_large;
    std::size_t at_risk;
    // The runs the next start finds, by id.
    std::vector<std::uint64_t> journaled;
};

void PrintTo(const BeganOnAFullDisk& c, std::ostream* os) {
    *os << c.name;
}

class LedgerOnAFullDisk : public Ledger, public ::testing::WithParamInterface<BeganOnAFullDisk> {
  protected:
    void SetUp() override {
        Ledger::SetUp();
        disk_ = std::make_unique<SmallFileSystem>(root_.path() / kAppDir);
        if (!disk_->error.empty()) GTEST_SKIP() << disk_->error;
    }
    void TearDown() override {
        ledger_.reset();
        disk_.reset();
    }

    std::unique_ptr<SmallFileSystem> disk_;
};

TEST_P(LedgerOnAFullDisk, KillRightAfterTheBeginLeavesWhatWasKept) {
    const BeganOnAFullDisk& c = GetParam();
    // Full before the first run began, or only after its record was written.
    if (!c.line_in_record) {
        ASSERT_TRUE(disk_->fill());
    }
    ledger_->begin(begun(1, "t-a"));
    if (c.line_in_record) {
        ASSERT_TRUE(disk_->fill());
    }
    ASSERT_TRUE(ledger_->finish(ended(begun(1, "t-a"))).has_value());
    ASSERT_EQ(ledger_->waiting().size(), 1u);
    ASSERT_EQ(fs::exists(record()), c.line_in_record);

    hollin::Run second = begun(2, "t-b");
    second.start = format_rfc3339(std::chrono::system_clock::now());
    if (c.line_too_large) second.task.assign(256 * 1024, 'x');
    ledger_->begin(second);
    EXPECT_EQ(ledger_->at_risk(), c.at_risk);

    // Killed: no finish, no exit. Room returns before the next start.
    ledger_.reset();
    ASSERT_TRUE(disk_->make_room());
    for (int start = 0; start < 2; ++start) {
        std::vector<hollin::Run> runs = restart();
        std::vector<std::uint64_t> ids;
        for (const hollin::Run& r : runs) ids.push_back(r.id);
        ASSERT_EQ(ids, c.journaled);
        if (ids.size() < 2) continue;
        EXPECT_EQ(runs[1].status, "stopped");
        EXPECT_EQ(runs[1].summary, tr(kInterrupted));
        EXPECT_EQ(runs[1].task, second.task);
        expect_ends_at_or_after_its_start(runs[1]);
    }
}

// A run begun on a full disk with no record to add to is kept by nothing;
// once room returns, a pass of the scheduler keeps it, and a kill after that
// leaves it to the next start.
TEST_F(LedgerOnAFullDisk, RunKeptByNoRecordIsKeptAtAPassOnceRoomReturns) {
    ASSERT_TRUE(disk_->fill());
    hollin::Run run = begun(1, "t-a");
    run.start = format_rfc3339(std::chrono::system_clock::now());
    ledger_->begin(run);
    ASSERT_FALSE(fs::exists(record()));
    EXPECT_EQ(ledger_->at_risk(), 1u);
    ASSERT_TRUE(disk_->make_room());
    ledger_->retry_waiting();
    ASSERT_TRUE(fs::exists(record()));

    ledger_.reset();
    std::vector<hollin::Run> runs = restart();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, 1u);
    EXPECT_EQ(runs[0].status, "stopped");
    expect_ends_at_or_after_its_start(runs[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerOnAFullDisk,
    ::testing::Values(BeganOnAFullDisk{"LineWaitingInTheRecord", true, false, 0, {1, 2}},
                      // Nothing can keep either run: the known limit, said as
                      // two runs at risk.
                      BeganOnAFullDisk{"LineWaitingInMemory", false, false, 2, {}},
                      // The waiting line stays kept; the new run cannot be.
                      BeganOnAFullDisk{"LineTooLargeForTheRoomLeft", true, true, 1, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever ends a run, its line ends at or after its start, also when the
// wall clock was set back while it ran (its start is then in the future).
enum class RunEnd { WorkerWithAnEarlierEnd, ExitAfterTheClockWentBack, KillAfterTheClockWentBack };

const char* name_of(RunEnd end) {
    switch (end) {
        case RunEnd::WorkerWithAnEarlierEnd:
            return "WorkerWithAnEarlierEnd";
        case RunEnd::ExitAfterTheClockWentBack:
            return "ExitAfterTheClockWentBack";
        case RunEnd::KillAfterTheClockWentBack:
            return "KillAfterTheClockWentBack";
    }
    return "";
}

void PrintTo(RunEnd end, std::ostream* os) {
    *os << name_of(end);
}

class EndAfterStart : public Ledger, public ::testing::WithParamInterface<RunEnd> {};

TEST_P(EndAfterStart, WhateverEndsTheRun) {
    const auto now = std::chrono::system_clock::now();
    hollin::Run run = begun(1, "t-a");
    run.start = format_rfc3339(now + std::chrono::hours(1));
    ledger_->begin(run);
    std::vector<hollin::Run> journal;
    switch (GetParam()) {
        case RunEnd::WorkerWithAnEarlierEnd: {
            hollin::Run done = ended(run);
            done.end = format_rfc3339(now);
            std::optional<hollin::Run> finished = ledger_->finish(done);
            ASSERT_TRUE(finished.has_value());
            expect_ends_at_or_after_its_start(*finished);
            journal = load_runs(root_.path());
            // Shown as journaled.
            EXPECT_EQ(journal, std::vector<hollin::Run>{*finished});
            break;
        }
        case RunEnd::ExitAfterTheClockWentBack:
            ASSERT_TRUE(ledger_->interrupt(run));
            journal = load_runs(root_.path());
            break;
        case RunEnd::KillAfterTheClockWentBack:
            journal = restart();
            break;
    }
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].id, 1u);
    expect_ends_at_or_after_its_start(journal[0]);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndAfterStart,
                         ::testing::Values(RunEnd::WorkerWithAnEarlierEnd,
                                           RunEnd::ExitAfterTheClockWentBack,
                                           RunEnd::KillAfterTheClockWentBack),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace hollin
