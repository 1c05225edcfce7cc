#include "app/app_host.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace hollin
