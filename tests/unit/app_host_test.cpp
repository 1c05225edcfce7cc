#include "app/app_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/proc_tree.h"
#include "platform/process.h"
#include "shell_fixture.h"

namespace hollin {
namespace {

using namespace hollin::testing;

TEST(ExitHandler, EndsTheRunsAgentTreeUnderTheLockAndWaitsForTheRecord) {
    ShellEnv env;
    App app = env.make_app();
    // An agent stand-in in its own session with a child of its own.
    SpawnSpec spec{"/bin/sh", {"-c", "sleep 60 & sleep 60"}, "", {"PATH=/usr/bin:/bin"}};
    Result<Child> child = Child::start(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    pid_t pid = child->pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<pid_t> tree = find_tree(pid, child->pipe_inodes());
    ASSERT_GE(tree.size(), 2u);
    {
        auto st = app.lock();
        hollin::Run r;
        r.id = 1;
        r.status = "running";
        st->runs.push_back(r);
        st->current = 1;
        st->child_pid = static_cast<std::uint32_t>(pid);
        st->child_tree = child->tree();
    }
    // The worker's part: once the agent is gone it records the run and
    // clears the current run; the exit handler waits for that.
    std::thread worker([&] {
        (void)child->wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto st = app.lock();
        st->runs[0].status = "stopped";
        st->current.reset();
        st->child_pid.reset();
        st->child_tree.reset();
    });
    EXITING = false;
    end_agents_at_exit(app);
    EXPECT_TRUE(EXITING.load());
    EXPECT_FALSE(app.lock()->current.has_value());
    for (pid_t p : tree) EXPECT_FALSE(process_alive(p)) << p;
    worker.join();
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
    void post(std::function<void()> fn) override { fn(); }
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
