// Runs on a workspace whose program folder sits on a file system that fills
// up: a small tmpfs mounted in a mount namespace of this test process alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

#include "app/app_host.h"
#include "app/commands.h"
#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "run/current_run.h"
#include "run/worker.h"
#include "run_fixture.h"
#include "sched/schedule.h"
#include "ws/discussion.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

class FullDisk : public RunFixture {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        // Threads started from here on share the namespace; the mount goes
        // with the process, whatever becomes of the test.
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << errno;
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << errno;
        ASSERT_EQ(::mount("tmpfs", vantry().c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << errno;
        mounted_ = true;
        ASSERT_TRUE(init_workspace(root_).ok());
    }

    void TearDown() override {
        app_ = App::create(AppState{});  // lets go of any record still held
        if (mounted_) ::umount2(vantry().c_str(), MNT_DETACH);
        RunFixture::TearDown();
    }

    fs::path vantry() const { return root_ / kAppDir; }
    fs::path filler() const { return vantry() / "filler"; }

    // Takes every free page of the file system.
    void fill() {
        UniqueFd fd(::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        const std::string page(4096, 'f');
        while (::write(fd.get(), page.data(), page.size()) > 0) {
        }
        while (::write(fd.get(), page.data(), 1) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
    }
    void make_room() { ASSERT_TRUE(fs::remove(filler())); }

    // One run of the task whose agent waits, once started, until the disk
    // is full, then writes more than a page and a successful result.
    void run_filling_the_disk(const std::string& task_id) {
        scenario("touch " + (root_ / "ready").string() + "\nwait_file " + (root_ / "go").string() +
                 "\nlong 20000\nresult 0 all done\n");
        ASSERT_TRUE(enqueue_task(app_, task_id));
        std::thread worker([&] { run_next_task(app_, notifier_, options_); });
        for (int i = 0; i < 1000 && !fs::exists(root_ / "ready"); ++i)
            std::this_thread::sleep_for(10ms);
        fill();
        put_file(root_ / "go", "");
        worker.join();
    }

    // A run of the task whose agent answers at once; the journal after it.
    std::vector<hollin::Run> journal_after_a_run_of(const std::string& task_id) {
        scenario("result 0 fine\n");
        EXPECT_TRUE(enqueue_task(app_, task_id));
        EXPECT_TRUE(run_next_task(app_, notifier_, options_));
        return load_runs(root_);
    }

    // What a start of the program does with the journal.
    std::vector<hollin::Run> restart() {
        app_ = App::create(AppState{});
        std::vector<hollin::Run> runs = load_runs(root_);
        journal_left_run(root_, runs);
        return runs;
    }

    // The journal holds whole lines only.
    void expect_whole_lines() {
        std::string text;
        (void)read_file(journal_path(root_), text);
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n') << text;
        }
    }

    bool mounted_ = false;
    RecordingNotifier notifier_;
};

TEST_F(FullDisk, RunSaysWhatFailedAndReachesTheJournalOnceAfterARestart) {
    const std::string id = add_task("alpha");
    run_filling_the_disk(id);

    std::vector<hollin::Run> mem = app_.lock()->runs;
    ASSERT_EQ(mem.size(), 1u);
    const hollin::Run shown = without_steps(mem[0]);
    EXPECT_EQ(shown.status, "failed") << shown.summary;
    const std::string no_space = errno_text(ENOSPC);
    EXPECT_NE(shown.summary.find(tr_args("写日志失败：{e}", {{"e", no_space}})), std::string::npos)
        << shown.summary;
    EXPECT_NE(shown.summary.find(tr_args("写运行记录失败：{e}", {{"e", no_space}})),
              std::string::npos)
        << shown.summary;
    EXPECT_NE(shown.summary.find("all done"), std::string::npos) << shown.summary;
    auto calls = notifier_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "alpha " + tr("失败"));
    EXPECT_TRUE(load_runs(root_).empty());
    expect_whole_lines();

    make_room();
    std::vector<hollin::Run> runs = restart();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], shown);
    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], shown);
    EXPECT_FALSE(fs::exists(vantry() / kCurrentRunName));
    // A second start finds nothing left to journal.
    EXPECT_EQ(restart().size(), 1u);
    EXPECT_EQ(load_runs(root_).size(), 1u);
}

TEST_F(FullDisk, WaitingLineIsWrittenBeforeTheNextRunsOwn) {
    const std::string a = add_task("alpha"), b = add_task("beta");
    run_filling_the_disk(a);
    make_room();
    scenario("result 0 fine\n");
    ASSERT_TRUE(enqueue_task(app_, b));
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));

    std::vector<hollin::Run> mem = app_.lock()->runs;
    ASSERT_EQ(mem.size(), 2u);
    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0], without_steps(mem[0]));
    EXPECT_EQ(journal[0].status, "failed");
    EXPECT_EQ(journal[1], without_steps(mem[1]));
    EXPECT_EQ(journal[1].status, "ok");
    EXPECT_FALSE(fs::exists(vantry() / kCurrentRunName));
    EXPECT_EQ(restart().size(), 2u);
    EXPECT_EQ(load_runs(root_).size(), 2u);
}

TEST_F(FullDisk, RunThatCouldNotBeRecordedAtAllWaitsInMemory) {
    const std::string a = add_task("alpha"), b = add_task("beta");
    // Full before the run begins: not even its record or its settings fit.
    fill();
    ASSERT_TRUE(enqueue_task(app_, a));
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));
    std::vector<hollin::Run> mem = app_.lock()->runs;
    ASSERT_EQ(mem.size(), 1u);
    EXPECT_EQ(mem[0].status, "failed");
    EXPECT_NE(mem[0].summary.find(tr_args("写运行记录失败：{e}", {{"e", errno_text(ENOSPC)}})),
              std::string::npos)
        << mem[0].summary;
    EXPECT_TRUE(load_runs(root_).empty());
    expect_whole_lines();

    make_room();
    std::vector<hollin::Run> journal = journal_after_a_run_of(b);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0], without_steps(app_.lock()->runs[0]));
    EXPECT_EQ(journal[1].status, "ok");
}

// A run on a disk full before it began has neither its line nor a record:
// it waits in memory only. Whatever ends the program's hold on it keeps it.
class InMemoryRun : public FullDisk {
  protected:
    // The run, left waiting in memory; returns it as shown.
    hollin::Run run_on_a_full_disk() {
        const std::string id = add_task("alpha");
        fill();
        EXPECT_TRUE(enqueue_task(app_, id));
        EXPECT_TRUE(run_next_task(app_, notifier_, options_));
        EXPECT_FALSE(fs::exists(vantry() / kCurrentRunName));
        EXPECT_TRUE(load_runs(root_).empty());
        std::vector<hollin::Run> mem = app_.lock()->runs;
        EXPECT_EQ(mem.size(), 1u);
        return mem.empty() ? hollin::Run{} : without_steps(mem[0]);
    }

    // After the restart that follows, and the one after it, the journal holds
    // the run once.
    void expect_journaled_once(const hollin::Run& shown) {
        for (int start = 0; start < 2; ++start) {
            std::vector<hollin::Run> runs = restart();
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0], shown);
            EXPECT_EQ(load_runs(root_), runs);
            EXPECT_FALSE(fs::exists(vantry() / kCurrentRunName));
        }
    }

    // A folder at the journal's name: space is back, but no line can be
    // written, only the record.
    void block_journal() {
        ASSERT_TRUE(get_file(journal_path(root_)).empty());
        fs::remove(journal_path(root_));
        ASSERT_TRUE(fs::create_directory(journal_path(root_)));
    }
    void unblock_journal() { fs::remove(journal_path(root_)); }
};

TEST_F(InMemoryRun, IsJournaledAtQuitOnceSpaceReturns) {
    const hollin::Run shown = run_on_a_full_disk();
    make_room();
    end_agents_at_exit(app_);
    EXPECT_EQ(load_runs(root_), std::vector<hollin::Run>{shown}) << "written before the end";
    expect_journaled_once(shown);
}

TEST_F(InMemoryRun, IsKeptInARecordAtQuitWhenTheJournalCannotTakeIt) {
    const hollin::Run shown = run_on_a_full_disk();
    make_room();
    block_journal();
    end_agents_at_exit(app_);
    EXPECT_TRUE(fs::exists(vantry() / kCurrentRunName));
    app_ = App::create(AppState{});  // the process ends
    unblock_journal();
    expect_journaled_once(shown);
}

enum class AtSwitch { SpaceBack, JournalBlocked, StillFull };

class InMemoryRunAtSwitch : public InMemoryRun, public ::testing::WithParamInterface<AtSwitch> {};

TEST_P(InMemoryRunAtSwitch, IsNeverLetGoUnwritten) {
    const hollin::Run shown = run_on_a_full_disk();
    const fs::path other = root_ / "other";
    if (GetParam() == AtSwitch::StillFull) {
        // Nothing can keep the run: the workspace stays, saying that it
        // stays and what it needs to change.
        Status refused = set_root(app_, other.string());
        ASSERT_FALSE(refused.ok());
        const std::string why = tr_args("写运行记录失败：{e}", {{"e", errno_text(ENOSPC)}});
        EXPECT_EQ(
            refused.error(),
            tr_args("没有换工作区：旧工作区的 .vantry 里要有空间，写下还在等着的运行记录（{e}）",
                    {{"e", why}}));
        EXPECT_EQ(app_.lock()->root, root_);
        EXPECT_EQ(app_.lock()->runs.size(), 1u);
    }
    make_room();
    if (GetParam() == AtSwitch::JournalBlocked) block_journal();
    ASSERT_TRUE(set_root(app_, other.string()).ok());
    EXPECT_EQ(app_.lock()->root, other);
    EXPECT_TRUE(app_.lock()->runs.empty());
    if (GetParam() == AtSwitch::JournalBlocked) {
        EXPECT_TRUE(fs::exists(vantry() / kCurrentRunName));
        unblock_journal();
    } else {
        EXPECT_EQ(load_runs(root_), std::vector<hollin::Run>{shown});
    }
    // A quit in the new workspace owes the old one nothing more.
    end_agents_at_exit(app_);
    EXPECT_TRUE(load_runs(other).empty());
    expect_journaled_once(shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, InMemoryRunAtSwitch,
                         ::testing::Values(AtSwitch::SpaceBack, AtSwitch::JournalBlocked,
                                           AtSwitch::StillFull),
                         [](const auto& info) {
                             switch (info.param) {
                                 case AtSwitch::SpaceBack:
                                     return "SpaceBack";
                                 case AtSwitch::JournalBlocked:
                                     return "JournalBlocked";
                                 case AtSwitch::StillFull:
                                     return "StillFull";
                             }
                             return "";
                         });

// Lines that neither the journal nor a record can take are said before the
// program ends: the close asks, and what is lost anyway goes to stderr.
TEST_F(InMemoryRun, CloseSaysWhatWouldBeLostAndTheEndPrintsIt) {
    const hollin::Run shown = run_on_a_full_disk();
    EXPECT_EQ(app_.ledger->at_risk(), 1u);
    std::optional<CloseQuestion> question = lost_runs_question(app_);
    ASSERT_TRUE(question.has_value());
    EXPECT_NE(question->text.find('1'), std::string::npos) << question->text;
    EXPECT_EQ(question->buttons.ok, tr("仍然关闭"));
    EXPECT_EQ(question->buttons.cancel, tr("保持打开"));
    // Asking kept the line waiting.
    EXPECT_EQ(app_.ledger->waiting().size(), 1u);

    ::testing::internal::CaptureStderr();
    end_agents_at_exit(app_);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(run_to_json(shown)), std::string::npos) << said;
}

TEST_F(InMemoryRun, KeptOpenItIsJournaledOnceSpaceReturns) {
    const hollin::Run shown = run_on_a_full_disk();
    ASSERT_TRUE(lost_runs_question(app_).has_value());
    make_room();
    EXPECT_FALSE(lost_runs_question(app_).has_value());
    EXPECT_EQ(load_runs(root_), std::vector<hollin::Run>{shown});
    ::testing::internal::CaptureStderr();
    end_agents_at_exit(app_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    expect_journaled_once(shown);
}

TEST_F(FullDisk, LineKeptInTheRecordIsNotAskedAbout) {
    const std::string id = add_task("alpha");
    run_filling_the_disk(id);
    ASSERT_EQ(app_.ledger->waiting().size(), 1u);
    EXPECT_EQ(app_.ledger->at_risk(), 0u);
    EXPECT_FALSE(lost_runs_question(app_).has_value());
}

// A disk that filled between a run's start and the naming of its log: the
// record has no room for a whole new copy, yet a start after a kill finds the
// run with that log.
TEST_F(FullDisk, LogNamedOnAFullDiskIsInTheRecord) {
    hollin::Run run;
    run.id = 1;
    run.task_id = run.task = "t-0a1b2c3d";
    run.start = format_rfc3339(std::chrono::system_clock::now());
    run.status = "running";
    app_.ledger->begin(run);
    ASSERT_TRUE(fs::exists(vantry() / kCurrentRunName));
    fill();
    run.task = "alpha";
    run.log = (root_ / ".vantry/logs/named.jsonl").string();
    EXPECT_TRUE(app_.ledger->name(run));

    make_room();
    std::vector<hollin::Run> runs = restart();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].log, run.log);
    EXPECT_EQ(runs[0].task, "alpha");
    EXPECT_EQ(runs[0].status, "stopped");
}

// A line waiting for room, kept in the record or in memory alone, reaches the
// journal at the scheduler's next pass once room returns, paused or not,
// with no run, switch or close to carry it.
struct WaitingAtAPass {
    const char* name;
    bool in_record;  // else the disk was full before the run began
    bool paused;
};

class WaitingLineAtAPass : public InMemoryRun,
                           public ::testing::WithParamInterface<WaitingAtAPass> {};

TEST_P(WaitingLineAtAPass, ReachesTheJournalOnceRoomReturns) {
    const WaitingAtAPass& c = GetParam();
    hollin::Run shown;
    if (c.in_record) {
        run_filling_the_disk(add_task("alpha"));
        shown = without_steps(app_.lock()->runs.at(0));
        EXPECT_TRUE(fs::exists(vantry() / kCurrentRunName));
    } else {
        shown = run_on_a_full_disk();
    }
    ASSERT_EQ(app_.ledger->waiting().size(), 1u);
    app_.lock()->paused = c.paused;
    TickDeps deps;
    deps.load_tasks = [](const fs::path&) { return std::vector<TickTask>{}; };
    deps.now = [] { return std::chrono::system_clock::now(); };
    deps.sleep = [](std::chrono::seconds) { return false; };

    tick_pass(app_, deps);
    EXPECT_TRUE(load_runs(root_).empty()) << "no room yet";
    EXPECT_EQ(app_.ledger->waiting().size(), 1u);

    make_room();
    tick_pass(app_, deps);
    EXPECT_EQ(load_runs(root_), std::vector<hollin::Run>{shown});
    EXPECT_TRUE(app_.ledger->waiting().empty());
    EXPECT_FALSE(fs::exists(vantry() / kCurrentRunName));
    // The next pass writes nothing again, and a start after a kill finds the
    // line once.
    tick_pass(app_, deps);
    expect_journaled_once(shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitingLineAtAPass,
                         ::testing::Values(WaitingAtAPass{"InRecord", true, false},
                                           WaitingAtAPass{"InRecordPaused", true, true},
                                           WaitingAtAPass{"InMemory", false, false},
                                           WaitingAtAPass{"InMemoryPaused", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The workspace in use, chosen again under another spelling, is no change of
// workspace: the line waiting in its record stays and reaches the journal.
class SameWorkspaceSpelledOtherwise : public FullDisk,
                                      public ::testing::WithParamInterface<const char*> {
  protected:
    std::string spelling() {
        const std::string how = GetParam();
        if (how == "link") {
            fs::create_directory_symlink(
                root_, root_.parent_path() / (root_.filename().native() + "-link"));
            return (root_.parent_path() / (root_.filename().native() + "-link")).string();
        }
        if (how == "dotdot") return (root_ / "home" / "..").string();
        return root_.string() + "/";
    }
    void TearDown() override {
        fs::remove(root_.parent_path() / (root_.filename().native() + "-link"));
        FullDisk::TearDown();
    }
};

TEST_P(SameWorkspaceSpelledOtherwise, KeepsTheWaitingLine) {
    const std::string a = add_task("alpha"), b = add_task("beta");
    run_filling_the_disk(a);
    const hollin::Run first = without_steps(app_.lock()->runs.at(0));
    ASSERT_EQ(app_.ledger->waiting().size(), 1u);
    ASSERT_TRUE(set_root(app_, spelling()).ok());
    EXPECT_EQ(app_.lock()->root, root_);
    EXPECT_EQ(app_.ledger->waiting().size(), 1u);

    make_room();
    std::vector<hollin::Run> journal = journal_after_a_run_of(b);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0], first);
    EXPECT_EQ(journal[1].status, "ok");
    EXPECT_EQ(restart().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SameWorkspaceSpelledOtherwise,
                         ::testing::Values("link", "dotdot", "slash"),
                         [](const auto& info) { return std::string(info.param); });

// The program killed in the first moments of a run that began on a full disk
// while the line of the run before waited in the held record, from the
// moment the page can show the run current: once room returns, the next
// start journals both, the killed run as interrupted, each once, and every
// log is named by a journal line.
TEST_F(FullDisk, KillInTheFirstMomentOfARunBehindAWaitingLineLeavesItToTheNextStart) {
    // Enough tasks that loading them takes a while.
    for (int i = 0; i < 300; ++i) add_task("other " + std::to_string(i));
    const std::string a = add_task("alpha"), b = add_task("beta");
    // How long after the run shows as current the program is killed.
    const std::chrono::microseconds delays[] = {0us, 0us, 0us, 100us, 300us, 1ms, 3ms, 10ms};
    for (const std::chrono::microseconds delay : delays) {
        SCOPED_TRACE("killed " + std::to_string(delay.count()) + " µs after it showed");
        run_filling_the_disk(a);
        ASSERT_EQ(app_.ledger->waiting().size(), 1u);
        ASSERT_TRUE(fs::exists(vantry() / kCurrentRunName));
        const hollin::Run first = without_steps(app_.lock()->runs.back());

        scenario("say started\nhang\n");
        const int status = run_killed_after_it_shows(notifier_, b, delay);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_TRUE(none_left_in(root_));

        make_room();
        std::vector<hollin::Run> runs = restart();
        std::vector<hollin::Run> journal = load_runs(root_);
        EXPECT_EQ(journal, runs);
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[0], first);
        const hollin::Run& killed = journal[1];
        EXPECT_EQ(killed.task_id, b);
        // On a full disk the run soon fails by itself (its guard settings
        // find no room): a kill after that leaves its own line, kept in the
        // record, instead of the interrupted one.
        if (killed.status == "stopped")
            EXPECT_EQ(killed.summary, tr("Hollin 退出时中断了这次运行，下次定时会重新处理"));
        else
            EXPECT_EQ(killed.status, "failed") << killed.summary;
        EXPECT_GE(parse_rfc3339(killed.end.value_or("")), parse_rfc3339(killed.start))
            << killed.start << " .. " << killed.end.value_or("");
        EXPECT_FALSE(fs::exists(vantry() / kCurrentRunName));
        std::set<std::string> named;
        for (const hollin::Run& r : journal) named.insert(r.log);
        for (const auto& entry : fs::directory_iterator(vantry() / "logs"))
            EXPECT_TRUE(named.count(entry.path().string())) << entry.path() << " named by no line";
        EXPECT_EQ(restart(), journal) << "a second start finds nothing left";

        // The next round on an empty journal and log folder: a journal with
        // lines has room in its last page, which takes the first run's line
        // on a full disk.
        fs::remove(journal_path(root_));
        for (const auto& entry : fs::directory_iterator(vantry() / "logs")) fs::remove(entry);
        fs::remove(root_ / "ready");
        fs::remove(root_ / "go");
        AppState state;
        state.root = root_;
        state.path_env = "/usr/bin:/bin";
        state.claude = fs::path(kFakeClaude);
        app_ = App::create(std::move(state));
    }
}

// The sheets' folders on a file system of their own that fills up.
class FullSheetDisk : public FullDisk {
  protected:
    void SetUp() override {
        FullDisk::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(::mount("tmpfs", sheets().c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << errno;
        sheets_mounted_ = true;
        ASSERT_TRUE(init_workspace(root_).ok());
        put_file(pending() / "s.md", "---\n任务: t\n---\n正文\n");
    }
    void TearDown() override {
        if (sheets_mounted_) ::umount2(sheets().c_str(), MNT_DETACH);
        FullDisk::TearDown();
    }

    fs::path sheets() const { return root_ / "确认"; }
    fs::path pending() const { return sheets() / "待确认"; }
    fs::path done() const { return sheets() / "已确认"; }

    void fill_sheets() {
        UniqueFd fd(::open((sheets() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        const std::string page(4096, 'f');
        while (::write(fd.get(), page.data(), page.size()) > 0) {
        }
        while (::write(fd.get(), page.data(), 1) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
    }

    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        list_dir(folder, names);
        return names;
    }

    bool sheets_mounted_ = false;
};

// Neither a decision nor a reply that finds no room leaves anything of its
// own behind: the sheet stays pending as it was, and once there is room
// again it is decided once, under its own name.
TEST_F(FullSheetDisk, WriteThatFindsNoRoomLeavesTheSheetAsItWas) {
    const std::string text = get_file(pending() / "s.md");
    fill_sheets();
    auto decided = answer_sheet(root_, "confirm", "s.md", "同意做", "");
    ASSERT_FALSE(decided);
    EXPECT_EQ(decided.error(), io_error_text(std::make_error_code(std::errc::no_space_on_device)));
    auto replied = append_discussion_if_pending(pending() / "s.md", "AI", "reply");
    ASSERT_FALSE(replied);
    EXPECT_EQ(names_in(pending()), std::vector<std::string>{"s.md"});
    EXPECT_TRUE(names_in(done()).empty());
    EXPECT_EQ(get_file(pending() / "s.md"), text);
    EXPECT_TRUE(settle_decisions(root_).empty());

    ASSERT_TRUE(fs::remove(sheets() / "filler"));
    auto again = answer_sheet(root_, "confirm", "s.md", "同意做", "");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "t");
    EXPECT_TRUE(names_in(pending()).empty());
    EXPECT_EQ(names_in(done()), std::vector<std::string>{"s.md"});
}

}  // namespace
}  // namespace hollin
