/*
 * Tests poll_run_events by starting a shell script as a child process, wrapping its three pipes
 * and a deadline in RunStreams, and driving the poll loop until both output streams end or another
 * event cuts the loop short. Each test checks one promise of that loop: both streams are read to
 * their ends, a deadline or stop ends the wait, flooding output starves neither, and the prompt is
 * written while output is read.
 */
#include "run/run_events.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace hollin {
namespace {

using namespace std::chrono_literals;

struct Agent {
    Child child;
    RunStreams streams;
};

Agent start(const std::string& script, std::string prompt, Clock::duration limit,
            StopCheck stop = {}) {
    auto child = Child::start(SpawnSpec{"/bin/sh", {"-c", script}, "", {"PATH=/usr/bin:/bin"}});
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(child.ok());
    // The deadline is absolute, so a test's limit counts from this line.
    RunStreams s{LineReader(child->take_stdout()), LineReader(child->take_stderr()),
                 PipeWriter(child->take_stdin(), std::move(prompt)), Clock::now() + limit,
                 std::move(stop)};
    return Agent{std::move(*child), std::move(s)};
}

struct Seen {
    std::vector<std::string> out, err;
    std::optional<RunEventKind> ended_by;
};

// The output loop of a run, reduced to what these tests look at.
Seen drive(RunStreams& s) {
    // A fixed seed makes the rng passed to poll_run_events repeat the same sequence on every run.
    std::mt19937 rng(1);
    Seen seen;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        RunEvent ev = poll_run_events(s, rng);
        switch (ev.kind) {
            case RunEventKind::out_line:
                seen.out.emplace_back(ev.line);
                break;
            case RunEventKind::err_line:
                seen.err.emplace_back(ev.line);
                break;
            case RunEventKind::out_end:
                out_open = false;
                break;
            case RunEventKind::err_end:
                err_open = false;
                break;
            // Any kind other than the four stream events, such as deadline or stop, ends the drive
            // and is recorded.
            default:
                seen.ended_by = ev.kind;
                return seen;
        }
    }
    // Reached only after both out_end and err_end, so ended_by stays empty.
    return seen;
}

TEST(RunEvents, ReadsBothStreamsToTheirEnd) {
    // Closing stdout after o1 brings out_end while stderr still yields e2 and, 0.1 s later, e3, so
    // reading must go on past one stream's end.
    Agent a = start("echo o1; echo e1 >&2; exec >&-; echo e2 >&2; sleep 0.1; echo e3 >&2", "", 30s);
    Seen s = drive(a.streams);
    EXPECT_FALSE(s.ended_by);
    EXPECT_EQ(s.out, (std::vector<std::string>{"o1"}));
    EXPECT_EQ(s.err, (std::vector<std::string>{"e1", "e2", "e3"}));
}

TEST(RunEvents, DeadlineEndsASilentAgent) {
    // Taken before the deadline is set, so the wait is measured from no later
    // than the deadline's own start.
    auto t0 = Clock::now();
    // exec lets sleep replace the shell; nothing is written, so only the deadline can end the
    // drive.
    Agent a = start("exec sleep 300", "", 150ms);
    Seen s = drive(a.streams);
    EXPECT_EQ(s.ended_by, RunEventKind::deadline);
    EXPECT_GE(Clock::now() - t0, 150ms);
    EXPECT_LT(Clock::now() - t0, 2s);
}

TEST(RunEvents, StopWakesTheWaitAtOnce) {
    UniqueFd ev(::eventfd(0, EFD_CLOEXEC));
    std::atomic<bool> fired{false};
    // The thread sets fired before writing to the eventfd, so when the wait wakes the predicate
    // already reads true.
    Agent a = start("exec sleep 300", "", 300s, StopCheck{[&] { return fired.load(); }, ev.get()});
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        fired = true;
        uint64_t one = 1;
        (void)!::write(ev.get(), &one, sizeof one);
    });
    auto t0 = Clock::now();
    Seen s = drive(a.streams);
    stopper.join();
    EXPECT_EQ(s.ended_by, RunEventKind::stop);
    EXPECT_LT(Clock::now() - t0, 1s);
}

TEST(RunEvents, FloodingOutputStarvesNeitherStopNorDeadline) {
    std::atomic<bool> fired{false};
    Agent a = start("yes '{\"type\":\"assistant\"}'", "", 300s,
                    StopCheck{[&] { return fired.load(); }, -1});
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        fired = true;
    });
    Seen s = drive(a.streams);
    stopper.join();
    EXPECT_EQ(s.ended_by, RunEventKind::stop);
    // More than 100 lines shows the flood was being read when the stop came.
    EXPECT_GT(s.out.size(), 100u);

    Agent b = start("yes line", "", 100ms);
    Seen t = drive(b.streams);
    EXPECT_EQ(t.ended_by, RunEventKind::deadline);
}

TEST(RunEvents, PromptIsWrittenWhileOutputIsRead) {
    // The agent writes far more than a pipe holds before it reads its input:
    // a blocking prompt write would deadlock with it.
    std::string prompt(1 << 20, 'p');
    Agent a =
        start("head -c 2000000 /dev/zero | tr '\\0' 'x' | fold -w 1000; echo; wc -c", prompt, 30s);
    Seen s = drive(a.streams);
    EXPECT_FALSE(s.ended_by);
    ASSERT_FALSE(s.out.empty());
    EXPECT_EQ(s.out.back(), std::to_string(prompt.size()));
}

TEST(RunEvents, AgentThatNeverReadsItsPromptIsBoundedByTheDeadline) {
    std::string prompt(4 << 20, 'p');
    Agent a = start("exec sleep 300", prompt, 200ms);
    Seen s = drive(a.streams);
    EXPECT_EQ(s.ended_by, RunEventKind::deadline);
    // A 4 MiB prompt sent to a process that never reads stays unfinished, yet the deadline still
    // ends the drive.
    EXPECT_FALSE(a.streams.prompt.done());
}

}  // namespace
}  // namespace hollin
