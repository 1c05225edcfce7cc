#include "run/task_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "acct/account_env.h"
#include "i18n/messages.h"
#include "run_fixture.h"

namespace hollin {
namespace {

using namespace hollin::testing;

struct TableCase {
    const char* name;
    std::string scenario;
    std::uint64_t timeout_min;
    bool exiting;
    std::string status;
    std::string summary;
    std::string last_kind;
};

class StatusTable : public RunFixture, public ::testing::WithParamInterface<TableCase> {};

TEST_P(StatusTable, DecidesStatusAndSummary) {
    const TableCase& c = GetParam();
    scenario(c.scenario);
    EXITING = c.exiting;
    RunOutcome out = run(task(c.timeout_min));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.summary, c.summary);
    std::vector<Step> s = steps();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front().kind, "say");
    EXPECT_EQ(s.front().text, tr_args("开始运行「{name}」", {{"name", "nightly"}}));
    EXPECT_EQ(s.back().kind, c.last_kind);
    EXPECT_EQ(s.back().text, out.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StatusTable,
    ::testing::Values(
        TableCase{"timeout", "say hi\nhang\n", 0, false, "timeout",
                  tr_args("超过 {n} 分钟，已结束", {{"n", "1"}}), "err"},
        TableCase{"result_ok", "say Let me look.\nresult 0 Done.\nexit 0\n", 60, false, "ok",
                  "Done.", "done"},
        TableCase{"result_is_error", "result 1 It broke.\nexit 0\n", 60, false, "failed",
                  "It broke.", "err"},
        TableCase{"result_exit_1", "result 0 Looked fine.\nexit 1\n", 60, false, "failed",
                  "Looked fine.", "err"},
        TableCase{"second_result_wins", "result 1 first\nresult 0 second\nexit 0\n", 60, false,
                  "ok", "second", "done"},
        TableCase{"result_then_killed", "result 0 Done.\nkill 9\n", 60, false, "failed", "Done.",
                  "err"},
        TableCase{"exit_code_with_stderr", "err it broke\nexit 3\n", 60, false, "failed",
                  tr_args("Claude Code 异常退出（退出码 {code}）：{x}",
                          {{"code", "3"}, {"x", "it broke"}}),
                  "err"},
        // Nothing on standard error: the text ends with the code, no colon.
        TableCase{"exit_code_silent", "exit 3\n", 60, false, "failed",
                  tr_args("Claude Code 异常退出（退出码 {code}）", {{"code", "3"}}), "err"},
        TableCase{"killed", "err last words\nkill 9\n", 60, false, "failed",
                  tr_args("Claude Code 被结束了（没有退出码，可能是进程被系统或其他程序关掉）{x}",
                          {{"x", "last words"}}),
                  "err"}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 4 needs its 25 lines of standard error in the scenario.
class StatusTableTail : public RunFixture {};

TEST_F(StatusTableTail, NoResultKeepsTheLast20StderrLines) {
    std::string s;
    for (int i = 1; i <= 25; ++i) s += "err line " + std::to_string(i) + "\n";
    scenario(s + "exit 3\n");
    RunOutcome out = run(task());
    std::string joined;  // the fake prints "line N" for the command "err line N"
    for (int i = 6; i <= 25; ++i)
        joined += (joined.empty() ? "" : " ") + ("line " + std::to_string(i));
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(out.summary, tr_args("Claude Code 异常退出（退出码 {code}）：{x}",
                                   {{"code", "3"}, {"x", joined}}));
}

TEST_F(RunFixture, StepsAndLogFollowTheCapturedStream) {
    scenario("replay " + kAgentFixtures + "/stream-success.jsonl\nexit 0\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out, (RunOutcome{"ok", "Done. Wrote notes.md."}));
    std::vector<Step> s = steps();
    std::vector<std::pair<std::string, std::string>> got;
    for (const Step& st : s) got.emplace_back(st.kind, st.text);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"say", tr_args("开始运行「{name}」", {{"name", "nightly"}})},
                       {"say", "Let me look."},
                       {"tool", "Bash\tls -la"},
                       {"tool", "Write\t/home/dev/ws/notes.md"},
                       {"say", "Done. Wrote notes.md."},
                       {"done", "Done. Wrote notes.md."}}));
    // The log holds every output line as it came and a step line per step,
    // in the order they happened.
    std::string log = get_file(log_path());
    std::string fixture = get_file(kAgentFixtures + "/stream-success.jsonl");
    std::vector<std::string> agent_lines, step_lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        (line.rfind("#vantry ", 0) == 0 ? step_lines : agent_lines).push_back(line);
    }
    std::string rebuilt;
    for (auto& l : agent_lines) rebuilt += l + "\n";
    EXPECT_EQ(rebuilt, fixture);
    ASSERT_EQ(step_lines.size(), s.size());
    EXPECT_EQ(step_lines[0], "#vantry " + step_to_json(s[0]));
    EXPECT_EQ(held_steps(read_run_log_steps(root_, log_path())), s);
    EXPECT_EQ(log.rfind("#vantry ", 0), 0u) << "the opening step comes first";
    // The agent got its prompt whole, and its pid was published.
    std::string prompt = get_file(dump() / "stdin");
    EXPECT_NE(prompt.find("# 本次任务：nightly\nCheck the issues.\n"), std::string::npos);
    EXPECT_EQ(app_.lock()->child_pid, std::stoul(get_file(dump() / "pid")));
}

TEST_F(RunFixture, AgentCommandLineFolderAndEnvironment) {
    ::setenv("CLAUDECODE", "1", 1);
    ::setenv("CLAUDE_CODE_ENTRYPOINT", "cli", 1);
    scenario("result 0 ok\n");
    RunOutcome out = run(task());
    ::unsetenv("CLAUDECODE");
    ::unsetenv("CLAUDE_CODE_ENTRYPOINT");
    EXPECT_EQ(out.status, "ok");
    EXPECT_EQ(get_file(dump() / "argv"),
              kFakeClaude +
                  "\n-p\n--output-format\nstream-json\n--verbose\n--permission-mode\n"
                  "bypassPermissions\n--settings\n" +
                  (root_ / ".vantry/settings.json").string() + "\n--setting-sources\nuser\n");
    EXPECT_EQ(get_file(dump() / "cwd"), fs::canonical(root_).string());
    std::string env = get_file(dump() / "env");
    EXPECT_EQ(env.find("CLAUDECODE="), std::string::npos);
    EXPECT_EQ(env.find("CLAUDE_CODE_ENTRYPOINT="), std::string::npos);
    EXPECT_NE(env.find(std::string("PATH=/usr/bin:/bin") + '\0'), std::string::npos);
}

TEST_F(RunFixture, SecretsAreMaskedInLogStepsAndSummary) {
    const std::string plain = "sk-live-0123456789";
    const std::string tricky = "pa\"ss\\word-42";
    add_apikey_account("api", "API_TOKEN", plain);
    add_apikey_account("odd", "ODD_TOKEN", tricky);
    scenario(
        "say token ${API_TOKEN} and ${ODD_TOKEN}\n"
        "tool Bash command curl -H ${API_TOKEN}\n"
        "err failing with ${ODD_TOKEN}\n"
        "result 1 leaked ${API_TOKEN} / ${ODD_TOKEN}\n"
        "exit 1\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(out.summary, "leaked *** / ***");
    std::string log = get_file(log_path());
    EXPECT_EQ(log.find(plain), std::string::npos);
    EXPECT_EQ(log.find("pa\\\"ss\\\\word-42"), std::string::npos) << "escaped form in raw lines";
    EXPECT_EQ(log.find("word-42"), std::string::npos);
    for (const Step& s : steps()) {
        EXPECT_EQ(s.text.find(plain), std::string::npos) << s.text;
        EXPECT_EQ(s.text.find(tricky), std::string::npos) << s.text;
    }
    EXPECT_EQ(steps()[1].text, "token *** and ***");
    EXPECT_EQ(steps()[2].text, "Bash\tcurl -H ***");
    // The agent itself did get the values.
    std::string env = get_file(dump() / "env");
    EXPECT_NE(env.find("API_TOKEN=" + plain), std::string::npos);
}

TEST_F(RunFixture, SecretInStderrTailIsMasked) {
    add_apikey_account("api", "API_TOKEN", "sk-live-0123456789");
    scenario("err bad token ${API_TOKEN}\nexit 2\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.summary, tr_args("Claude Code 异常退出（退出码 {code}）：{x}",
                                   {{"code", "2"}, {"x", "bad token ***"}}));
}

TEST_F(RunFixture, StopWhileTheAgentIsSilent) {
    scenario("say waiting\nhang\n");
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done && steps().size() < 2) std::this_thread::sleep_for(5ms);
        app_.stop_signal->notify_waiters();
    });
    auto t0 = std::chrono::steady_clock::now();
    RunOutcome out = run(task());
    done = true;
    stopper.join();
    EXPECT_EQ(out, (RunOutcome{"stopped", tr("已手动停止")}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(steps().back().kind, "err");
}

TEST_F(RunFixture, StopWhileTheAgentFloodsOutput) {
    scenario("flood -1\n");
    std::thread stopper([&] {
        while (steps().size() < 100) std::this_thread::sleep_for(5ms);
        app_.stop_signal->notify_waiters();
    });
    RunOutcome out = run(task());
    stopper.join();
    EXPECT_EQ(out.status, "stopped");
}

TEST_F(RunFixture, StopAtAnyMomentIsNeverLost) {
    // A stop counts for as long as the agent runs: while the run prepares,
    // while the agent starts, between two lines, and after its last line
    // until it exits. This agent never exits by itself, so every stop below
    // arrives while it runs, however late the stopping thread gets to it; a
    // lost stop would leave the run to its deadline. (A stop arriving once the
    // agent has exited on its own finds the run finished in effect: its
    // outcome is then the agent's, "ok" here.)
    const fs::path said = dump() / "said";
    scenario("pace 1\nflood 50\nresult 0 finished\nclose_stdout\nclose_stderr\ntouch " +
             said.string() + "\nwait_file " + (dump() / "never").string() + "\n");
    options_.minute = 2s;
    const fs::path begun = root_ / ".vantry/settings.json";  // the run's first write
    struct Moment {
        fs::path after;
        std::chrono::microseconds delay;
    };
    std::vector<Moment> moments;
    for (int i = 0; i < 12; ++i) moments.push_back({begun, std::chrono::microseconds(i * 700)});
    moments.push_back({said, 0us});
    std::uint64_t run_id = 100;
    for (const Moment& m : moments) {
        fs::remove(begun);
        fs::remove(said);
        std::thread stopper([&] {
            while (!fs::exists(m.after)) std::this_thread::sleep_for(100us);
            std::this_thread::sleep_for(m.delay);
            app_.stop_signal->notify_waiters();
        });
        RunOutcome out = run(task(), run_id++);
        stopper.join();
        EXPECT_EQ(out, (RunOutcome{"stopped", tr("已手动停止")}))
            << "stop " << m.delay.count() << " us after " << m.after.filename();
    }
}

TEST_F(RunFixture, StopBeforeTheRunChangesNothing) {
    app_.stop_signal->notify_waiters();
    scenario("result 0 fine\n");
    EXPECT_EQ(run(task()).status, "ok");
}

TEST_F(RunFixture, GrandchildrenHoldingThePipesEndWithTheAgent) {
    // The agent finishes, but its grandchildren (one in a session of its own)
    // would keep the output open: they are ended as soon as the agent has
    // exited, and the run ends then, long before its deadline.
    scenario("grandchild 300000\ngrandchild 300000 setsid\nresult 0 done\nexit 0\n");
    options_.minute = 60s;
    auto t0 = std::chrono::steady_clock::now();
    RunOutcome out = run(task(5));
    EXPECT_EQ(out, (RunOutcome{"ok", "done"}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
    // A grandchild may be ended before it got to write its number.
    for (pid_t pid : read_pids(dump() / "grandchild.pid")) EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(processes_in(root_).empty());
}

TEST_F(RunFixture, InvalidUtf8DoesNotStallTheRun) {
    // After the bad line the agent writes much more than a pipe holds; the run
    // still ends as soon as the agent does, not at the deadline.
    scenario("say before\nresult 0 done early\nouthex 7b22ff7d\nflood 20000\nexit 0\n");
    options_.minute = 60s;
    auto t0 = std::chrono::steady_clock::now();
    RunOutcome out = run(task(60));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_EQ(out, (RunOutcome{"ok", "done early"}));
    std::string log = get_file(log_path());
    EXPECT_EQ(log.find("line 0"), std::string::npos) << "lines after the bad one are dropped";
}

TEST_F(RunFixture, StuckPromptWriteIsBoundedByTheDeadline) {
    ::setenv("FAKE_CLAUDE_NO_STDIN", "1", 1);
    scenario("hang\n");
    Task t = task(0);
    t.body = std::string(4 << 20, 'b');  // far more than the pipe holds
    auto t0 = std::chrono::steady_clock::now();
    RunOutcome out = run(t);
    EXPECT_EQ(out.status, "timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(RunFixture, StdoutClosingFirstKeepsReadingStderr) {
    scenario("result 0 early\nclose_stdout\nsleep 100\nerr still here\nexit 0\n");
    EXPECT_EQ(run(task()), (RunOutcome{"ok", "early"}));
}

TEST_F(RunFixture, NonJsonLineIsLoggedWithoutStep) {
    scenario("out plain warning text\nresult 0 ok\n");
    run(task());
    EXPECT_NE(get_file(log_path()).find("plain warning text\n"), std::string::npos);
    EXPECT_EQ(steps().size(), 2u);
}

TEST_F(RunFixture, MissingLogFolderFailsBeforeStarting) {
    fs::remove_all(root_ / ".vantry/logs");
    scenario("result 0 ok\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(out.summary, tr_args("写日志失败：{e}", {{"e", "No such file or directory"}}));
    EXPECT_TRUE(steps().empty());
    EXPECT_FALSE(fs::exists(dump() / "pid"));
}

// A hook settings file that cannot be written would start the agent without
// the guard: the run fails with its own text and starts nothing.
TEST_F(RunFixture, HookSettingsThatCannotBeWrittenStartNoAgent) {
    const fs::path hook = root_ / ".vantry/settings.json";
    fs::create_directories(hook / "in-the-way");
    scenario("result 0 ok\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(out.summary, tr_args("写防护设置失败，没有启动 Claude Code：{e}",
                                   {{"e", hook.string() + ": Is a directory"}}));
    EXPECT_FALSE(fs::exists(dump() / "pid"));
    EXPECT_FALSE(fs::exists(dump() / "argv"));
}

TEST_F(RunFixture, AgentThatCannotStart) {
    scenario("result 0 ok\n");
    RunOutcome out = run_task(app_, task(), root_ / "no-such-claude", root_, "/usr/bin", log_path(),
                              7, options_);
    EXPECT_EQ(out, (RunOutcome{"failed", tr_args("启动 Claude Code 失败：{e}",
                                                 {{"e", "No such file or directory"}})}));
}

TEST_F(RunFixture, ScratchFolderIsEmptiedButSubfoldersStay) {
    fs::create_directories(root_ / ".vantry/tmp/sub");
    put_file(root_ / ".vantry/tmp/sub/kept", "x");
    put_file(root_ / ".vantry/tmp/old.key", "x");
    scenario("result 0 ok\n");
    run(task());
    EXPECT_FALSE(fs::exists(root_ / ".vantry/tmp/old.key"));
    EXPECT_TRUE(fs::exists(root_ / ".vantry/tmp/sub/kept"));
}

TEST_F(RunFixture, PlantedLinksLeadNothingOutsideTheWorkspace) {
    TempDir outside;
    put_file(outside / "victim.key", "keep me");
    put_file(outside / "victim.log", "keep me too");
    fs::create_symlink(outside.path(), root_ / ".vantry/tmp");
    fs::create_symlink(outside / "victim.log", log_path());
    scenario("result 0 ok\nexit 0\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.status, "ok");
    EXPECT_EQ(get_file(outside / "victim.key"), "keep me");
    EXPECT_EQ(get_file(outside / "victim.log"), "keep me too");
    EXPECT_FALSE(fs::is_symlink(root_ / ".vantry/tmp"));
    EXPECT_TRUE(fs::is_directory(root_ / ".vantry/tmp"));
    EXPECT_FALSE(fs::is_symlink(log_path()));
    EXPECT_EQ(held_steps(read_run_log_steps(root_, log_path())).back().text, "ok");
}

TEST_F(RunFixture, ResultWithALoneSurrogateIsKept) {
    // What a JavaScript writer leaves when it cuts an emoji in half.
    scenario(R"(out {"type":"result","subtype":"success","is_error":false,"result":"Done \ud83d"})"
             "\nexit 0\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out, (RunOutcome{"ok", "Done \xEF\xBF\xBD"}));
}

TEST_F(RunFixture, HookRefusesHostileButValidRequests) {
    // Deep enough for any bounded reader, not so deep that the fake agent's
    // own copy of the request overflows its stack.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::string requests[] = {
        R"({"tool_name":"Write","tool_input":{"file_path":".env","content":"\ud800"}})",
        R"({"tool_name":"Bash","tool_input":{"command":"echo x > .github/workflows/x.yml","d":"\udc00"}})",
        R"({"tool_name":"Write","tool_input":{"x":)" + deep + R"(,"file_path":".env"}})",
    };
    for (const std::string& request : requests) {
        put_file(root_ / "request.json", request);
        fs::remove(dump() / "hook");
        scenario("hook " + (root_ / "request.json").string() + "\nresult 0 finished\n");
        run(task());
        std::string hook = get_file(dump() / "hook");
        EXPECT_EQ(hook.substr(0, 2), "2\t") << request.substr(0, 80);
    }
}

TEST_F(RunFixture, HookRefusesWriteToDotEnv) {
    // The real executable's guard, called by the agent through the hook
    // command of the settings file the run wrote.
    scenario("hook " + kAgentFixtures + "/hook-request-3.json\nresult 0 finished\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.status, "ok");
    std::string hook = get_file(dump() / "hook");
    EXPECT_EQ(hook.substr(0, 2), "2\t") << hook;
    std::vector<Step> s = steps();
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s[1].kind, "tool");
    EXPECT_EQ(s[1].text, "Write\t/home/dev/ws/.env");
    EXPECT_EQ(s[2].kind, "say");
    EXPECT_NE(s[2].text.find("The hook refused it:"), std::string::npos);
    EXPECT_NE(s[2].text.find(".env"), std::string::npos);
}

TEST_F(RunFixture, HugeTimeLimitIsNoShortLimit) {
    scenario("result 0 ok\n");
    EXPECT_EQ(run(task(~std::uint64_t{0})).status, "ok");
}

TEST_F(RunFixture, FiftyRunsLeaveNoDescriptorsOrChildren) {
    auto count_fds = [] {
        int n = 0;
        for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
        return n;
    };
    scenario("say hi\nresult 0 ok\n");
    RunOutcome first = run(task(), 1);  // the first run opens what stays open
    ASSERT_EQ(first.status, "ok");
    int before = count_fds();
    for (int i = 0; i < 50; ++i) {
        scenario(i % 5 == 4 ? "say hi\nhang\n" : "say hi\nresult 0 ok\n");
        RunOutcome out = run(task(i % 5 == 4 ? 0 : 60), 10 + i);
        ASSERT_EQ(out.status, i % 5 == 4 ? "timeout" : "ok");
    }
    EXPECT_EQ(count_fds(), before);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace hollin

namespace hollin {
namespace {

using namespace hollin::testing;

// An agent that misbehaves, ended in each of the three ways a run can be cut
// short. Whatever it left running must be gone afterwards.
struct Misbehaviour {
    const char* name;
    const char* script;
};

const Misbehaviour kMisbehaviours[] = {
    {"setsid_grandchild_holds_the_pipes", "say go\ngrandchild 300000 setsid\nhang\n"},
    {"double_forked_daemon", "say go\ndaemon -1\nhang\n"},
    {"env_i_setsid_double_fork", "say go\nescape 300000\nhang\n"},
    {"pipe_holder_with_a_cleared_environment", "say go\nescape 300000 pipes\nhang\n"},
    {"re_forking_process", "say go\nrefork\nhang\n"},
    {"two_hundred_children", "say go\nchildren 200\nhang\n"},
    {"endless_line", "say go\npace 1\nendless\n"},
    {"flood", "say go\nflood -1\n"},
};

enum class Ending { stop, timeout, exit };

struct EndingCase {
    Ending ending;
    const char* name;
};

const EndingCase kEndings[] = {
    {Ending::stop, "stop"}, {Ending::timeout, "timeout"}, {Ending::exit, "exit"}};

void PrintTo(const Misbehaviour& m, std::ostream* os) {
    *os << m.name;
}

void PrintTo(const EndingCase& e, std::ostream* os) {
    *os << e.name;
}

class MisbehavingAgent
    : public RunFixture,
      public ::testing::WithParamInterface<std::tuple<Misbehaviour, EndingCase>> {};

TEST_P(MisbehavingAgent, LeavesNothingBehind) {
    const auto& [agent, ending] = GetParam();
    scenario(agent.script);
    options_.max_line = 1 << 20;
    std::atomic<bool> done{false};
    std::thread trigger([&, ending = ending.ending] {
        while (!done && steps().size() < 2) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        if (ending == Ending::stop) app_.stop_signal->notify_waiters();
        if (ending == Ending::exit) EXITING = true;
    });
    RunOutcome out = run(task(ending.ending == Ending::timeout ? 0 : 60));
    done = true;
    trigger.join();
    switch (ending.ending) {
        case Ending::stop:
            EXPECT_EQ(out, (RunOutcome{"stopped", tr("已手动停止")}));
            break;
        case Ending::timeout:
            EXPECT_EQ(out.status, "timeout");
            break;
        case Ending::exit:
            EXPECT_EQ(out, (RunOutcome{"stopped",
                                       tr("Hollin 退出时中断了这次运行，下次定时会重新处理")}));
            break;
    }
    EXPECT_TRUE(none_left_in(root_)) << processes_in(root_).size() << " left";
}

INSTANTIATE_TEST_SUITE_P(Table, MisbehavingAgent,
                         ::testing::Combine(::testing::ValuesIn(kMisbehaviours),
                                            ::testing::ValuesIn(kEndings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A normal end ends whatever the agent left running, and its key folder.
TEST_F(RunFixture, WhatAnAgentLeftIsEndedWithTheRun) {
    for (const char* left : {"daemon -1", "grandchild 300000 setsid", "escape 300000",
                             "escape 300000 pipes", "refork", "children 200"}) {
        SCOPED_TRACE(left);
        scenario(std::string(left) + "\nresult 0 done\nexit 0\n");
        EXPECT_EQ(run(task()), (RunOutcome{"ok", "done"}));
        EXPECT_TRUE(processes_in(root_).empty()) << processes_in(root_).size() << " left";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ / ".vantry/tmp", ec)) {
            ADD_FAILURE() << "left in the scratch folder: " << e.path();
        }
    }
}

TEST_F(RunFixture, ExitBeforeTheAgentStartsStartsNone) {
    EXITING = true;
    scenario("result 0 fine\n");
    const RunOutcome interrupted{"stopped", tr("Hollin 退出时中断了这次运行，下次定时会重新处理")};
    EXPECT_EQ(run(task()), interrupted);
    EXPECT_FALSE(fs::exists(dump() / "pid"));
    ASSERT_EQ(steps().size(), 1u);
    EXPECT_EQ(steps()[0].kind, "err");
    EXPECT_EQ(steps()[0].text, interrupted.summary);
}

TEST_F(RunFixture, OverLongLineIsLoggedInPiecesWithSecretsMaskedAcrossThem) {
    const std::string secret = "sk-live-ABCDEFGHIJKLMNOP";
    add_apikey_account("api", "API_TOKEN", secret);
    options_.max_line = 64 << 10;
    // One secret at every offset around the first cuts: somewhere one
    // straddles two pieces.
    std::string line;
    while (line.size() < 3 * options_.max_line) line += "x" + secret + "yy";
    put_file(root_ / "long.txt", line + "\n");
    scenario("replay " + (root_ / "long.txt").string() +
             "\nsay after the long line\nresult 0 fine\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.status, "ok");
    std::string log = get_file(log_path());
    EXPECT_EQ(log.find("sk-live"), std::string::npos);
    EXPECT_EQ(log.find("ABCDEFGH"), std::string::npos);
    std::string expected_line = redact_secrets(line, {secret});
    EXPECT_NE(log.find(expected_line + "\n"), std::string::npos) << "the line whole, in order";
    // The long line gave no step; the next line is read as usual.
    std::vector<Step> s = steps();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].text, "after the long line");
}

TEST_F(RunFixture, KeyEchoedTrimmedAndMultiLineSecretNeverReachTheRecord) {
    const std::string key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\n"
        "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
        "QyNTUxOQAAACDk4V0u8qXWq1XgZk3Zl2oJ3sZr8Jv0nq0bW9Qx4ZyF3wAAAJgq9oKiKvaC\n"
        "-----END OPENSSH PRIVATE KEY-----\n";
    const std::string cert_line2 = "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGUtdGVzdA";
    const std::string cert =
        "-----BEGIN CERTIFICATE-----\r\n" + cert_line2 + "\r\n-----END CERTIFICATE-----\r\n";
    add_ssh_account("deploy", key);
    add_apikey_account("cert", "CERT", cert);
    scenario(
        "tool_output ${VANTRY_DEPLOY_KEY_FILE}\n"
        "say the certificate: ${CERT}\n"
        "say its second line alone: " +
        cert_line2 +
        "\n"
        "err " +
        cert_line2 +
        "\n"
        "result 1 could not use " +
        cert_line2 + "\nexit 1\n");
    RunOutcome out = run(task());
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(out.summary, "could not use ***");
    std::string record = get_file(log_path()) + out.summary;
    for (const Step& s : steps()) record += s.text + "\n";
    for (const char* part :
         {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ",
          "QyNTUxOQAAACDk4V0u8qXWq1XgZk3Zl2oJ3sZr8Jv0nq0bW9Qx4ZyF3wAAAJgq9oKiKvaC",
          "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGUtdGVzdA"}) {
        EXPECT_EQ(record.find(part), std::string::npos) << part;
    }
    // The agent did read the key.
    EXPECT_NE(get_file(log_path()).find("\"content\":\"***\""), std::string::npos);
}

TEST_F(RunFixture, LogIsForTheOwnerOnly) {
    fs::permissions(root_ / ".vantry/logs", fs::perms(0755));
    put_file(log_path(), "old");
    fs::permissions(log_path(), fs::perms(0644));
    scenario("result 0 ok\n");
    run(task());
    EXPECT_EQ(fs::status(root_ / ".vantry/logs").permissions() & fs::perms::mask, fs::perms(0700));
    EXPECT_EQ(fs::status(log_path()).permissions() & fs::perms::mask, fs::perms(0600));
}

TEST_F(RunFixture, KeyFilesLiveInAFolderOfTheRunAndGoWithIt) {
    add_ssh_account(
        "deploy", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
    // A folder left by a run of a killed program goes at the next start.
    fs::create_directories(root_ / ".vantry/tmp/run-1-1");
    put_file(root_ / ".vantry/tmp/run-1-1/ssh-DEPLOY.key", "old key");
    scenario("say ${VANTRY_DEPLOY_KEY_FILE}\nresult 0 ok\n");
    run(task());
    std::vector<Step> s = steps();
    ASSERT_GE(s.size(), 2u);
    fs::path key = s[1].text;
    EXPECT_EQ(key.filename(), "ssh-DEPLOY.key");
    EXPECT_EQ(key.parent_path().parent_path(), root_ / ".vantry/tmp");
    EXPECT_TRUE(key.parent_path().filename().string().starts_with("run-"));
    EXPECT_FALSE(fs::exists(key.parent_path()));
    EXPECT_FALSE(fs::exists(root_ / ".vantry/tmp/run-1-1"));
}

}  // namespace
}  // namespace hollin
