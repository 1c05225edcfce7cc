#include "app/app_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "acct/credential_store.h"
#include "i18n/messages.h"
#include "platform/proc_tree.h"
#include "platform/process.h"
#include "run/current_run.h"
#include "run/journal.h"
#include "run/worker.h"
#include "run_fixture.h"
#include "shell_fixture.h"
#include "ws/workspace.h"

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
    // The worker, should it get that far, writes no second line.
    EXPECT_FALSE(app.ledger->finish(runs[0]).has_value());
    EXPECT_EQ(load_runs(env.root).size(), 1u);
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

// A credential store that, once told to, answers no read until let go: a
// run held up before its agent starts, as by a Secret Service that hangs.
class HangingStore : public MemoryCredentialStore {
  public:
    Result<std::optional<std::string>> read(const std::string& name) override {
        {
            std::unique_lock lock(mu_);
            reached_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holding_; });
        }
        return MemoryCredentialStore::read(name);
    }
    void hold() {
        std::lock_guard lock(mu_);
        holding_ = true;
        reached_ = false;
    }
    bool wait_reached() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return reached_; });
    }
    void release() {
        std::lock_guard lock(mu_);
        holding_ = false;
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool reached_ = false;
};

// The exit comes while the worker's run is held up: the exit handler
// journals the run, and the worker's finish comes after it.
class ExitDuringRun : public RunFixture {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(init_workspace(root_).ok());
        hanging_ = std::make_shared<HangingStore>();
        store_ = hanging_;
        set_credential_store(store_);
        add_apikey_account("svc", "SVC_TOKEN", "s3cret");
        scenario("result 0 fine\n");
    }
    void TearDown() override {
        hanging_->release();
        if (worker_.joinable()) worker_.join();
        RunFixture::TearDown();
    }

    // Runs the task until its run hangs on the store, then exits; the worker
    // goes on once the exit is done, as it would in the last moment of the
    // process.
    void exit_during_run(const std::string& task_id) {
        hanging_->hold();
        ASSERT_TRUE(enqueue_task(app_, task_id));
        worker_ = std::thread([&] { run_next_task(app_, notifier_, options_); });
        ASSERT_TRUE(hanging_->wait_reached());
        end_agents_at_exit(app_);
        hanging_->release();
        worker_.join();
    }

    fs::path record() const { return root_ / kAppDir / kCurrentRunName; }
    void block_journal() {
        ASSERT_TRUE(get_file(journal_path(root_)).empty());
        fs::remove(journal_path(root_));
        ASSERT_TRUE(fs::create_directory(journal_path(root_)));
    }
    void unblock_journal() { fs::remove(journal_path(root_)); }

    // What a start of the program does with the journal.
    std::vector<hollin::Run> restart() {
        app_ = App::create(AppState{});
        EXITING = false;
        std::vector<hollin::Run> runs = load_runs(root_);
        journal_left_run(root_, runs);
        return runs;
    }

    std::shared_ptr<HangingStore> hanging_;
    std::thread worker_;
    SilentNotifier notifier_;
};

TEST_F(ExitDuringRun, RecordKeptByTheExitOutlivesTheWorkersFinish) {
    const std::string id = add_task("alpha");
    block_journal();
    exit_during_run(id);
    EXPECT_TRUE(fs::exists(record())) << "the run's only trace";
    unblock_journal();
    for (int start = 0; start < 2; ++start) {
        std::vector<hollin::Run> runs = restart();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].task_id, id);
        EXPECT_EQ(runs[0].status, "stopped");
        EXPECT_EQ(runs[0].summary, tr("Hollin 退出时中断了这次运行，下次定时会重新处理"));
        EXPECT_EQ(load_runs(root_), runs);
        EXPECT_FALSE(fs::exists(record()));
    }
}

TEST_F(ExitDuringRun, OlderWaitingRunIsJournaledBeforeTheInterruptedOne) {
    const std::string a = add_task("alpha"), b = add_task("beta");
    block_journal();
    ASSERT_TRUE(enqueue_task(app_, a));
    ASSERT_TRUE(run_next_task(app_, notifier_, options_));
    unblock_journal();
    exit_during_run(b);
    for (int start = 0; start < 2; ++start) {
        std::vector<hollin::Run> runs = restart();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].task_id, a);
        EXPECT_EQ(runs[1].task_id, b);
        EXPECT_EQ(runs[1].status, "stopped");
        EXPECT_LT(runs[0].id, runs[1].id);
        EXPECT_EQ(load_runs(root_), runs);
    }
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
