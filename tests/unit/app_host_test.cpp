#include "app/app_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/proc_tree.h"
#include "platform/process.h"
#include "run/current_run.h"
#include "run/journal.h"
#include "run_fixture.h"
#include "shell_fixture.h"

namespace hollin {
namespace {

using namespace hollin::testing;

TEST(ExitHandler, EndsTheRunsAgentTreeUnderTheLockAndWaitsForTheRecord) {
    ShellEnv env;
    fs::create_directories(env.root / ".vantry");
    App app = env.make_app();
    // An agent stand-in with a child of its own that left its session.
    const std::string dir = (env.root / "agent").string();
    fs::create_directories(dir);
    SpawnSpec spec{"/bin/sh", {"-c", "setsid sleep 60 & sleep 60"}, dir, {"PATH=/usr/bin:/bin"}};
    Result<Child> child = Child::start(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    for (int i = 0; i < 200 && processes_in(dir).size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(processes_in(dir).size(), 3u) << "keeper, agent and its child";
    {
        auto st = app.lock();
        hollin::Run r;
        r.id = 1;
        r.status = "running";
        st->runs.push_back(r);
        st->current = 1;
        st->child_pid = static_cast<std::uint32_t>(child->pid());
        st->child_tree = child->tree();
    }
    // The worker's part: once the agent is gone it records the run and
    // clears the current run; the exit handler waits for that.
    std::thread worker([&] {
        (void)child->wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto st = app.lock();
        st->runs[0].status = "stopped";
        st->current_recorded = true;
        st->current.reset();
        st->child_pid.reset();
        st->child_tree.reset();
    });
    EXITING = false;
    end_agents_at_exit(app);
    EXPECT_TRUE(EXITING.load());
    EXPECT_FALSE(app.lock()->current.has_value());
    EXPECT_TRUE(processes_in(dir).empty());
    worker.join();
    EXPECT_TRUE(load_runs(env.root).empty()) << "the worker wrote the line, not the exit";
    EXITING = false;
}

// A run held up before its agent starts (a Secret Service that does not
// answer) cannot end in time: the exit writes it to the journal itself, and
// the worker, should it get that far, writes no second line.
TEST(ExitHandler, RecordsARunThatCannotEndInTime) {
    ShellEnv env;
    fs::create_directories(env.root / ".vantry");
    App app = env.make_app();
    {
        auto st = app.lock();
        hollin::Run r;
        r.id = 7;
        r.task_id = "t-1";
        r.task = "整理";
        r.start = "2026-01-02T03:04:05Z";
        r.status = "running";
        st->runs.push_back(r);
        st->current = 7;
    }
    // The worker recorded the run as it began; the exit's line replaces it.
    const UniqueFd held = record_current_run(env.root, app.lock()->runs.back());
    ASSERT_TRUE(fs::exists(env.root / ".vantry/current-run.json"));
    EXITING = false;
    auto t0 = std::chrono::steady_clock::now();
    end_agents_at_exit(app);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    std::vector<hollin::Run> runs = load_runs(env.root);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, 7u);
    EXPECT_EQ(runs[0].task, "整理");
    EXPECT_EQ(runs[0].status, "stopped");
    EXPECT_EQ(runs[0].summary, "Hollin 退出时中断了这次运行，下次定时会重新处理");
    EXPECT_TRUE(app.lock()->current_recorded);
    EXPECT_FALSE(fs::exists(env.root / ".vantry/current-run.json"));
    EXITING = false;
}

TEST(ExitHandler, NoRunMeansNothingToEnd) {
    ShellEnv env;
    App app = env.make_app();
    EXITING = false;
    auto t0 = std::chrono::steady_clock::now();
    end_agents_at_exit(app);
    EXPECT_TRUE(EXITING.load());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXITING = false;
}

// A window that records what reaches it.
class RecordingShell : public WindowShell, public Notifier {
  public:
    std::function<void(std::function<void()>)> poster() const override {
        return [](std::function<void()> fn) { fn(); };
    }
    void quit() override {}
    Notifier& notifier() override { return *this; }
    Status set_menu(const AppMenu&) override { return ok_status(); }
    void notify(const std::string& title, const std::string&) override {
        std::lock_guard lock(mu);
        titles.push_back(title);
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return titles.size();
    }

    std::mutex mu;
    std::vector<std::string> titles;
};

TEST(AppHostStart, BackgroundWorkWaitsForTheRunningWindow) {
    ShellEnv env;
    AppState state;
    state.root = env.root;
    state.queue.push_back("t-0000beef");  // due, and its agent is missing
    App app = env.make_app(std::move(state));
    // Never destroyed: the worker it starts runs until the process ends.
    auto* shell = new RecordingShell;
    auto* host = new AppHost(app);
    host->attach(*shell);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(app.lock()->queue.size(), 1u) << "nothing runs before the loop does";
    EXPECT_EQ(shell->count(), 0u);

    host->started();
    for (int i = 0; i < 500 && shell->count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(shell->count(), 1u);
    EXPECT_TRUE(app.lock()->queue.empty());
}

}  // namespace
}  // namespace hollin
