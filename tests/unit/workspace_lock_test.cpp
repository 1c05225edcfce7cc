#include "run/workspace_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/commands.h"
#include "app/overview.h"
#include "app/startup.h"
#include "i18n/lang.h"
#include "run/current_run.h"
#include "sched/schedule.h"
#include "shell_fixture.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

// Whether a program other than this one could take the workspace now: a
// child process asks, so that none of this process's locks answer for it.
bool free_for_another(const fs::path& root) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(hold_workspace(root).elsewhere ? 1 : 0);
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

TEST(WorkspaceLock, AWorkspaceWithoutALockFileIsNotBarred) {
    ShellEnv env;
    // A link where `.vantry` should be: no lock can be taken, none is refused.
    fs::create_directories(env.dir / "outside");
    fs::create_directory_symlink(env.dir / "outside", env.root / ".vantry");
    WorkspaceHold hold = hold_workspace(env.root);
    EXPECT_FALSE(hold.lock.valid());
    EXPECT_FALSE(hold.elsewhere);
    EXPECT_TRUE(fs::is_empty(env.dir / "outside"));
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
        EXPECT_TRUE(st->elsewhere_holds);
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

TEST_F(SecondProgram, TheHolderSchedulesAndASwitchHandsTheLockOver) {
    App app = start_up();
    EXPECT_FALSE(app.lock()->elsewhere_holds);
    EXPECT_TRUE(app.lock()->notices.empty());
    EXPECT_FALSE(free_for_another(env.root));
    tick_pass(app, default_tick_deps());
    EXPECT_EQ(app.lock()->queue, std::deque<std::string>{task_id});

    auto table = make_commands(app, ShellServices{});
    auto set_root_to = [&](const fs::path& root) {
        return run_command(table.at("set_root"), "set_root", Json{{"path", root.string()}});
    };
    // The same workspace chosen again keeps its lock.
    ASSERT_TRUE(set_root_to(env.root).ok());
    EXPECT_FALSE(app.lock()->elsewhere_holds);
    EXPECT_FALSE(free_for_another(env.root));

    // Another one: the old is let go, the new held.
    fs::path other = env.dir / "other";
    ASSERT_TRUE(set_root_to(other).ok());
    EXPECT_TRUE(free_for_another(env.root));
    EXPECT_FALSE(free_for_another(other));
    EXPECT_FALSE(app.lock()->elsewhere_holds);

    // One another program holds: switched to, but only looked at, and said so.
    pid_t holder = holder_process(env.root);
    ASSERT_TRUE(set_root_to(env.root).ok());
    EXPECT_TRUE(free_for_another(other));
    EXPECT_TRUE(app.lock()->elsewhere_holds);
    EXPECT_EQ(app.lock()->notices, std::vector<std::string>{held_elsewhere_text(env.root)});
    EXPECT_FALSE(run_now(app, task_id).ok());
    // Once that program has ended, choosing the workspace again takes it.
    end_process(holder);
    ASSERT_TRUE(set_root_to(env.root).ok());
    EXPECT_FALSE(app.lock()->elsewhere_holds);
    EXPECT_TRUE(run_now(app, task_id).ok());
}

}  // namespace
}  // namespace hollin
