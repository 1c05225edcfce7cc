/*
 * Exercises the shared application state: the one-slot WakeSignal, App handles onto one locked
 * AppState, enqueue_task, last_run_start, next_run_id and find_claude. enqueue_task changes the
 * queue under the App lock and then notifies queue_signal, so a worker that armed a wait before
 * the change is woken, and one that arms later still finds a single pending wake-up. Tests that
 * set HOME or the current folder do so process-wide, and those that spawn threads join them before
 * checking.
 */
#include "run/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace hollin;
using namespace std::chrono_literals;

namespace {

using hollin::testing::get_file;
using hollin::testing::put_file;
using hollin::testing::TempDir;

// Writes a one-line shell script with the given mode: the default 0755 makes it executable, while
// 0644 lets a test place a file that find_claude has to pass over.
void make_exe(const fs::path& p, unsigned mode = 0755) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
}

// The start stays plain text, so a test can store a start that does not parse; the task name and
// status are fixed because no test here looks at them.
hollin::Run run_of(std::uint64_t id, std::string task_id, std::string start) {
    hollin::Run r;
    r.id = id;
    r.task_id = std::move(task_id);
    r.task = "x";
    r.start = std::move(start);
    r.status = "ok";
    return r;
}

}  // namespace

// Three notifications with nobody waiting collapse into one: the first arm is ready at once, and
// the second is not woken within 20ms.
TEST(WakeSignal, NotifyOneKeepsAtMostOnePendingWakeUp) {
    WakeSignal sig;
    sig.notify_one();
    sig.notify_one();
    sig.notify_one();
    auto first = sig.arm();
    EXPECT_TRUE(first.ready());
    auto second = sig.arm();
    EXPECT_FALSE(second.wait_for(20ms));
}

TEST(WakeSignal, NotifyOneWakesABlockedWaiter) {
    WakeSignal sig;
    std::atomic<bool> woke{false};
    std::thread t([&] {
        auto w = sig.arm();
        w.wait();
        woke = true;
    });
    // Wait until the thread's wait is armed, without racing on timing: a
    // notify before the arm would become the pending wake-up and still wake it.
    std::this_thread::sleep_for(20ms);
    sig.notify_one();
    t.join();
    EXPECT_TRUE(woke);
    // The wake-up was taken by the waiter: nothing stays pending.
    auto later = sig.arm();
    EXPECT_FALSE(later.ready());
}

// A broadcast with no armed wait leaves nothing pending, yet it still counts in the generation,
// which reads 1 after one call on a fresh signal.
TEST(WakeSignal, NotifyWaitersWithNobodyWaitingWakesNobodyLater) {
    WakeSignal sig;
    sig.notify_waiters();
    auto w = sig.arm();
    EXPECT_FALSE(w.ready());
    EXPECT_FALSE(w.wait_for(30ms));
    EXPECT_EQ(sig.generation(), 1u);
}

TEST(WakeSignal, NotifyWaitersWakesEveryArmedWaitEvenBeforeItBlocks) {
    WakeSignal sig;
    auto armed_early = sig.arm();  // armed, not yet blocking
    std::atomic<int> woke{0};
    std::vector<std::thread> threads;
    std::atomic<int> armed{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto w = sig.arm();
            ++armed;
            w.wait();
            ++woke;
        });
    }
    while (armed < 4) std::this_thread::yield();
    // All four threads have armed by now, so each is woken whether or not it has reached wait();
    // armed_early is woken without ever waiting, and a wait armed after the broadcast is not.
    sig.notify_waiters();
    for (auto& t : threads) t.join();
    EXPECT_EQ(woke, 4);
    EXPECT_TRUE(armed_early.ready());
    auto after = sig.arm();
    EXPECT_FALSE(after.ready());
}

TEST(WakeSignal, DroppedUnseenWakeUpIsPassedOn) {
    WakeSignal sig;
    {
        auto w = sig.arm();
        sig.notify_one();  // handed to w, which never looks
    }
    // Dropping w without looking passes its wake-up to the next wait armed, so a notify_one is not
    // lost.
    auto next = sig.arm();
    EXPECT_TRUE(next.ready());
}

// Copies of App are handles onto one state: a change through b shows through a, and both hold the
// same queue_signal object, which is a different object from stop_signal.
TEST(AppState, CopiesShareTheState) {
    App a = App::create(AppState{});
    App b = a;
    b.lock()->paused = true;
    EXPECT_TRUE(a.lock()->paused);
    EXPECT_EQ(a.queue_signal, b.queue_signal);
    EXPECT_NE(a.queue_signal, a.stop_signal);
}

// An exception thrown while the lock guard is alive marks the lock broken; the next lock() ends
// the process with code 101 and "lock is broken" on stderr.
TEST(AppStateDeathTest, ExceptionWhileLockedBreaksTheLock) {
    App app = App::create(AppState{});
    EXPECT_EXIT(
        {
            try {
                auto st = app.lock();
                throw std::runtime_error("boom");
            } catch (...) {
            }
            app.lock();
        },
        ::testing::ExitedWithCode(101), "lock is broken");
}

TEST(EnqueueTask, RefusesCurrentAndQueuedTasks) {
    App app = App::create(AppState{});
    {
        auto st = app.lock();
        st->runs.push_back(run_of(5, "t-run", "2026-12-14T09:00:00+08:00"));
        st->current = 5;
    }
    // current is 5 and run 5 belongs to t-run, so that task is refused; an id already queued is
    // refused too, and accepted ids keep their order.
    EXPECT_FALSE(enqueue_task(app, "t-run"));
    EXPECT_TRUE(enqueue_task(app, "t-a"));
    EXPECT_FALSE(enqueue_task(app, "t-a"));
    EXPECT_TRUE(enqueue_task(app, "t-b"));
    auto st = app.lock();
    EXPECT_EQ(st->queue, (std::deque<std::string>{"t-a", "t-b"}));
}

TEST(EnqueueTask, CurrentRunOfAnotherTaskDoesNotBlock) {
    App app = App::create(AppState{});
    {
        auto st = app.lock();
        st->runs.push_back(run_of(5, "t-other", "x"));
        st->current = 5;
    }
    EXPECT_TRUE(enqueue_task(app, "t-a"));
    // current blocks a task only when it names a run in runs; 99 names none, so t-other is
    // accepted.
    app.lock()->current = 99;  // no run with that id
    EXPECT_TRUE(enqueue_task(app, "t-other"));
}

TEST(EnqueueTask, TwoIdsWithNoWorkerWaitingLeaveOnePendingWakeUp) {
    App app = App::create(AppState{});
    EXPECT_TRUE(enqueue_task(app, "t-a"));
    EXPECT_TRUE(enqueue_task(app, "t-b"));
    // Two enqueues leave one wake-up pending while both ids stay queued, so the length of the
    // queue, not the count of wake-ups, says how much work waits.
    auto w = app.queue_signal->arm();
    EXPECT_TRUE(w.ready());
    auto w2 = app.queue_signal->arm();
    EXPECT_FALSE(w2.ready());
    EXPECT_EQ(app.lock()->queue.size(), 2u);
}

TEST(EnqueueTask, WakesAWaitingWorker) {
    App app = App::create(AppState{});
    std::atomic<bool> armed{false};
    std::string taken;
    std::thread worker([&] {
        auto w = app.queue_signal->arm();
        armed = true;
        ASSERT_TRUE(w.wait_for(5s));
        auto st = app.lock();
        taken = st->queue.front();
    });
    while (!armed) std::this_thread::yield();
    // The main thread spun until the worker armed, so this notify reaches that armed wait and not
    // only the pending slot.
    EXPECT_TRUE(enqueue_task(app, "t-a"));
    worker.join();
    EXPECT_EQ(taken, "t-a");
}

TEST(EnqueueTask, ManyThreadsNeverQueueAnIdTwice) {
    App app = App::create(AppState{});
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    // Eight threads of 200 rounds each cycle through the 50 ids t-0 to t-49; 50 acceptances and 50
    // distinct entries show that no two threads both got past the duplicate check for one id.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                if (enqueue_task(app, "t-" + std::to_string(round % 50))) ++accepted;
            }
        });
    }
    for (auto& t : threads) t.join();
    auto st = app.lock();
    std::set<std::string> unique(st->queue.begin(), st->queue.end());
    EXPECT_EQ(unique.size(), st->queue.size());
    EXPECT_EQ(st->queue.size(), 50u);
    EXPECT_EQ(accepted, 50);
}

const TimePoint kLater = *parse_rfc3339("2027-01-01T00:00:00Z");

TEST(LastRunStart, NewestRunOfTheTaskDecides) {
    App app = App::create(AppState{});
    EXPECT_FALSE(last_run_start(app, "t-a", kLater));
    {
        auto st = app.lock();
        st->runs.push_back(run_of(1, "t-a", "2026-12-13T09:00:00+08:00"));
        st->runs.push_back(run_of(2, "t-b", "2026-12-14T10:00:00+08:00"));
        st->runs.push_back(run_of(3, "t-a", "2026-12-14T09:00:03+08:00"));
    }
    // Run 3 is the last t-a run; its start 09:00:03 at +08:00 is 01:00:03 UTC, and the t-b run in
    // between is ignored.
    auto t = last_run_start(app, "t-a", kLater);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, *parse_rfc3339("2026-12-14T01:00:03Z"));
    // An unreadable newest start hides older runs of that task.
    app.lock()->runs.push_back(run_of(4, "t-a", "yesterday"));
    EXPECT_FALSE(last_run_start(app, "t-a", kLater));
    EXPECT_TRUE(last_run_start(app, "t-b", kLater));
}

TEST(LastRunStart, RunInProgressCounts) {
    App app = App::create(AppState{});
    {
        auto st = app.lock();
        auto r = run_of(1, "t-a", "2026-12-14T09:00:00+00:00");
        r.status = "running";
        st->runs.push_back(r);
        st->current = 1;
    }
    // A run still marked running, and named by current, gives its start like any finished run.
    EXPECT_EQ(last_run_start(app, "t-a", kLater), parse_rfc3339("2026-12-14T09:00:00Z"));
}

TEST(NextRunId, GrowsStrictlyAndSaturates) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // The result is the larger of the clock value and the highest id plus one, held at the type's
    // maximum: 1000 against 500 gives 1000, against 1000 gives 1001, against 5000 gives 5001.
    EXPECT_EQ(next_run_id(1000, {}), 1000u);
    EXPECT_EQ(next_run_id(1000, {run_of(500, "t", "")}), 1000u);
    EXPECT_EQ(next_run_id(1000, {run_of(1000, "t", "")}), 1001u);  // same millisecond
    EXPECT_EQ(next_run_id(1000, {run_of(5000, "t", "")}), 5001u);  // clock set back
    EXPECT_EQ(next_run_id(1000, {run_of(max, "t", "")}), max);
}

TEST(FindClaude, SearchOrderAndChecks) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
    fs::create_directories(a / "claude");  // a folder of that name does not count
    make_exe(b / "claude", 0644);          // not executable
    make_exe(c / "claude");
    const std::string path_text = a.string() + ":" + b.string() + ":" + c.string();
    // PATH pieces are tried in order: a folder called claude in a and a non-executable file in b
    // are skipped, and c wins.
    EXPECT_EQ(find_claude(path_text), c / "claude");

    // With no match in PATH, the home folder is searched: .claude/local/claude is found first,
    // .local/bin/claude takes over once it exists, and a PATH match still beats both.
    EXPECT_FALSE(find_claude(a.string()));
    make_exe(home / ".claude/local/claude");
    EXPECT_EQ(find_claude(a.string()), home / ".claude/local/claude");
    make_exe(home / ".local/bin/claude");
    EXPECT_EQ(find_claude(a.string()), home / ".local/bin/claude");
    EXPECT_EQ(find_claude(path_text), c / "claude");
}

TEST(FindClaude, EmptyPieceIsTheCurrentFolderAndResultIsAbsolute) {
    TempDir tmp;
    ::setenv("HOME", (tmp.path() / "nohome").c_str(), 1);
    make_exe(tmp.path() / "claude");
    const fs::path old = fs::current_path();
    fs::current_path(tmp.path());
    // An empty PATH and an empty piece between two colons both mean the current folder; the result
    // is made absolute, so it stays right after the folder is changed back.
    auto empty = find_claude("");
    auto middle = find_claude("/nonexistent::/also-not");
    fs::current_path(old);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, tmp.path() / "claude");
    EXPECT_TRUE(empty->is_absolute());
    EXPECT_EQ(middle, empty);
}
