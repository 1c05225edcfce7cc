#include "run/workspace_lock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <thread>

#include "app/commands.h"
#include "app/overview.h"
#include "app/startup.h"
#include "i18n/lang.h"
#include "i18n/messages.h"
#include "run/current_run.h"
#include "sched/schedule.h"
#include "shell_fixture.h"
#include "ws/projects.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

// Whether a program other than this one could take the workspace now: a
// child process asks, so that none of this process's locks answer for it.
bool free_for_another(const fs::path& root) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(hold_workspace(root).lock.valid() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child that holds the workspace until it is killed; its pid.
pid_t holder_process(const fs::path& root) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Nothing of the parent's own locks may live on in this process.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1]) ::close(fd);
        WorkspaceHold hold = hold_workspace(root);
        char c = hold.lock.valid() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(c, 'y');
    return child;
}

void end_process(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A holder that ends with the scope, however the test leaves it.
struct Holder {
    explicit Holder(const fs::path& root) : pid(holder_process(root)) {}
    ~Holder() { end(); }
    void end() {
        if (pid > 0) end_process(pid);
        pid = 0;
    }
    pid_t pid;
};

TEST(WorkspaceLock, HeldUntilTheHolderEndsAndASecondHolderIsRefused) {
    ShellEnv env;
    ASSERT_TRUE(init_workspace(env.root).ok());
    {
        WorkspaceHold first = hold_workspace(env.root);
        ASSERT_TRUE(first.lock.valid());
        EXPECT_FALSE(first.elsewhere);
        // Another holder, in this process or another, is refused.
        WorkspaceHold second = hold_workspace(env.root);
        EXPECT_TRUE(second.elsewhere);
        EXPECT_FALSE(second.lock.valid());
        EXPECT_FALSE(free_for_another(env.root));
        // Its holder can tell it for its own.
        EXPECT_TRUE(is_lock_of(first.lock.get(), env.root));
        fs::path other = env.dir / "other";
        fs::create_directories(other);
        EXPECT_FALSE(is_lock_of(first.lock.get(), other));
        EXPECT_TRUE(hold_workspace(other).lock.valid());
        EXPECT_FALSE(is_lock_of(first.lock.get(), other));
    }
    EXPECT_TRUE(free_for_another(env.root));

    // A holder that is killed lets go of it as well.
    pid_t holder = holder_process(env.root);
    EXPECT_TRUE(hold_workspace(env.root).elsewhere);
    end_process(holder);
    WorkspaceHold after = hold_workspace(env.root);
    EXPECT_TRUE(after.lock.valid());
    EXPECT_FALSE(after.elsewhere);
}

TEST(WorkspaceLock, AWorkspaceWhoseFolderCannotBeOpenedCountsAsHeld) {
    ShellEnv env;
    // A link where `.vantry` should be: no lock can be taken, and none is
    // written through it.
    fs::create_directories(env.dir / "outside");
    fs::create_directory_symlink(env.dir / "outside", env.root / ".vantry");
    WorkspaceHold hold = hold_workspace(env.root);
    EXPECT_FALSE(hold.lock.valid());
    EXPECT_FALSE(hold.elsewhere);
    EXPECT_FALSE(hold.failure.empty());
    EXPECT_FALSE(free_for_another(env.root));
    EXPECT_TRUE(fs::is_empty(env.dir / "outside"));
    std::string unheld = unheld_text(hold, env.root);
    EXPECT_NE(unheld.find(env.root.string()), std::string::npos);
    EXPECT_NE(unheld.find(hold.failure), std::string::npos);
}

// Another kind of entry at the lock file's name; what it must keep.
struct OddEntry {
    const char* kind;
    std::function<void(const fs::path& name, const fs::path& elsewhere)> make;
};

const fs::path kLockPath = fs::path(".vantry") / "hollin.lock";

const std::vector<OddEntry>& odd_entries() {
    static const std::vector<OddEntry> entries = {
        {"folder",
         [](const fs::path& name, const fs::path&) {
             fs::create_directories(name);
             put_file(name / "kept.txt", "kept");
         }},
        {"dangling link",
         [](const fs::path& name, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "missing", name);
         }},
        {"link to a file elsewhere",
         [](const fs::path& name, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "target.txt", name);
         }},
        {"pipe", [](const fs::path& name, const fs::path&) { ::mkfifo(name.c_str(), 0644); }},
    };
    return entries;
}

// The entries of `.vantry` other than the lock file, with what each is.
std::vector<std::string> moved_aside(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root / kAppDir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("hollin.lock.", 0) == 0) out.push_back(name);
    }
    return out;
}

TEST(WorkspaceLock, AnotherKindOfEntryAtItsNameIsReplacedByALockFile) {
    for (const OddEntry& odd : odd_entries()) {
        SCOPED_TRACE(odd.kind);
        ShellEnv env;
        ASSERT_TRUE(init_workspace(env.root).ok());
        const fs::path elsewhere = env.dir / "elsewhere";
        fs::create_directories(elsewhere);
        put_file(elsewhere / "target.txt", "not a lock");
        struct stat target_before {};
        ASSERT_EQ(::stat((elsewhere / "target.txt").c_str(), &target_before), 0);
        odd.make(env.root / kLockPath, elsewhere);

        WorkspaceHold hold = hold_workspace(env.root);
        ASSERT_TRUE(hold.lock.valid()) << hold.failure;
        EXPECT_FALSE(hold.elsewhere);
        EXPECT_TRUE(hold.failure.empty()) << hold.failure;
        EXPECT_TRUE(is_lock_of(hold.lock.get(), env.root));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(env.root / kLockPath)));
        EXPECT_FALSE(free_for_another(env.root));
        EXPECT_TRUE(hold_workspace(env.root).elsewhere);

        // What was there is kept under a name of its own; a link is never
        // followed, so the file it points to is untouched and nothing
        // appears where a dangling one points.
        std::vector<std::string> aside = moved_aside(env.root);
        ASSERT_EQ(aside.size(), 1u);
        const fs::path kept = env.root / kAppDir / aside[0];
        if (std::string_view(odd.kind) == "folder") {
            EXPECT_EQ(get_file(kept / "kept.txt"), "kept");
        }
        EXPECT_EQ(get_file(elsewhere / "target.txt"), "not a lock");
        struct stat target_after {};
        ASSERT_EQ(::stat((elsewhere / "target.txt").c_str(), &target_after), 0);
        EXPECT_EQ(target_after.st_ino, target_before.st_ino);
        EXPECT_EQ(target_after.st_mtim.tv_nsec, target_before.st_mtim.tv_nsec);
        EXPECT_EQ(target_after.st_mtim.tv_sec, target_before.st_mtim.tv_sec);
        EXPECT_FALSE(fs::exists(elsewhere / "missing"));
        EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "target.txt");
    }
}

TEST(WorkspaceLock, TwoProgramsReplacingAtOnceEndWithOneHolder) {
    ShellEnv env;
    ASSERT_TRUE(init_workspace(env.root).ok());
    const fs::path elsewhere = env.dir / "elsewhere";
    fs::create_directories(elsewhere);
    put_file(elsewhere / "target.txt", "not a lock");
    constexpr int kRounds = 300;
    constexpr int kTakers = 3;
    for (int round = 0; round < kRounds; ++round) {
        const OddEntry& odd = odd_entries()[round % odd_entries().size()];
        SCOPED_TRACE(std::string(odd.kind) + ", round " + std::to_string(round));
        fs::remove_all(env.root / kAppDir);
        fs::create_directories(env.root / kAppDir);
        odd.make(env.root / kLockPath, elsewhere);

        // Each taker opens its own descriptors, so their locks exclude each
        // other as two programs' would.
        std::vector<WorkspaceHold> holds(kTakers);
        std::latch start(kTakers);
        std::vector<std::thread> takers;
        for (int i = 0; i < kTakers; ++i)
            takers.emplace_back([&, i] {
                start.arrive_and_wait();
                holds[i] = hold_workspace(env.root);
            });
        for (auto& t : takers) t.join();

        int holders = 0, refused = 0;
        for (const WorkspaceHold& h : holds) {
            EXPECT_TRUE(h.failure.empty()) << h.failure;
            if (h.lock.valid()) {
                ++holders;
                EXPECT_TRUE(is_lock_of(h.lock.get(), env.root));
            }
            if (h.elsewhere) ++refused;
        }
        ASSERT_EQ(holders, 1);
        ASSERT_EQ(refused, kTakers - 1);
        ASSERT_FALSE(free_for_another(env.root));
        // Moved aside once, by one of them: none moved the lock file another
        // had put in its place.
        ASSERT_EQ(moved_aside(env.root).size(), 1u);
    }
    EXPECT_EQ(get_file(elsewhere / "target.txt"), "not a lock");
}

class SecondProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(init_workspace(env.root).ok());
        Task t;
        t.name = "每五分钟";
        t.schedule = "每 5 分钟";
        task_id = store_task(env.root, t).value();
        put_file(env.settings,
                 "{\"root\": \"" + env.root.string() + "\", \"paused\": false, \"lang\": \"zh\"}");
    }
    void TearDown() override { apply_lang("zh"); }

    ShellEnv env;
    std::string task_id;
};

TEST_F(SecondProgram, NeitherSchedulesNorRunsNorCleansUpAndSaysSo) {
    pid_t first = holder_process(env.root);
    // What the first program has under way: a whole-file write and a run.
    const fs::path writing = env.root / kTasksDir / (".x.md.tmp-" + std::to_string(first) + "-0");
    put_file(writing, "half");
    hollin::Run run;
    run.id = 7;
    run.task_id = task_id;
    run.status = "running";
    put_file(env.root / kAppDir / kCurrentRunName, run_to_json(interrupted_run(run)));

    App app = start_up();
    std::string held = held_elsewhere_text(env.root);
    EXPECT_NE(held.find(env.root.string()), std::string::npos);
    {
        auto st = app.lock();
        EXPECT_EQ(st->unheld, held);
        EXPECT_EQ(st->notices, std::vector<std::string>{held});
    }
    EXPECT_EQ(overview(app)["notices"], Json::array({held}));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(env.root / kAppDir / kCurrentRunName));
    EXPECT_TRUE(load_runs(env.root).empty());

    // The task is due, yet nothing is queued by the scheduler, "run now" or
    // a decision's queueing.
    TickDeps deps = default_tick_deps();
    tick_pass(app, deps);
    EXPECT_EQ(app.lock()->scheduler_passes, 1u);
    Result<bool> now = run_now(app, task_id);
    ASSERT_FALSE(now.ok());
    EXPECT_EQ(now.error(), held);
    EXPECT_FALSE(enqueue_task(app, task_id));
    EXPECT_TRUE(app.lock()->queue.empty());

    // In English too.
    apply_lang("en");
    EXPECT_NE(held_elsewhere_text(env.root).find("is in use by another Hollin"), std::string::npos);
    end_process(first);
}

// Every entry under `root`, as paths relative to it.
std::set<std::string> entries_under(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        found.insert(fs::relative(e.path(), root).string());
    return found;
}

TEST_F(SecondProgram, MakesNoFolderNorSampleProjectInAWorkspaceHeldElsewhere) {
    // The person removed every project and a folder of sheets.
    fs::remove_all(env.root / kProjectsDir);
    fs::create_directory(env.root / kProjectsDir);
    fs::remove_all(env.root / "确认/待确认");
    const fs::path other = env.dir / "other";
    {
        Holder first(env.root);
        const std::set<std::string> before = entries_under(env.root);
        App app = start_up();
        EXPECT_EQ(app.lock()->unheld, held_elsewhere_text(env.root));
        EXPECT_EQ(entries_under(env.root), before);
        // Nor when it is chosen again from another workspace.
        auto table = make_commands(app, ShellServices{});
        auto set_root_to = [&](const fs::path& root) {
            return run_command(table.at("set_root"), "set_root", Json{{"path", root.string()}});
        };
        ASSERT_TRUE(set_root_to(other).ok());
        EXPECT_TRUE(fs::is_directory(other / "确认/待确认"));
        ASSERT_TRUE(set_root_to(env.root).ok());
        EXPECT_EQ(app.lock()->unheld, held_elsewhere_text(env.root));
        EXPECT_EQ(entries_under(env.root), before);
    }
    // Once it is free, the program that takes it makes what is missing.
    App app = start_up();
    EXPECT_TRUE(app.lock()->unheld.empty());
    EXPECT_TRUE(fs::is_directory(env.root / "确认/待确认"));
    EXPECT_FALSE(fs::is_empty(env.root / kProjectsDir));
}

TEST_F(SecondProgram, TheHolderSchedulesAndASwitchHandsTheLockOver) {
    App app = start_up();
    EXPECT_TRUE(app.lock()->unheld.empty());
    EXPECT_TRUE(app.lock()->notices.empty());
    EXPECT_FALSE(free_for_another(env.root));
    tick_pass(app, default_tick_deps());
    EXPECT_EQ(app.lock()->queue, std::deque<std::string>{task_id});

    auto table = make_commands(app, ShellServices{});
    auto set_root_to = [&](const fs::path& root) {
        return run_command(table.at("set_root"), "set_root", Json{{"path", root.string()}});
    };
    // The same workspace chosen again keeps its lock, and has a folder the
    // person removed made again.
    fs::remove_all(env.root / "确认/待确认");
    ASSERT_TRUE(set_root_to(env.root).ok());
    EXPECT_TRUE(app.lock()->unheld.empty());
    EXPECT_FALSE(free_for_another(env.root));
    EXPECT_TRUE(fs::is_directory(env.root / "确认/待确认"));
    EXPECT_EQ(app.lock()->queue, std::deque<std::string>{task_id});

    // Another one: the old is let go, the new held; the run queued in the
    // old never starts, and a notice says so.
    fs::path other = env.dir / "other";
    ASSERT_TRUE(set_root_to(other).ok());
    EXPECT_TRUE(free_for_another(env.root));
    EXPECT_FALSE(free_for_another(other));
    EXPECT_TRUE(app.lock()->unheld.empty());
    const std::string let_go = tr_args("换了工作区，排队的「{x}」没有运行", {{"x", task_id}});
    EXPECT_EQ(app.lock()->notices, std::vector<std::string>{let_go});

    // One another program holds: switched to, but only looked at, and said so.
    pid_t holder = holder_process(env.root);
    ASSERT_TRUE(set_root_to(env.root).ok());
    EXPECT_TRUE(free_for_another(other));
    EXPECT_EQ(app.lock()->unheld, held_elsewhere_text(env.root));
    EXPECT_EQ(app.lock()->notices,
              (std::vector<std::string>{let_go, held_elsewhere_text(env.root)}));
    EXPECT_FALSE(run_now(app, task_id).ok());
    // Once that program has ended, choosing the workspace again takes it.
    end_process(holder);
    ASSERT_TRUE(set_root_to(env.root).ok());
    EXPECT_TRUE(app.lock()->unheld.empty());
    EXPECT_TRUE(run_now(app, task_id).ok());
}

TEST_F(SecondProgram, WithoutAnyLockNeitherSchedulesNorRunsAndSaysSoOnce) {
    // `.vantry` is a link to a folder elsewhere: nothing of the program's is
    // written through it, and no lock can be had.
    const fs::path outside = env.dir / "outside";
    fs::rename(env.root / kAppDir, outside);
    fs::create_directory_symlink(outside, env.root / kAppDir);
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(outside)) entries.push_back(e.path());

    App app = start_up();
    std::string unheld = app.lock()->unheld;
    EXPECT_NE(unheld.find(env.root.string()), std::string::npos);
    EXPECT_EQ(app.lock()->notices, std::vector<std::string>{unheld});
    tick_pass(app, default_tick_deps());
    Result<bool> now = run_now(app, task_id);
    ASSERT_FALSE(now.ok());
    EXPECT_EQ(now.error(), unheld);
    EXPECT_TRUE(app.lock()->queue.empty());
    EXPECT_EQ(app.lock()->notices.size(), 1u);
    std::vector<fs::path> after;
    for (const auto& e : fs::directory_iterator(outside)) after.push_back(e.path());
    EXPECT_EQ(after.size(), entries.size());
}

TEST_F(SecondProgram, ListsAndDecidesWithoutWritingIntoTheWorkspace) {
    // A task and a project file without an id, and a sheet that asks for the
    // task to go on.
    const fs::path bare = env.root / kTasksDir / "无编号.md";
    const std::string text = "---\n定时: 每天 09:00\n开启: true\n---\n做一下\n";
    put_file(bare, text);
    const fs::path project = env.root / kProjectsDir / "无编号项目.md";
    put_file(project, "说明\n");
    put_file(env.root / "确认/待确认/1.md", "---\n任务: 无编号\n---\nbody\n");
    Holder first(env.root);
    App app = start_up();
    ASSERT_FALSE(app.lock()->unheld.empty());

    auto listed_id = [&] {
        Json rows = Json::parse(list_tasks_json(app));
        for (const Json& row : rows)
            if (row["name"] == "无编号") return row["id"].get<std::string>();
        return std::string();
    };
    std::string id = listed_id();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(listed_id(), id);
    EXPECT_EQ(get_file(bare), text);
    // Every listing the page's refresh asks for, whole and by window, loads
    // the tasks; none of them writes the id in.
    auto table = make_commands(app, ShellServices{});
    const std::vector<std::pair<std::string, Json>> asked = {
        {"list_tasks", {{"count", 50u}}},
        {"list_pending", {{"kind", "confirm"}}},
        {"list_pending", {{"kind", "confirm"}, {"count", 50u}}},
        {"list_runs", {{"limit", 50u}}},
        {"overview", Json::object()},
    };
    for (const auto& [cmd, args] : asked) {
        Result<Json> got = run_command(table.at(cmd), cmd, args);
        EXPECT_TRUE(got.ok()) << cmd << ": " << got.error();
        EXPECT_EQ(get_file(bare), text) << cmd << " " << args.dump();
    }
    // The id it is listed with finds it, as the page names it.
    EXPECT_EQ(find_task_file(env.root, id), std::optional<fs::path>(bare));
    auto project_id = [&] {
        Result<Json> rows = run_command(table.at("list_projects"), "list_projects", Json::object());
        for (const Json& row : *rows)
            if (row["name"] == "无编号项目") return row["id"].get<std::string>();
        return std::string();
    };
    std::string pid = project_id();
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(project_id(), pid);
    EXPECT_EQ(get_file(project), "说明\n");
    EXPECT_EQ(find_project_file(env.root, pid), std::optional<fs::path>(project));

    // The decision is kept; the follow-up run is the holder's, and this
    // window says so instead of claiming it.
    Result<std::vector<std::string>> decided = decide(app, "confirm", {"1.md"}, "同意做", "");
    ASSERT_TRUE(decided.ok()) << decided.error();
    EXPECT_TRUE(decided->empty());
    EXPECT_TRUE(app.lock()->queue.empty());
    std::vector<std::string> notices = app.lock()->notices;
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[1].find("无编号"), std::string::npos);
    EXPECT_NE(notices[1].find("持有它的 Hollin 窗口"), std::string::npos);
    EXPECT_EQ(get_file(bare), text);
    EXPECT_EQ(listed_id(), id);
    first.end();

    // The window that holds the workspace gives it an id of its own.
    App holder = start_up();
    ASSERT_TRUE(holder.lock()->unheld.empty());
    (void)list_tasks_json(holder);
    EXPECT_NE(get_file(bare), text);
}

// A sheet decided in a window that runs nothing: its follow-up run is left to
// the window that holds the workspace when another does, and said not to start
// at all, with the reason, when no lock could be had by anyone.
TEST(UnheldWorkspace, ADecisionSaysWhereItsRunStartsOnlyWhereAWindowHoldsTheWorkspace) {
    struct Words {
        const char* lang;
        const char* holder;      // the window that holds the workspace
        const char* not_locked;  // the workspace could not be locked
        const char* none_here;   // so nothing runs here
    };
    const Words words[] = {
        {"zh", "持有它的 Hollin 窗口", "锁不上", "这里什么都不运行"},
        {"en", "window that holds it", "couldn't be locked", "nothing runs here"},
        {"ja", "保持している Hollin のウインドウ", "ロックできない", "ここでは何も実行しません"},
    };
    for (const Words& w : words) {
        for (bool elsewhere : {true, false}) {
            SCOPED_TRACE(std::string(w.lang) + (elsewhere ? " held elsewhere" : " no lock"));
            ShellEnv env;
            ASSERT_TRUE(init_workspace(env.root).ok());
            Task t;
            t.name = "每五分钟";
            ASSERT_TRUE(store_task(env.root, t).ok());
            put_file(env.root / "确认/待确认/1.md", "---\n任务: 每五分钟\n---\nbody\n");
            put_file(env.settings, "{\"root\": \"" + env.root.string() +
                                       "\", \"paused\": false, \"lang\": \"" + w.lang + "\"}");
            std::optional<Holder> holder;
            if (elsewhere) {
                holder.emplace(env.root);
            } else {
                // `.vantry` is a link: nobody can lock the workspace.
                const fs::path outside = env.dir / "outside";
                fs::rename(env.root / kAppDir, outside);
                fs::create_directory_symlink(outside, env.root / kAppDir);
            }
            App app = start_up();
            ASSERT_FALSE(app.lock()->unheld.empty());
            Result<std::vector<std::string>> decided =
                decide(app, "confirm", {"1.md"}, "同意做", "");
            ASSERT_TRUE(decided.ok()) << decided.error();
            EXPECT_TRUE(decided->empty());
            std::vector<std::string> notices = app.lock()->notices;
            ASSERT_EQ(notices.size(), 2u);
            const std::string& said = notices[1];
            EXPECT_NE(said.find("每五分钟"), std::string::npos) << said;
            if (elsewhere) {
                EXPECT_NE(said.find(w.holder), std::string::npos) << said;
                continue;
            }
            EXPECT_EQ(said.find(w.holder), std::string::npos) << said;
            EXPECT_NE(said.find(w.not_locked), std::string::npos) << said;
            EXPECT_NE(said.find(w.none_here), std::string::npos) << said;
            // With the reason no lock could be had.
            const std::string why = hold_workspace(env.root).failure;
            ASSERT_FALSE(why.empty());
            EXPECT_NE(said.find(why), std::string::npos) << said;
        }
    }
    apply_lang("zh");
}

// What a start on a workspace whose folder `rel` is mounted read-only
// shows: its notices, one a line, after "held\n" when it runs nothing. A
// child process makes the mount in a namespace of its own; empty when the
// system gives it none.
std::optional<std::string> start_read_only(const fs::path& root, const fs::path& rel) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const fs::path folder = root / rel;
        int ns = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (::unshare(ns) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
                0)
            ::_exit(77);
        App app = start_up();
        tick_pass(app, default_tick_deps());
        std::string shown = app.lock()->unheld.empty() ? "" : "held\n";
        for (const std::string& n : app.lock()->notices) shown += n + "\n";
        (void)!::write(out[1], shown.data(), shown.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) shown.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return shown;
}

TEST_F(SecondProgram, AReadOnlyWorkspaceIsSaidOnceAndNotBarred) {
    struct Case {
        const char* what;
        fs::path rel;
        bool without_folder;  // no `.vantry` of its own yet
    };
    const Case cases[] = {
        {"the workspace", ".", false},
        {"its folder", kAppDir, false},
        {"a workspace never used", ".", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.without_folder) fs::remove_all(env.root / kAppDir);
        std::optional<std::string> shown = start_read_only(env.root, c.rel);
        if (!shown) GTEST_SKIP() << "no mount namespace for a read-only folder here";
        apply_lang("zh");
        std::string said = tr_args("工作区「{path}」是只读的：运行记录和文档都写不进去",
                                   {{"path", env.root.string()}});
        EXPECT_EQ(*shown, said + "\n");
        // The lock taken read-only in the child is gone with it.
        EXPECT_TRUE(free_for_another(env.root));
    }
}

}  // namespace
}  // namespace hollin
