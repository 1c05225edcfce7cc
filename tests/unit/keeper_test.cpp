// The keeper under every agent: whatever the agent starts and however that
// detaches, every way a run can end leaves nothing of its tree and no key
// folder, and nothing outside the tree is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "platform/keeper.h"
#include "platform/proc_tree.h"
#include "platform/process.h"
#include "run/launch.h"
#include "run/task_run.h"
#include "run_fixture.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

// The scratch folder of `root` opened as a run opens it; none when it is
// missing or a link.
UniqueFd scratch_of(const fs::path& root) {
    auto dir = open_app_folder(root, kScratchDir, false);
    return dir ? std::move(*dir) : UniqueFd{};
}

struct Misbehaviour {
    const char* name;
    const char* script;  // fake agent commands
};

const Misbehaviour kMisbehaviours[] = {
    {"setsid grandchild holding the pipes", "grandchild 600000 setsid\n"},
    {"double-forked daemon", "daemon -1\n"},
    {"env -i, setsid and double fork", "escape 600000\n"},
    {"pipe holder with a cleared environment", "escape 600000 pipes\n"},
    {"re-forking process", "refork\n"},
    {"200 children", "children 200\n"},
};

enum class Ending { end_requested, agent_exits, starter_ends, destroyed };

const char* name_of(Ending e) {
    switch (e) {
        case Ending::end_requested:
            return "end requested";
        case Ending::agent_exits:
            return "agent exits";
        case Ending::starter_ends:
            return "starter thread ends";
        case Ending::destroyed:
            return "child destroyed";
    }
    return "?";
}

class Keeper : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("hollin-keeper-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "ws/.vantry/tmp");
        fs::create_directories(dir_ / "dump");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path ws() const { return dir_ / "ws"; }

    SpawnSpec agent(const std::string& script) {
        const fs::path scenario = dir_ / "scenario.txt";
        std::ofstream(scenario) << script;
        return SpawnSpec{kFakeClaude,
                         {"-p"},
                         ws().string(),
                         {"PATH=/usr/bin:/bin", "FAKE_CLAUDE_NO_STDIN=1",
                          "FAKE_CLAUDE_SCENARIO=" + scenario.string(),
                          "FAKE_CLAUDE_DUMP=" + (dir_ / "dump").string()}};
    }

    // Scenario lines after which the agent goes on only once the test has
    // seen its start (started()): an agent that stops its keeper must not do
    // so before the keeper has reported the start.
    std::string after_start() const { return "wait_file " + (dir_ / "started").string() + "\n"; }
    void started() const { std::ofstream(dir_ / "started"); }

    // Waits until the scenario has set its processes loose.
    void wait_for_misbehaviour(const Misbehaviour& m) {
        const std::string script = m.script;
        size_t want = script.starts_with("children") ? 200 : 1;
        for (int i = 0; i < 6000; ++i) {
            bool started = script.starts_with("children")
                               ? processes_in(ws()).size() >= want + 2
                               : !read_pids(dir_ / "dump/grandchild.pid").empty();
            if (started) break;
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
    }

    fs::path dir_;
};

// A process outside any run whose environment looks like an agent's of
// another start of the program: nothing may touch it. The mark names init as
// its owner: a build from before keepers, running on the same machine at the
// same time, ends every process whose mark names an owner that is gone.
pid_t bystander(const fs::path& cwd) {
    ProcInfo init;
    read_proc_info(1, init);
    std::string mark = "HOLLIN_AGENT_TREE=1-" + std::to_string(init.start) + "-1";
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("300"), nullptr};
    char* envp[] = {mark.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sleep", &actions, &attr, argv, envp) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A keeper that does not answer is stopped and its tree ended from outside;
// a process that forks a fresh copy of itself and exits, again and again, is
// caught as well, and nothing of it outlives the keeper.
TEST_F(Keeper, AForcedEndCatchesAReForkingProcess) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fs::remove(dir_ / "dump/grandchild.pid");
        auto c = Child::start(agent("say 开始\nrefork\nhang\n"), KeyFolder{});
        ASSERT_TRUE(c.ok()) << c.error();
        wait_for_misbehaviour(kMisbehaviours[4]);
        c->tree().force_end();
        (void)c->wait();
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(processes_in(ws()), std::vector<pid_t>{});
    }
}

TEST_F(Keeper, EveryMisbehaviourEndsWithEveryEnding) {
    fs::create_directories(dir_ / "outside");
    const pid_t outside = bystander(dir_ / "outside");
    ASSERT_GT(outside, 0);
    for (const Misbehaviour& m : kMisbehaviours) {
        for (Ending ending : {Ending::end_requested, Ending::agent_exits, Ending::starter_ends,
                              Ending::destroyed}) {
            SCOPED_TRACE(std::string(m.name) + " / " + name_of(ending));
            fs::remove(dir_ / "dump/grandchild.pid");
            const std::string script =
                std::string("say 开始\n") + m.script +
                (ending == Ending::agent_exits ? "sleep 300\nexit 5\n" : "hang\n");
            const SpawnSpec spec = agent(script);
            std::optional<RunFolder> folder;
            folder.emplace(ws(), scratch_of(ws()).get());
            const fs::path keys = folder->path();
            std::ofstream(keys / "id_gh") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";

            std::optional<Child> child;
            std::optional<ExitStatus> status;
            if (ending == Ending::starter_ends) {
                std::thread starter([&] {
                    auto c = Child::start(spec, folder->for_keeper());
                    if (c.ok()) child.emplace(std::move(*c));
                    wait_for_misbehaviour(m);
                });
                starter.join();
                ASSERT_TRUE(child.has_value());
                auto st = child->wait_until(Clock::now() + 60s);
                ASSERT_TRUE(st.ok());
                ASSERT_TRUE(st->has_value()) << "still running after its starter ended";
                status = **st;
            } else {
                auto c = Child::start(spec, folder->for_keeper());
                ASSERT_TRUE(c.ok()) << c.error();
                child.emplace(std::move(*c));
                wait_for_misbehaviour(m);
                if (ending == Ending::end_requested) {
                    child->kill_tree();
                    auto st = child->wait();
                    ASSERT_TRUE(st.ok());
                    status = *st;
                } else if (ending == Ending::agent_exits) {
                    auto st = child->wait_until(Clock::now() + 60s);
                    ASSERT_TRUE(st.ok());
                    ASSERT_TRUE(st->has_value());
                    status = **st;
                } else {
                    child.reset();
                }
            }
            // The keeper is reaped only once its tree is gone.
            EXPECT_EQ(processes_in(ws()), std::vector<pid_t>{});
            if (ending == Ending::agent_exits) {
                EXPECT_EQ(status->code, 5) << "the agent's own exit code";
            } else if (status) {
                EXPECT_EQ(status->signal, SIGKILL);
            }
            if (ending != Ending::destroyed) {
                EXPECT_FALSE(fs::exists(keys)) << "removed by the keeper";
            }
            child.reset();
            folder.reset();
            EXPECT_FALSE(fs::exists(keys));
            EXPECT_TRUE(process_alive(outside));
            // Whatever a failed case left goes before the next one.
            for (pid_t p : processes_in(ws())) ::kill(p, SIGKILL);
        }
    }
    EXPECT_TRUE(process_alive(outside));
    ::kill(outside, SIGKILL);
    ::waitpid(outside, nullptr, 0);
}

// Another thread asks for the end while the owner waits, and again after
// the keeper was reaped: the second ask reaches nobody.
TEST_F(Keeper, EndAskedFromElsewhereAlsoAfterTheEnd) {
    auto child = Child::start(agent("say 开始\nchildren 3\nhang\n"));
    ASSERT_TRUE(child.ok()) << child.error();
    AgentTree tree = child->tree();
    std::thread other([tree] {
        std::this_thread::sleep_for(200ms);
        tree.end();
    });
    auto st = child->wait_until(Clock::now() + 30s);
    other.join();
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->has_value());
    EXPECT_EQ((**st).signal, SIGKILL);
    EXPECT_TRUE(processes_in(ws()).empty());
    tree.end();
}

// The agent stops its keeper, then leaves a process in a session of its own
// holding the output. Asked to end, the keeper is woken and ends the tree
// itself: the program, given a grace far longer than that takes, never
// steps in.
TEST_F(Keeper, StoppedKeeperIsWokenByTheAsk) {
    const KeeperStandIn long_grace(kHollin, 120s);
    const fs::path detached = dir_ / "detached";
    auto child = Child::start(agent("say 开始\n" + after_start() +
                                    "stop_parent\nsh setsid -f sleep 300\ntouch " +
                                    detached.string() + "\nhang\n"));
    ASSERT_TRUE(child.ok()) << child.error();
    started();
    for (int i = 0; i < 6000 && !fs::exists(detached); ++i) std::this_thread::sleep_for(10ms);
    ProcInfo info;
    ASSERT_TRUE(read_proc_info(child->keeper_pid(), info));
    ASSERT_EQ(info.state, 'T') << "the agent stopped its keeper";
    const auto t0 = Clock::now();
    child->kill_tree();
    auto st = child->wait();
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_LT(Clock::now() - t0, keeper_grace()) << "ended from here, not by the keeper";
    EXPECT_EQ(processes_in(ws()), std::vector<pid_t>{});
}

// A keeper stopped again and again can hardly answer: the program ends the
// tree itself, keeper included, once the grace is out, for every ending
// (an ask and the wait, an agent that exits meanwhile, the Child dropped).
// A process outside the run is left alone.
TEST_F(Keeper, KeeperThatNeverAnswersIsEndedInBoundedTime) {
    fs::create_directories(dir_ / "outside");
    const pid_t outside = bystander(dir_ / "outside");
    ASSERT_GT(outside, 0);
    for (Ending ending : {Ending::end_requested, Ending::agent_exits, Ending::destroyed}) {
        SCOPED_TRACE(name_of(ending));
        std::optional<RunFolder> folder;
        folder.emplace(ws(), scratch_of(ws()).get());
        const fs::path keys = folder->path();
        const fs::path detached = dir_ / "detached";
        fs::remove(detached);
        fs::remove(dir_ / "started");
        const std::string script = "say 开始\n" + after_start() +
                                   "restop_parent\nchildren 20\nsh setsid -f sleep 300\n"
                                   "touch " +
                                   detached.string() + "\n" +
                                   (ending == Ending::agent_exits ? "exit 0\n" : "hang\n");
        auto child = Child::start(agent(script), folder->for_keeper());
        ASSERT_TRUE(child.ok()) << child.error();
        started();
        const pid_t keeper = child->keeper_pid();
        for (int i = 0; i < 6000 && !fs::exists(detached); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(detached));
        ASSERT_GE(processes_in(ws()).size(), 20u);

        const auto t0 = Clock::now();
        std::optional<ExitStatus> status;
        if (ending == Ending::destroyed) {
            std::optional<Child> dropped(std::move(*child));
            dropped.reset();
        } else {
            child->kill_tree();
            auto st = child->wait();
            ASSERT_TRUE(st.ok()) << st.error();
            status = *st;
        }
        // Bounded, where waiting on the keeper would be for ever; the limit
        // is far above what ending the tree from here takes, busy machine or not.
        EXPECT_LT(Clock::now() - t0, 120s);
        EXPECT_EQ(processes_in(ws()), std::vector<pid_t>{});
        EXPECT_TRUE(gone(keeper));
        // Killed before it could tell how the agent ended; an agent that
        // exited may still be told, when the keeper ran in a gap its stopper left.
        if (status && ending == Ending::agent_exits && status->signal == 0) {
            EXPECT_EQ(status->code, std::optional<int>(0));
        } else if (status) {
            EXPECT_EQ(status->signal, SIGKILL);
        }
        folder.reset();
        EXPECT_FALSE(fs::exists(keys));
        EXPECT_TRUE(process_alive(outside));
        for (pid_t p : processes_in(ws())) ::kill(p, SIGKILL);
    }
    ::kill(outside, SIGKILL);
    ::waitpid(outside, nullptr, 0);
}

// A keeper stopped before its first report (its agent can do that as its
// first act) holds the start for the grace and no longer: the whole tree is
// ended from here, the key folder goes with its run, and the start fails.
TEST_F(Keeper, KeeperStoppedBeforeItsFirstReportFailsTheStart) {
    const KeeperStandIn stalling(stalling_keeper(dir_), 500ms);
    std::optional<RunFolder> folder;
    folder.emplace(ws(), scratch_of(ws()).get());
    const auto t0 = Clock::now();
    auto child = Child::start(agent("say 开始\nhang\n"), folder->for_keeper());
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), kKeeperDidNotReport);
    EXPECT_GE(Clock::now() - t0, 500ms) << "the grace was given";
    EXPECT_EQ(processes_in(ws()), std::vector<pid_t>{});
    folder.reset();
    EXPECT_TRUE(fs::is_empty(ws() / ".vantry/tmp"));
}

// Killed itself, the keeper takes the agent with it.
TEST_F(Keeper, AgentDiesWithAKilledKeeper) {
    auto child = Child::start(agent("say 开始\nhang\n"));
    ASSERT_TRUE(child.ok()) << child.error();
    const pid_t agent_pid = child->pid();
    ASSERT_TRUE(process_alive(agent_pid));
    ::kill(child->keeper_pid(), SIGKILL);
    auto st = child->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->signal, SIGKILL);
    EXPECT_TRUE(gone(agent_pid));
}

// The state of each thread of the process, read from the kernel's own list of
// them rather than from the process's state, which is its main thread's.
std::map<pid_t, char> thread_states(pid_t pid) {
    std::map<pid_t, char> states;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size())
            states[std::stoi(t.path().filename().string())] = stat[close + 2];
    }
    return states;
}

int running_threads(pid_t pid) {
    int n = 0;
    for (const auto& [tid, state] : thread_states(pid)) n += state != 'Z' && state != 'X';
    return n;
}

// A process whose main thread has ended looks dead (a zombie) while its other
// threads run on: the end of the run reaches those threads too.
TEST_F(Keeper, ProcessWhoseMainThreadEndedIsEnded) {
    for (Ending ending : {Ending::end_requested, Ending::agent_exits}) {
        SCOPED_TRACE(name_of(ending));
        fs::remove(dir_ / "dump/grandchild.pid");
        auto child =
            Child::start(agent(std::string("say 开始\nleaderless\n") +
                               (ending == Ending::agent_exits ? "sleep 300\nexit 5\n" : "hang\n")));
        ASSERT_TRUE(child.ok()) << child.error();
        std::vector<pid_t> pids;
        for (int i = 0; i < 6000 && pids.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            pids = read_pids(dir_ / "dump/grandchild.pid");
        }
        ASSERT_EQ(pids.size(), 1u);
        const pid_t leaderless = pids[0];
        auto main_thread_ended = [&] {
            return thread_states(leaderless)[leaderless] == 'Z' && running_threads(leaderless) == 1;
        };
        for (int i = 0; i < 6000 && !main_thread_ended(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(main_thread_ended());
        EXPECT_TRUE(process_alive(leaderless));

        if (ending == Ending::end_requested) child->kill_tree();
        auto st = child->wait_until(Clock::now() + 60s);
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->has_value());
        EXPECT_EQ(running_threads(leaderless), 0);
        EXPECT_FALSE(process_alive(leaderless));
        if (running_threads(leaderless) > 0) ::kill(leaderless, SIGKILL);
    }
}

// A folder no run holds is left over (its program and keeper were killed);
// one a run holds, in this process or through its keeper, stays.
TEST_F(Keeper, StartUpRemovesOnlyFoldersNobodyHolds) {
    const fs::path scratch = ws() / ".vantry/tmp";
    fs::create_directories(scratch / "run-999999-1");
    std::ofstream(scratch / "run-999999-1/id_gh") << "key";
    RunFolder held(ws(), scratch_of(ws()).get());
    auto child = Child::start(agent("say 开始\nhang\n"), held.for_keeper());
    ASSERT_TRUE(child.ok()) << child.error();
    remove_abandoned_run_folders(ws());
    EXPECT_FALSE(fs::exists(scratch / "run-999999-1"));
    EXPECT_TRUE(fs::exists(held.path()));
    UniqueFd dir(::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(is_live_run_folder(dir.get(), held.path().filename().string()));
    child->kill_tree();
    ASSERT_TRUE(child->wait().ok());
    EXPECT_FALSE(fs::exists(held.path()));
}

// A program killed (kill -9) while its agent had the keeper stopped leaves
// the keeper, the agent, what it detached and the key folder: the stopped
// keeper never sees the program go. The next start finds that keeper through
// the lock it holds on the key folder and ends its whole tree. The keeper of
// a program that still runs is left alone, as is any other process.
TEST_F(Keeper, StartUpEndsAKeeperLeftStoppedByAKilledProgram) {
    fs::create_directories(dir_ / "outside");
    const pid_t outside = bystander(dir_ / "outside");
    ASSERT_GT(outside, 0);
    for (bool program_killed : {false, true}) {
        SCOPED_TRACE(program_killed ? "program killed" : "program running");
        const fs::path detached = dir_ / "detached";
        fs::remove(detached);
        fs::remove(dir_ / "started");
        const SpawnSpec spec =
            agent("say 开始\n" + after_start() + "stop_parent\nsh setsid -f sleep 300\ntouch " +
                  detached.string() + "\nhang\n");
        // The program: a process of its own that starts the run and waits.
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            RunFolder folder(ws(), scratch_of(ws()).get());
            auto child = Child::start(spec, folder.for_keeper());
            if (child.ok()) started();
            for (;;) ::pause();
        }
        for (int i = 0; i < 6000 && !fs::exists(detached); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(detached));
        if (program_killed) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
        }
        std::this_thread::sleep_for(200ms);
        ASSERT_GE(processes_in(ws()).size(), 3u) << "keeper, agent and the detached sleep";
        remove_abandoned_run_folders(ws());
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(ws() / ".vantry/tmp"))
            left.push_back(e.path().filename().string());
        if (program_killed) {
            EXPECT_EQ(processes_in(ws()), std::vector<pid_t>{});
            EXPECT_EQ(left, std::vector<std::string>{});
        } else {
            EXPECT_GE(processes_in(ws()).size(), 3u);
            EXPECT_EQ(left.size(), 1u);
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
            remove_abandoned_run_folders(ws());
            EXPECT_EQ(processes_in(ws()), std::vector<pid_t>{});
        }
        EXPECT_TRUE(process_alive(outside));
        for (pid_t p : processes_in(ws())) ::kill(p, SIGKILL);
    }
    ::kill(outside, SIGKILL);
    ::waitpid(outside, nullptr, 0);
}

// A process that carries every mark of a keeper left behind (the command
// line, the run folder as its descriptor 5 with a shared lock on it, a parent
// other than the program the folder names) but runs another executable is
// not a keeper: neither the start-up nor a run's start touches it or its
// folder.
TEST_F(Keeper, ImitationOfAnAbandonedKeeperIsLeftAlone) {
    const fs::path scratch = ws() / ".vantry/tmp";
    const std::string name = "run-999999-1";
    const std::string folder = (scratch / name).string();
    fs::create_directories(folder);
    const fs::path scenario = dir_ / "scenario.txt";
    std::ofstream(scenario) << "hang\n";
    // Everything the child needs is made before the fork.
    std::string program = kFakeClaude, flag = kKeeperFlag, arg = name;
    std::string scenario_env = "FAKE_CLAUDE_SCENARIO=" + scenario.string();
    std::string any_args = "FAKE_CLAUDE_ANY_ARGS=1", no_stdin = "FAKE_CLAUDE_NO_STDIN=1";
    char* argv[] = {program.data(), flag.data(), arg.data(), nullptr};
    char* envp[] = {scenario_env.data(), any_args.data(), no_stdin.data(), nullptr};
    const std::string cwd = ws().string();
    const pid_t imitation = ::fork();
    ASSERT_GE(imitation, 0);
    if (imitation == 0) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        const int null = ::open("/dev/null", O_RDWR);
        if (fd < 0 || null < 0 || ::flock(fd, LOCK_SH) != 0 || ::dup2(fd, 5) != 5 ||
            ::chdir(cwd.c_str()) != 0 || ::setsid() < 0)
            ::_exit(1);
        for (int i = 0; i < 3; ++i) ::dup2(null, i);
        ::execve(program.c_str(), argv, envp);
        ::_exit(127);
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Once it runs the other program and holds the lock.
    auto imitating = [&] {
        std::error_code ec;
        const std::vector<pid_t> holders = flock_holders(st.st_ino);
        return fs::read_symlink("/proc/" + std::to_string(imitation) + "/exe", ec) ==
                   fs::canonical(kFakeClaude) &&
               std::find(holders.begin(), holders.end(), imitation) != holders.end();
    };
    for (int i = 0; i < 3000 && !imitating(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(imitating());

    remove_abandoned_run_folders(ws());
    EXPECT_TRUE(process_alive(imitation)) << "start-up";
    EXPECT_TRUE(fs::exists(folder));
    empty_scratch(scratch_of(ws()).get());
    EXPECT_TRUE(process_alive(imitation)) << "a run's start";
    EXPECT_TRUE(fs::exists(folder));

    ::kill(imitation, SIGKILL);
    ::waitpid(imitation, nullptr, 0);
    remove_abandoned_run_folders(ws());
    EXPECT_FALSE(fs::exists(folder)) << "nobody holds it now";
}

}  // namespace
}  // namespace hollin

namespace hollin {
namespace {

// A link planted at the scratch folder or at `.vantry` leads no run folder
// elsewhere: none is made, and nothing appears where the link points.
TEST(RunFolderLinks, NoFolderIsMadeThroughALink) {
    for (const char* linked : {".vantry/tmp", ".vantry"}) {
        SCOPED_TRACE(linked);
        const hollin::testing::TempDir tmp("hollin-run-folder");
        const fs::path& dir = tmp.path();
        fs::create_directories(dir / "ws/.vantry");
        fs::create_directories(dir / "elsewhere");
        fs::remove_all(dir / "ws" / linked);
        fs::create_directory_symlink(dir / "elsewhere", dir / "ws" / linked);
        {
            RunFolder folder(dir / "ws", scratch_of(dir / "ws").get());
            EXPECT_EQ(folder.for_keeper().fd, -1);
            EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        }
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
}

}  // namespace
}  // namespace hollin
