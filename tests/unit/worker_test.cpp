#include "run/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_host.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "i18n/messages.h"
#include "run_fixture.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

class Worker : public RunFixture {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(init_workspace(root_).ok());
    }

    std::vector<hollin::Run> runs() { return app_.lock()->runs; }

    RecordingNotifier notifier_;
};

TEST_F(Worker, TwoQueuedTasksRunInOrderWithTheirOwnLogAndJournalLine) {
    std::string a = add_task("alpha"), b = add_task("beta");
    scenario("say hello\nresult 0 finished\n");
    ASSERT_TRUE(enqueue_task(app_, a));
    ASSERT_TRUE(enqueue_task(app_, b));

    std::atomic<bool> quit{false};
    std::thread worker([&] { run_worker(app_, notifier_, options_, &quit); });
    for (int i = 0; i < 1000 && load_runs(root_).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    quit = true;
    app_.queue_signal->notify_one();
    worker.join();

    std::vector<hollin::Run> mem = runs();
    ASSERT_EQ(mem.size(), 2u);
    // Both are journaled: no record of a run in progress is left.
    EXPECT_FALSE(fs::exists(root_ / kAppDir / kCurrentRunName));
    EXPECT_EQ(mem[0].task_id, a);
    EXPECT_EQ(mem[0].task, "alpha");
    EXPECT_EQ(mem[1].task_id, b);
    EXPECT_LT(mem[0].id, mem[1].id);
    EXPECT_NE(mem[0].log, mem[1].log);
    for (const hollin::Run& r : mem) {
        EXPECT_EQ(r.status, "ok");
        EXPECT_EQ(r.summary, "finished");
        ASSERT_TRUE(r.end.has_value());
        EXPECT_TRUE(fs::exists(r.log)) << r.log;
        EXPECT_EQ(fs::path(r.log).parent_path(), root_ / ".vantry/logs");
        EXPECT_EQ(held_steps(read_run_log_steps(root_, r.log)).back().text, "finished");
    }
    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].id, mem[0].id);
    EXPECT_EQ(journal[1].id, mem[1].id);
    EXPECT_TRUE(journal[0].steps.empty());
    auto state = app_.lock();
    EXPECT_FALSE(state->current.has_value());
    EXPECT_FALSE(state->child_pid.has_value());
    EXPECT_TRUE(notifier_.calls().empty());
}

TEST_F(Worker, IdQueuedWhileTheWorkerWaitsIsTaken) {
    std::string a = add_task("alpha");
    scenario("result 0 ok\n");
    std::atomic<bool> quit{false};
    std::thread worker([&] { run_worker(app_, notifier_, options_, &quit); });
    std::this_thread::sleep_for(50ms);  // the worker is waiting on an empty queue
    ASSERT_TRUE(enqueue_task(app_, a));
    for (int i = 0; i < 1000 && load_runs(root_).empty(); ++i) std::this_thread::sleep_for(10ms);
    quit = true;
    app_.queue_signal->notify_one();
    worker.join();
    ASSERT_EQ(load_runs(root_).size(), 1u);
}

TEST_F(Worker, DeletedTaskIsRecordedAsFailed) {
    ASSERT_TRUE(enqueue_task(app_, "t-deadbeef"));
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));
    EXPECT_FALSE(run_next_task(app_, notifier_, options_));
    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].task, "t-deadbeef");
    EXPECT_EQ(journal[0].task_id, "t-deadbeef");
    EXPECT_EQ(journal[0].status, "failed");
    EXPECT_EQ(journal[0].summary, tr("任务文件不见了"));
    EXPECT_FALSE(fs::exists(dump() / "pid")) << "no agent started";
    auto calls = notifier_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "t-deadbeef " + tr("失败"));
    EXPECT_EQ(calls[0].second, tr("任务文件不见了"));
}

TEST_F(Worker, MissingClaudeFailsEveryRun) {
    std::string a = add_task("alpha");
    app_.lock()->claude.reset();
    ASSERT_TRUE(enqueue_task(app_, a));
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));
    hollin::Run r = runs().back();
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.summary, tr("没找到 Claude Code（claude 命令），请在设置里检查"));
    EXPECT_EQ(notifier_.calls().size(), 1u);
}

struct NotifyCase {
    const char* name;
    std::string scenario;
    std::uint64_t timeout_min;
    std::string status;
    std::string word;  // empty: no notification
    std::string body;
};

class WorkerNotifies : public Worker, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(WorkerNotifies, OnlyFailedAndTimedOutRuns) {
    const NotifyCase& c = GetParam();
    std::string id = add_task("gamma", c.timeout_min);
    scenario(c.scenario);
    ASSERT_TRUE(enqueue_task(app_, id));
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));
    hollin::Run r = runs().back();
    EXPECT_EQ(r.status, c.status);
    auto calls = notifier_.calls();
    if (c.word.empty()) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "gamma " + tr(c.word));
    EXPECT_EQ(calls[0].second, c.body.empty() ? r.summary : c.body);
}

// The fake agent turns "\n" into a line break.
const std::string kLongSummary = std::string(120, 'a') + "\\n\\n  " + std::string(80, 'b');

INSTANTIATE_TEST_SUITE_P(
    Statuses, WorkerNotifies,
    ::testing::Values(NotifyCase{"ok", "result 0 fine\n", 60, "ok", "", ""},
                      NotifyCase{"failed", "result 1 " + kLongSummary + "\n", 60, "failed", "失败",
                                 std::string(60, 'a') + "…"},
                      NotifyCase{"timeout", "hang\n", 0, "timeout", "超时", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A run whose keeper is stopped before its first report fails once the
// grace is out, saying its agent could not be started, with nothing of it
// left; the worker goes on with the next queued task.
TEST_F(Worker, RunWhoseKeeperNeverReportsFailsAndTheNextQueuedTaskRuns) {
    std::string a = add_task("alpha"), b = add_task("beta");
    scenario("say hello\nresult 0 finished\n");
    const fs::path once = root_ / "stall-once";
    put_file(once, "");
    const KeeperStandIn stalling(stalling_keeper(root_, once));
    ASSERT_TRUE(enqueue_task(app_, a));
    ASSERT_TRUE(enqueue_task(app_, b));

    std::atomic<bool> quit{false};
    std::thread worker([&] { run_worker(app_, notifier_, options_, &quit); });
    for (int i = 0; i < 12000 && load_runs(root_).size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    quit = true;
    app_.queue_signal->notify_one();
    worker.join();

    EXPECT_FALSE(fs::exists(once)) << "the first keeper stopped";
    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].task_id, a);
    EXPECT_EQ(journal[0].status, "failed");
    EXPECT_EQ(journal[0].summary,
              tr_args("Claude Code 没能启动：它的看护进程 {n} 秒内没有回应，它启动的一切都已结束",
                      {{"n", "3"}}));
    EXPECT_EQ(journal[1].task_id, b);
    EXPECT_EQ(journal[1].status, "ok");
    EXPECT_TRUE(none_left_in(root_));
}

// The exit that begins while a start waits for a stopped keeper ends with
// the start: the worker is not held, and nothing of the run is left.
TEST_F(Worker, ExitWhileAKeeperNeverReportsEndsTheWorker) {
    std::string a = add_task("alpha"), b = add_task("beta");
    const fs::path once = root_ / "stall-once";
    put_file(once, "");
    const KeeperStandIn stalling(stalling_keeper(root_, once));
    ASSERT_TRUE(enqueue_task(app_, a));
    ASSERT_TRUE(enqueue_task(app_, b));
    std::thread worker([&] { run_worker(app_, notifier_, options_); });
    for (int i = 0; i < 12000 && fs::exists(once); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(fs::exists(once));

    end_agents_at_exit(app_);
    worker.join();
    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].task_id, a);
    EXPECT_EQ(app_.lock()->queue, std::deque<std::string>{b});
    EXPECT_TRUE(none_left_in(root_));
}

TEST_F(Worker, StoppedRunIsNotNotified) {
    std::string id = add_task("delta");
    scenario("say waiting\nhang\n");
    ASSERT_TRUE(enqueue_task(app_, id));
    std::thread stopper([&] {
        for (;;) {
            {
                auto state = app_.lock();
                if (!state->runs.empty() && state->runs.back().steps.size() >= 2) break;
            }
            std::this_thread::sleep_for(5ms);
        }
        app_.stop_signal->notify_waiters();
    });
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));
    stopper.join();
    EXPECT_EQ(runs().back().status, "stopped");
    EXPECT_TRUE(notifier_.calls().empty());
}

TEST(RunLogPath, StampAndTaskId) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 9;
    tm.tm_min = 0;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    TimePoint start = std::chrono::system_clock::from_time_t(::mktime(&tm));
    EXPECT_EQ(run_log_path("/ws", start, "t-0a1b2c3d"),
              fs::path("/ws/.vantry/logs/20250102-090005-t-0a1b2c3d.jsonl"));
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(Worker, ExitEndsTheRunJournalsItAndStartsNoQueuedTask) {
    std::string a = add_task("alpha"), b = add_task("beta");
    // The agent leaves a grandchild in a session of its own holding its
    // output, then waits: only the exit can end this run.
    scenario("say busy\ngrandchild 300000 setsid\nhang\n");
    ASSERT_TRUE(enqueue_task(app_, a));
    ASSERT_TRUE(enqueue_task(app_, b));
    std::thread worker([&] { run_worker(app_, notifier_, options_); });
    for (int i = 0; i < 1000 && read_pids(dump() / "grandchild.pid").empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(read_pids(dump() / "grandchild.pid").empty());
    // While the run goes on, the workspace holds it as it would be journaled
    // should the program be killed now.
    const fs::path record = root_ / kAppDir / kCurrentRunName;
    Result<hollin::Run> recorded = parse_run_line(get_file(record));
    ASSERT_TRUE(recorded.ok()) << get_file(record);
    EXPECT_EQ(recorded->id, app_.lock()->current);
    EXPECT_EQ(recorded->task_id, a);
    EXPECT_EQ(recorded->status, "stopped");

    end_agents_at_exit(app_);
    worker.join();  // the worker ends instead of taking the queued task
    EXPECT_FALSE(fs::exists(record));

    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].task_id, a);
    EXPECT_EQ(journal[0].status, "stopped");
    EXPECT_EQ(journal[0].summary, tr("Hollin 退出时中断了这次运行，下次定时会重新处理"));
    EXPECT_EQ(app_.lock()->queue, std::deque<std::string>{b});
    EXPECT_TRUE(none_left_in(root_));
    EXPECT_TRUE(notifier_.calls().empty());
}

// A private key the agent echoed (trimmed, as its tools show output) and a
// multi-line secret printed line by line never reach anything the program
// keeps or shows: log, steps, summary, journal, and the page's replies.
TEST_F(Worker, SecretsReachNeitherJournalNorAnyReply) {
    const std::string key_body = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtz";
    add_ssh_account("deploy", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + key_body +
                                  "\n-----END OPENSSH PRIVATE KEY-----\n");
    const std::string cert_body = "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGUtdGVzdA";
    add_apikey_account(
        "cert", "CERT",
        "-----BEGIN CERTIFICATE-----\n" + cert_body + "\n-----END CERTIFICATE-----\n");
    std::string id = add_task("deploy");
    scenario("tool_output ${VANTRY_DEPLOY_KEY_FILE}\nsay " + cert_body + "\nresult 1 failed on " +
             cert_body + " with " + key_body + "\nexit 1\n");
    ASSERT_TRUE(enqueue_task(app_, id));
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));

    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].summary, "failed on *** with ***");
    std::string kept = get_file(journal_path(root_)) + get_file(journal[0].log);
    for (const auto& [title, body] : notifier_.calls()) kept += title + body;
    CommandTable commands = make_commands(app_, ShellServices{});
    const Json id_arg = Json::parse("{\"id\":" + std::to_string(journal[0].id) + ",\"from\":0}");
    for (const auto& [name, args] :
         std::vector<std::pair<std::string, Json>>{{"overview", Json::object()},
                                                   {"list_runs", Json::parse("{\"limit\":5}")},
                                                   {"run_steps", id_arg}}) {
        Result<Json> reply = run_command(commands.at(name), name, args);
        ASSERT_TRUE(reply.ok()) << name << ": " << reply.error();
        kept += reply->dump();
    }
    EXPECT_NE(kept.find("failed on ***"), std::string::npos);
    EXPECT_EQ(kept.find(key_body.substr(0, 24)), std::string::npos);
    EXPECT_EQ(kept.find(cert_body.substr(0, 24)), std::string::npos);
}

}  // namespace
}  // namespace hollin

namespace hollin {
namespace {

using namespace hollin::testing;

// The list in memory holds what a fresh start would load: the newest 1000
// runs, and the run in progress beside them while it runs.
TEST_F(Worker, RunListKeepsTheNewestThousandAndTheCurrentRun) {
    std::string id = add_task("alpha");
    {
        auto st = app_.lock();
        for (std::uint64_t i = 1; i <= 1000; ++i) {
            hollin::Run r;
            r.id = i;
            r.task_id = id;
            r.task = "alpha";
            r.status = "ok";
            r.steps = {Step{"08:00:00", "say", "old"}};
            st->runs.push_back(r);
        }
    }
    scenario("touch " + (dump() / "started").string() + "\nwait_file " + (dump() / "go").string() +
             "\nsay hi\nresult 0 done\n");
    ASSERT_TRUE(enqueue_task(app_, id));
    std::thread worker([&] { run_next_task(app_, notifier_, options_); });
    for (int i = 0; i < 1000 && !fs::exists(dump() / "started"); ++i)
        std::this_thread::sleep_for(10ms);
    std::vector<hollin::Run> during = runs();
    put_file(dump() / "go", "");
    worker.join();

    ASSERT_EQ(during.size(), 1001u);
    EXPECT_EQ(during.front().id, 1u);
    EXPECT_EQ(during.back().status, "running");

    std::vector<hollin::Run> after = runs();
    ASSERT_EQ(after.size(), 1000u);
    EXPECT_EQ(after.front().id, 2u);
    EXPECT_EQ(after.back().id, during.back().id);
    EXPECT_EQ(after.back().status, "ok");
    EXPECT_FALSE(after.back().steps.empty()) << "the finished run keeps its steps in memory";
    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].id, after.back().id);
}

// Waits until the clock is early in a second, so that two runs started one
// after the other most likely start within it.
void wait_for_a_new_second() {
    while (std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
                   .count() %
               1000 >
           100)
        std::this_thread::sleep_for(5ms);
}

// A log's name holds the start's second: a second run of the task within it
// gets a name of its own, and whatever is at a name is never replaced.
TEST_F(Worker, TwoRunsOfATaskInOneSecondKeepTheirOwnLogs) {
    std::string id;
    auto run_saying = [&](const std::string& text) {
        scenario("say " + text + " run\nresult 0 " + text + "\n");
        EXPECT_TRUE(enqueue_task(app_, id));
        EXPECT_TRUE(run_next_task(app_, notifier_, options_));
    };
    // Two runs started early in a second; a loaded machine may push the
    // second into the next one, and the pair is tried again.
    std::vector<hollin::Run> journal;
    for (int attempt = 0; attempt < 10; ++attempt) {
        wait_for_a_new_second();
        // A task of its own each time: no name is left taken by the try before.
        id = add_task("alpha " + std::to_string(attempt));
        run_saying("one");
        run_saying("two");
        journal = load_runs(root_);
        ASSERT_GE(journal.size(), 2u);
        journal.erase(journal.begin(), journal.end() - 2);
        if (journal[0].start.substr(0, 19) == journal[1].start.substr(0, 19)) break;
    }
    ASSERT_EQ(journal[0].start.substr(0, 19), journal[1].start.substr(0, 19)) << "one second";
    const fs::path first = journal[0].log, second = journal[1].log;
    EXPECT_EQ(second.parent_path(), first.parent_path());
    EXPECT_EQ(second.filename().native(), first.stem().native() + "-2.jsonl");
    const std::pair<fs::path, std::string> own[] = {{first, "one"}, {second, "two"}};
    for (const auto& [log, text] : own) {
        std::vector<Step> steps = held_steps(read_run_log_steps(root_, log));
        ASSERT_FALSE(steps.empty()) << log;
        EXPECT_EQ(steps.back().text, text) << log;
    }
}

struct TakenName {
    const char* name;
    std::vector<std::string> taken;  // suffixes present: "" for the plain name
    bool as_links;                   // taken by dangling links instead of files
    std::string expected;            // the suffix the run gets
};

class ClaimedLog : public Worker, public ::testing::WithParamInterface<TakenName> {};

TEST_P(ClaimedLog, TakesTheFirstFreeNameAndLeavesTakenOnesAlone) {
    const TakenName& c = GetParam();
    const TimePoint start = std::chrono::system_clock::now();
    const fs::path plain = run_log_path(root_, start, "t-0a1b2c3d");
    auto named = [&](const std::string& suffix) {
        return plain.parent_path() / (plain.stem().native() + suffix + ".jsonl");
    };
    for (const std::string& suffix : c.taken) {
        if (c.as_links)
            fs::create_symlink(root_ / "elsewhere" / suffix, named(suffix));
        else
            put_file(named(suffix), "kept " + suffix);
    }
    // Each name is told before anything is made at it.
    std::vector<fs::path> told;
    const std::optional<fs::path> named_log =
        claim_run_log(root_, start, "t-0a1b2c3d", [&](const fs::path& log) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(log))) << log;
            told.push_back(log);
            return true;
        });
    ASSERT_TRUE(named_log.has_value());
    const fs::path claimed = *named_log;
    EXPECT_EQ(claimed, named(c.expected));
    EXPECT_EQ(told, std::vector<fs::path>{claimed});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(claimed)));
    EXPECT_EQ(get_file(claimed), "");
    for (const std::string& suffix : c.taken) {
        if (c.as_links)
            EXPECT_TRUE(fs::is_symlink(named(suffix)));
        else
            EXPECT_EQ(get_file(named(suffix)), "kept " + suffix);
    }
    EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Names, ClaimedLog,
                         ::testing::Values(TakenName{"Free", {}, false, ""},
                                           TakenName{"Taken", {""}, false, "-2"},
                                           TakenName{"TwiceTaken", {"", "-2"}, false, "-3"},
                                           TakenName{"Gap", {"", "-3"}, false, "-2"},
                                           TakenName{"Link", {""}, true, "-2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name refused when told (the exit took the run) is never made.
TEST_F(Worker, LogNameRefusedWhenToldIsNotMade) {
    const TimePoint start = std::chrono::system_clock::now();
    const std::optional<fs::path> claimed =
        claim_run_log(root_, start, "t-0a1b2c3d", [](const fs::path&) { return false; });
    EXPECT_FALSE(claimed.has_value());
    EXPECT_TRUE(fs::is_empty(root_ / ".vantry/logs"));
}

// A close between the agent's result and its exit: the run was cut short by
// the exit, not failed by the agent.
TEST_F(Worker, ExitBetweenTheResultAndTheAgentsEndInterruptsTheRun) {
    std::string id = add_task("alpha");
    scenario("result 0 all good\nclose_stdout\nclose_stderr\ntouch " +
             (dump() / "reported").string() + "\nsleep 3000\n");
    ASSERT_TRUE(enqueue_task(app_, id));
    std::thread worker([&] { run_next_task(app_, notifier_, options_); });
    for (int i = 0; i < 1000 && !fs::exists(dump() / "reported"); ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // the run waits for the agent's end
    end_agents_at_exit(app_);
    worker.join();

    std::vector<hollin::Run> journal = load_runs(root_);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].status, "stopped") << journal[0].summary;
    EXPECT_EQ(journal[0].summary, tr("Hollin 退出时中断了这次运行，下次定时会重新处理"));
    EXPECT_TRUE(notifier_.calls().empty());
}

// A run_now and a change of workspace in one moment: the run either went
// before the change, which is then refused, or not at all; it is journaled
// in the workspace it ran in, never in the other.
TEST_F(Worker, RunAndWorkspaceChangeInOneMomentJournalTheRunWhereItRan) {
    const fs::path a = root_ / "a", b = root_ / "b";
    std::vector<std::string> ids;
    for (const fs::path& ws : {a, b}) {
        ASSERT_TRUE(set_root(app_, ws.string()).ok());
        // Enough tasks that loading them takes a while.
        for (int i = 0; i < 1500; ++i) {
            Task t;
            t.name = "task " + std::to_string(i);
            t.schedule = "每天 09:00";
            t.body = "Body";
            Result<std::string> id = store_task(ws, t);
            ASSERT_TRUE(id.ok());
            if (ws == a) ids.push_back(*id);
        }
    }
    // A task file with a second name: its folder is read anew at each load.
    std::optional<fs::path> first = find_task_file(a, ids[0]);
    ASSERT_TRUE(first.has_value());
    fs::create_hard_link(*first, root_ / "second-name.md");
    scenario("result 0 done\n");
    std::atomic<bool> quit{false};
    std::thread worker([&] { run_worker(app_, notifier_, options_, &quit); });
    auto idle = [&] {
        for (int i = 0; i < 5000; ++i) {
            {
                auto st = app_.lock();
                if (st->queue.empty() && !st->current) return;
            }
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "the worker never came to rest";
    };
    // Back to the first workspace once no run holds the other one.
    auto back = [&] {
        for (int i = 0; i < 5000; ++i) {
            if (set_root(app_, a.string()).ok()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(back());
        ASSERT_TRUE(run_now(app_, ids[static_cast<std::size_t>(i) % ids.size()]).ok());
        Status moved = set_root(app_, b.string());
        if (!moved) {
            EXPECT_EQ(moved.error(), tr("有任务正在运行，停下后再换工作区"));
            ++refused;
        }
        idle();
    }
    quit = true;
    app_.queue_signal->notify_one();
    worker.join();

    EXPECT_TRUE(load_runs(b).empty()) << "no run of the other workspace was journaled there";
    std::vector<hollin::Run> journal = load_runs(a);
    std::set<std::uint64_t> seen;
    for (const hollin::Run& r : journal) {
        EXPECT_TRUE(seen.insert(r.id).second) << "journaled once: " << r.id;
        EXPECT_EQ(fs::path(r.log).parent_path(), a / ".vantry/logs");
        EXPECT_EQ(r.status, "ok") << r.summary;
    }
    std::size_t logs = 0;
    for (const auto& entry : fs::directory_iterator(a / ".vantry/logs"))
        logs += entry.is_regular_file();
    EXPECT_EQ(journal.size(), logs) << "every run that ran is in its own journal";
    EXPECT_EQ(journal.size(), static_cast<std::size_t>(refused))
        << "a change refused is a run begun";
}

// A run refused before it starts an agent names a log of its own: one that
// follows a run of its task in the same second never shows that run's steps.
TEST_F(Worker, RefusedRunInTheSecondOfTheRunBeforeKeepsItsOwnLog) {
    std::vector<hollin::Run> journal;
    for (int attempt = 0; attempt < 10; ++attempt) {
        wait_for_a_new_second();
        const std::string id = add_task("alpha " + std::to_string(attempt));
        scenario("say one run\nresult 0 one\n");
        ASSERT_TRUE(enqueue_task(app_, id));
        ASSERT_TRUE(run_next_task(app_, notifier_, options_));
        std::optional<fs::path> file = find_task_file(root_, id);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(fs::remove(*file));
        ASSERT_TRUE(enqueue_task(app_, id));
        ASSERT_TRUE(run_next_task(app_, notifier_, options_));
        journal = load_runs(root_);
        ASSERT_GE(journal.size(), 2u);
        journal.erase(journal.begin(), journal.end() - 2);
        if (journal[0].start.substr(0, 19) == journal[1].start.substr(0, 19)) break;
    }
    ASSERT_EQ(journal[0].start.substr(0, 19), journal[1].start.substr(0, 19)) << "one second";
    EXPECT_EQ(journal[0].status, "ok");
    EXPECT_EQ(journal[1].status, "failed");
    EXPECT_EQ(journal[1].summary, tr("任务文件不见了"));
    EXPECT_NE(journal[1].log, journal[0].log);
    EXPECT_EQ(fs::path(journal[1].log).parent_path(), root_ / ".vantry/logs");
    EXPECT_TRUE(held_steps(read_run_log_steps(root_, journal[1].log)).empty());
    std::vector<Step> first = held_steps(read_run_log_steps(root_, journal[0].log));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().text, "one");
}

// The program killed at a moment of a run's start, from the moment the page
// can show the run current: the next start journals the run as interrupted,
// and every log in the log folder is named by a journal line.
TEST_F(Worker, KillInARunsFirstMomentLeavesTheRunToTheNextStart) {
    // Enough tasks that loading them takes a while.
    for (int i = 0; i < 300; ++i) add_task("other " + std::to_string(i));
    const std::string id = add_task("alpha");
    scenario("say started\nhang\n");
    // How long after the run shows as current the program is killed.
    const std::chrono::microseconds delays[] = {0us,  0us, 0us,   100us,  200us, 500us, 1ms,
                                                2ms,  3ms, 5ms,   8ms,    12ms,  20ms,  30ms,
                                                50ms, 0us, 300us, 1500us, 4ms,   10ms};
    std::size_t killed = 0;
    for (const std::chrono::microseconds delay : delays) {
        const int status = run_killed_after_it_shows(notifier_, id, delay);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++killed;
        ASSERT_TRUE(none_left_in(root_));

        // What a start does with the journal.
        std::vector<hollin::Run> runs = load_runs(root_);
        journal_left_run(root_, runs);
        std::vector<hollin::Run> journal = load_runs(root_);
        ASSERT_EQ(journal.size(), killed) << "killed " << delay.count() << " µs after it showed";
        EXPECT_EQ(journal.back().task_id, id);
        EXPECT_EQ(journal.back().status, "stopped");
        EXPECT_EQ(journal.back().summary, tr("Hollin 退出时中断了这次运行，下次定时会重新处理"));
        EXPECT_FALSE(fs::exists(root_ / kAppDir / kCurrentRunName));
        std::set<std::string> named;
        for (const hollin::Run& r : journal) named.insert(r.log);
        for (const auto& entry : fs::directory_iterator(root_ / ".vantry/logs"))
            EXPECT_TRUE(named.count(entry.path().string()))
                << entry.path() << " left after a kill " << delay.count() << " µs after it showed";
    }
}

}  // namespace
}  // namespace hollin
