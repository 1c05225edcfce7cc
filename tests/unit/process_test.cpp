/*
 * Exercises Child, LineReader, PipeWriter and flock_holders_in against real /bin/sh and coreutils
 * children on Linux. Most tests start a child with Child::start and drain it through collect,
 * which services stdout, stderr and stdin in one poll loop until both readers close and then waits
 * for the child. Other tests drive wait_until and kill_tree directly. Grandchildren write their
 * pid into a file in a per-test temporary folder, so read_pid can find them and process_alive can
 * confirm that a tree kill reached them. Children left sleeping are ended by kill_tree or by
 * destroying the Child.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/pipe_io.h"
#include "platform/proc_tree.h"
#include "test_util.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;
using testing::process_alive;

// Wraps a script in /bin/sh -c. The environment defaults to PATH alone because SpawnSpec's
// environment is passed exactly, and without PATH the shell could not find sleep, cut, head or tr.
SpawnSpec sh(const std::string& script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
    return SpawnSpec{"/bin/sh", {"-c", script}, "", std::move(env)};
}

// Reads both streams to their end and reaps the child.
struct Collected {
    // Each vector holds one entry per line, in arrival order, for stdout and stderr. status stays
    // default-constructed if wait fails.
    std::vector<std::string> out, err;
    ExitStatus status;
};

// Each round first takes every complete line already buffered, then polls only the readers that
// want data and stdin while input remains, with a 10 s cap. Writing stdin in the same loop as
// reading lets children such as wc, which read everything before writing, and children that write
// a lot before reading both run to the end. The child is reaped only after both output pipes have
// closed.
Collected collect(Child& child, std::string input = {}) {
    LineReader out(child.take_stdout()), err(child.take_stderr());
    PipeWriter in(child.take_stdin(), std::move(input));
    Collected c;
    while (out.open() || err.open()) {
        for (auto* r : {&out, &err}) {
            while (r->ready()) {
                auto line = r->next_view();
                if (line) (r == &out ? c.out : c.err).emplace_back(*line);
            }
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (out.wants_read()) fds[n++] = {out.fd(), POLLIN, 0};
        if (err.wants_read()) fds[n++] = {err.fd(), POLLIN, 0};
        if (!in.done()) fds[n++] = {in.fd(), POLLOUT, 0};
        // With nothing to poll, the loop goes round again so buffered lines are taken before
        // open() is asked again.
        if (n == 0) continue;
        // A poll that times out after 10 s fails the test, but the loop keeps going.
        EXPECT_GE(::poll(fds, n, 10'000), 1);
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            // Descriptors are matched by number to choose which object to service; any other ready
            // entry is stdin.
            if (fds[i].fd == out.fd())
                out.fill();
            else if (fds[i].fd == err.fd())
                err.fill();
            else
                in.write_some();
        }
    }
    auto st = child.wait();
    EXPECT_TRUE(st.ok());
    if (st) c.status = *st;
    return c;
}

// The folder name includes the pid so concurrent test processes do not share it, and any leftover
// folder with the same name is removed first.
std::string temp_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("hollin-proc-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Counts the entries of /proc/self/fd, which include the iterator's own descriptor, so only the
// difference between two calls is meaningful.
int count_open_fds() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Tries up to 500 times at 10 ms intervals, about 5 s, because the shell writes the file
// asynchronously. The pid > 0 check rejects an empty or half-written file. Returns 0 if no pid
// ever appears, and callers assert on that.
pid_t read_pid(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream f(path);
        pid_t pid = 0;
        if (f >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// printf reuses its format for each argument, so every argument comes out followed by a pipe.
// Spaces, $HOME, quotes, * and the empty string arriving unchanged shows that nothing expanded or
// split them; the empty last argument produces the final doubled pipe.
TEST(Process, PassesArgvExactlyWithoutAShell) {
    auto child = Child::start(
        SpawnSpec{"/usr/bin/printf", {"%s|", "a b", "$HOME", "'q\"", "*", ""}, "", {"X=1"}});
    ASSERT_TRUE(child.ok()) << child.error();
    Collected c = collect(*child);
    ASSERT_EQ(c.out.size(), 1u);
    EXPECT_EQ(c.out[0], "a b|$HOME|'q\"|*||");
    EXPECT_EQ(c.status.code, 0);
}

TEST(Process, WorkingFolderAndExactEnvironment) {
    std::string dir = temp_dir("cwd");
    // env with no arguments prints its environment one entry per line, so the output must equal
    // these three entries, including the empty value.
    SpawnSpec spec{"/usr/bin/env", {}, dir, {"A=1", "B=two words", "EMPTY="}};
    auto child = Child::start(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    Collected c = collect(*child);
    // The given entries exactly: nothing marks the child or its tree.
    EXPECT_EQ(c.out, (std::vector<std::string>{"A=1", "B=two words", "EMPTY="}));

    // pwd -P resolves symlinks, so its output is compared with the canonical path; the temp folder
    // may be reached through a link.
    auto pwd = Child::start(SpawnSpec{"/bin/pwd", {"-P"}, dir, {}});
    ASSERT_TRUE(pwd.ok());
    Collected p = collect(*pwd);
    ASSERT_EQ(p.out.size(), 1u);
    EXPECT_EQ(p.out[0], std::filesystem::canonical(dir).string());
    std::filesystem::remove_all(dir);
}

// error() is expected to be exactly the system's text for ENOENT or EACCES, whether the missing
// item is the program or the working folder.
TEST(Process, StartFailuresCarryTheSystemText) {
    auto missing = Child::start(SpawnSpec{"/nonexistent/claude", {}, "", {}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");

    auto bad_cwd = Child::start(SpawnSpec{"/bin/true", {}, "/nonexistent-folder", {}});
    ASSERT_FALSE(bad_cwd.ok());
    EXPECT_EQ(bad_cwd.error(), "No such file or directory");

    std::string dir = temp_dir("noexec");
    // The file gets no execute permission, so starting it fails with EACCES even though its
    // shebang is valid.
    std::ofstream(dir + "/claude") << "#!/bin/sh\n";
    auto not_exec = Child::start(SpawnSpec{dir + "/claude", {}, "", {}});
    ASSERT_FALSE(not_exec.ok());
    EXPECT_EQ(not_exec.error(), "Permission denied");
    std::filesystem::remove_all(dir);
}

TEST(Process, ChildGetsOnlyItsThreeStreamsAndOwnSession) {
    // SIGPIPE is ignored in this test process so the check below can show the child does not
    // inherit that disposition.
    ignore_sigpipe();
    // ls itself holds one more descriptor: the folder it lists.
    auto ls = Child::start(SpawnSpec{"/bin/ls", {"/proc/self/fd"}, "", {}});
    ASSERT_TRUE(ls.ok());
    // Any extra entry would be a descriptor of this test process leaking into the child.
    EXPECT_EQ(collect(*ls).out, (std::vector<std::string>{"0", "1", "2", "3"}));

    // Field 6 of /proc/<pid>/stat is the session id. When it equals the shell's own pid, the child
    // leads a new session.
    auto child = Child::start(
        sh("echo $(cut -d' ' -f6 /proc/$$/stat); grep SigIgn /proc/$$/status | cut -f2"));
    ASSERT_TRUE(child.ok());
    pid_t pid = child->pid();
    Collected c = collect(*child);
    ASSERT_EQ(c.out.size(), 2u);
    EXPECT_EQ(c.out[0], std::to_string(pid));
    // SIGPIPE is bit 13 (value 0x1000): ignored here, default in the child.
    EXPECT_EQ(std::stoull(c.out[1], nullptr, 16) & 0x1000ull, 0ull);
    // The parent still ignores SIGPIPE afterwards, so the reset happened only in the child.
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

TEST(Process, ExitCodeAndSignalDeath) {
    auto code = Child::start(sh("exit 3"));
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(collect(*code).status.code, 3);

    auto killed = Child::start(sh("kill -9 $$"));
    ASSERT_TRUE(killed.ok());
    ExitStatus st = collect(*killed).status;
    // A child killed by a signal has no exit code; signal carries the signal number instead.
    EXPECT_FALSE(st.code.has_value());
    EXPECT_EQ(st.signal, SIGKILL);
}

TEST(Process, DestroyedUnreapedChildIsKilledWithItsTree) {
    std::string dir = temp_dir("raii");
    pid_t pid = 0;
    {
        auto child = Child::start(sh("sleep 300 & echo $! > " + dir + "/gc; exec sleep 300"));
        ASSERT_TRUE(child.ok());
        pid = child->pid();
        // Waiting for the pid file ensures the background sleep exists before the Child goes out
        // of scope at the closing brace.
        ASSERT_GT(read_pid(dir + "/gc"), 0);
    }
    pid_t gc = read_pid(dir + "/gc");
    EXPECT_FALSE(process_alive(pid));
    EXPECT_FALSE(process_alive(gc));
    // Reaped: our process has no such child any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    std::filesystem::remove_all(dir);
}

// wait_until must return the program's own exit code 3 and also end the setsid grandchild that
// still holds the stdout pipe. Otherwise the read loop below would wait on that pipe until the 300
// s sleep ended, and the 5 s poll would fail.
TEST(Process, ProgramsExitEndsWhatItLeftRunningAndThePipesReachTheirEnd) {
    std::string dir = temp_dir("orphan");
    // The grandchild starts its own session and would outlive its parent,
    // keeping the output pipe open.
    auto child = Child::start(
        sh("setsid sh -c 'echo $$ > " + dir + "/gc; exec sleep 300' & sleep 0.2; exit 3"));
    ASSERT_TRUE(child.ok());
    pid_t gc = read_pid(dir + "/gc");
    ASSERT_GT(gc, 0);
    // stdout is taken before waiting so this test owns it and can read it to its end afterwards.
    LineReader out(child->take_stdout());
    // The 10 s deadline is far above the shell's 0.2 s sleep. A timeout would show as an empty
    // inner optional.
    auto st = child->wait_until(Clock::now() + 10s);
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->has_value());
    EXPECT_EQ((*st)->code, 3) << "the program's own status";
    EXPECT_FALSE(process_alive(gc));
    // With its last writer gone the pipe reaches its end at once.
    pollfd p{out.fd(), POLLIN, 0};
    while (out.open()) {
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        out.fill();
        while (out.ready()) out.next_view();
    }
    std::filesystem::remove_all(dir);
}

TEST(Process, TreeKillReachesAGrandchildThatLeftTheGroup) {
    std::string dir = temp_dir("group");
    // setsid puts the sleep in its own session and group, so a signal sent only to the child's
    // group would miss it.
    auto child = Child::start(sh("setsid sleep 300 & echo $! > " + dir + "/gc; wait"));
    ASSERT_TRUE(child.ok());
    pid_t gc = read_pid(dir + "/gc");
    ASSERT_GT(gc, 0);
    // The pid file only shows that the shell forked; the pause gives setsid time to run before the
    // kill.
    std::this_thread::sleep_for(50ms);
    child->kill_tree();
    auto st = child->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->signal, SIGKILL);
    // The grandchild is not this process's child and cannot be waited on, so the test polls for
    // its death for up to about 1 s.
    for (int i = 0; i < 100 && process_alive(gc); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(gc));
    std::filesystem::remove_all(dir);
}

TEST(Process, WaitUntilStopsAtDeadlineAndInterrupt) {
    auto child = Child::start(sh("exec sleep 300"));
    ASSERT_TRUE(child.ok());
    auto t0 = Clock::now();
    // wait_until returns ok with an empty status when the deadline passes; the elapsed time must
    // reach the full 100 ms.
    auto st = child->wait_until(t0 + 100ms);
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->has_value());
    EXPECT_GE(Clock::now() - t0, 100ms);

    // An eventfd written from another thread after 50 ms must end a 30 s wait early, again with ok
    // and no status; the check allows up to 5 s.
    UniqueFd ev(::eventfd(0, EFD_CLOEXEC));
    std::thread poke([&] {
        std::this_thread::sleep_for(50ms);
        uint64_t one = 1;
        (void)!::write(ev.get(), &one, sizeof one);
    });
    t0 = Clock::now();
    st = child->wait_until(t0 + 30s, ev.get());
    poke.join();
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->has_value());
    EXPECT_LT(Clock::now() - t0, 5s);
    // The sleep survives both interrupted waits, so kill_tree ends it and the wait then reports
    // SIGKILL.
    child->kill_tree();
    auto end = child->wait();
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end->signal, SIGKILL);
}

TEST(LineReader, SplitsLinesAcrossTheBuffer) {
    // Covers CR LF, an empty line, a line three buffers plus 17 bytes long that must be joined
    // across several reads, and a final line with no line feed. The CR is expected to be dropped
    // from a.
    std::string big(3 * LineReader::kBufferSize + 17, 'x');
    // Made by the shell: a line this long does not fit in one argument.
    auto child = Child::start(sh("printf 'a\\r\\nb\\n\\n'; head -c " + std::to_string(big.size()) +
                                 " /dev/zero | tr '\\0' x; printf '\\nlast'"));
    ASSERT_TRUE(child.ok());
    Collected c = collect(*child);
    EXPECT_EQ(c.out, (std::vector<std::string>{"a", "b", "", big, "last"}));
}

// Over the limit a line comes in pieces that, joined, give it back; lines
// around it are whole. Also when the over-long line is the last one and has
// no line feed.
TEST(LineReader, OverLongLineComesInPieces) {
    // The reader gets a limit of four buffers, and the line is 5*limit+3 bytes long, so it must
    // arrive in at least five pieces.
    const size_t limit = 4 * LineReader::kBufferSize;
    const std::string big(5 * limit + 3, 'y');
    // The escape stays literal in C++ so the shell's printf turns it into a line feed. The empty
    // variant ends the output with the long line itself.
    for (const char* end : {"\\n", ""}) {
        SCOPED_TRACE(*end ? "with line feed" : "last, without line feed");
        auto child = Child::start(sh("printf 'before\\n'; head -c " + std::to_string(big.size()) +
                                     " /dev/zero | tr '\\0' y; printf '" + end + "'; " +
                                     (*end ? "printf 'after\\n'" : "true")));
        ASSERT_TRUE(child.ok());
        LineReader out(child->take_stdout(), limit);
        std::vector<std::string> lines;
        std::string joined;
        size_t pieces = 0, ends = 0;
        while (out.open()) {
            while (out.ready()) {
                auto text = out.next_view();
                if (!text) continue;
                // piece() marks text cut from an over-long line. Whole lines are kept separately,
                // and pieces are concatenated so they can be compared with the original.
                if (!out.piece()) {
                    lines.emplace_back(*text);
                    continue;
                }
                // The test allows a piece to exceed the limit by at most one buffer.
                EXPECT_LE(text->size(), limit + LineReader::kBufferSize);
                joined += *text;
                ++pieces;
                // piece_ends_line must be true exactly once for the single over-long line, even
                // when the end of the stream, not a line feed, ends it.
                if (out.piece_ends_line()) ++ends;
            }
            pollfd p{out.fd(), POLLIN, 0};
            // Fills only when the reader wants data. A poll timeout simply loops back to check
            // open() again.
            if (out.wants_read() && ::poll(&p, 1, 5000) == 1) out.fill();
        }
        EXPECT_EQ(joined, big);
        EXPECT_GE(pieces, 5u);
        EXPECT_EQ(ends, 1u);
        EXPECT_EQ(lines, *end ? (std::vector<std::string>{"before", "after"})
                              : (std::vector<std::string>{"before"}));
        ASSERT_TRUE(child->wait().ok());
    }
}

TEST(LineReader, InvalidUtf8EndsLinesButDrainsThePipe) {
    // After the bad line the writer still pushes 1 MiB, far more than a pipe
    // holds: it finishes only because the reader keeps draining.
    auto child = Child::start(
        sh("printf 'ok\\n\\377bad\\nafter\\n'; head -c 1048576 /dev/zero; echo done >&2"));
    ASSERT_TRUE(child.ok());
    Collected c = collect(*child);
    // The line with the invalid byte and every line after it are missing from stdout, yet stderr,
    // the 1 MiB drain and the exit status are unaffected.
    EXPECT_EQ(c.out, (std::vector<std::string>{"ok"}));
    EXPECT_EQ(c.err, (std::vector<std::string>{"done"}));
    EXPECT_EQ(c.status.code, 0);
}

// 4 MiB far exceeds what a pipe holds, and sleep never reads. Both write_some calls must return
// quickly with input still pending; a blocking write would hang here.
TEST(PipeWriter, NeverBlocksOnAReaderThatDoesNotRead) {
    auto child = Child::start(sh("exec sleep 300"));
    ASSERT_TRUE(child.ok());
    PipeWriter w(child->take_stdin(), std::string(4 << 20, 'p'));
    auto t0 = Clock::now();
    w.write_some();
    w.write_some();
    EXPECT_LT(Clock::now() - t0, 1s);
    EXPECT_FALSE(w.done());
    child->kill_tree();
    ASSERT_TRUE(child->wait().ok());
    // With the reader gone the write fails with EPIPE and closes the pipe.
    w.write_some();
    EXPECT_TRUE(w.done());
}

TEST(PipeWriter, DeliversWholeInputToAReader) {
    std::string input;
    // Produces 20000 lines of "line N\n", 208,890 bytes in total, far more than one pipe buffer.
    // wc -c can only count all of it if collect interleaves writing with reading.
    for (int i = 0; i < 20000; ++i) input += "line " + std::to_string(i) + "\n";
    auto child = Child::start(sh("wc -c"));
    ASSERT_TRUE(child.ok());
    Collected c = collect(*child, input);
    ASSERT_EQ(c.out.size(), 1u);
    EXPECT_EQ(std::stoul(c.out[0]), input.size());
}

TEST(Process, ManyRunsLeakNoDescriptorsOrChildren) {
    int before = count_open_fds();
    for (int i = 0; i < 50; ++i) {
        // Odd runs finish through collect; even runs are left sleeping and dropped at the end of
        // each iteration.
        auto child = Child::start(sh(i % 2 ? "echo hi; exit 1" : "exec sleep 300"));
        ASSERT_TRUE(child.ok());
        if (i % 2) collect(*child);
        // the sleeping half is abandoned and must be killed and reaped
    }
    // Matching descriptor counts show that no pipe end outlived its Child. ECHILD from waitpid(-1)
    // shows that no child, live or zombie, remains.
    EXPECT_EQ(count_open_fds(), before);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, TreeKillReachesADaemonThatLeftTheSessionAndClosedItsStreams) {
    std::string dir = temp_dir("daemon");
    // Double fork, own session, streams closed: neither group, session,
    // parentage nor pipes lead to it; it was reparented to the keeper.
    auto child =
        Child::start(sh("(setsid sh -c 'echo $$ > " + dir +
                        "/gc; exec sleep 300' </dev/null >/dev/null 2>&1 &); exec sleep 300"));
    ASSERT_TRUE(child.ok());
    pid_t gc = 0;
    // Each read_pid call already waits up to about 5 s; the outer loop retries it further.
    for (int i = 0; i < 500 && (gc = read_pid(dir + "/gc")) <= 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(gc, 0);
    child->kill_tree();
    ASSERT_TRUE(child->wait().ok());
    for (int i = 0; i < 100 && process_alive(gc); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(gc));
    std::filesystem::remove_all(dir);
}

TEST(Process, ChildDiesWithTheThreadThatStartedIt) {
    // The thread stands for the whole program: when it is gone (killed,
    // crashed), the kernel ends the agent.
    std::optional<Child> child;
    // The Child is started on a separate thread and moved out. Once that thread has ended, the
    // sleep must be killed with SIGKILL within 5 s without any call to kill_tree.
    std::thread starter([&] {
        auto c = Child::start(sh("exec sleep 300"));
        if (c.ok()) child.emplace(std::move(*c));
    });
    starter.join();
    ASSERT_TRUE(child.has_value());
    auto st = child->wait_until(Clock::now() + 5s);
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->has_value()) << "still running after its starter ended";
    EXPECT_EQ((*st)->signal, SIGKILL);
}

}  // namespace
}  // namespace hollin

namespace hollin {
namespace {

// The lock table names a file by the device numbers of its file system,
// which on some (btrfs subvolumes) differ from what stat gives: holders are
// found by the inode number alone. A request still waiting holds nothing,
// and neither another kind of lock nor another inode counts.
TEST(FlockHolders, FoundByInodeWhateverTheTableSaysOfTheDevice) {
    const std::string table =
        "1: FLOCK  ADVISORY  READ  4242 00:2f:5678 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 4343 08:01:5678 0 EOF\n"
        "2: -> FLOCK  ADVISORY  WRITE 4444 00:2f:5678 0 EOF\n"
        "3: POSIX  ADVISORY  WRITE 4545 00:2f:5678 0 EOF\n"
        "4: FLOCK  ADVISORY  READ  4646 00:2f:15678 0 EOF\n"
        "5: FLOCK  ADVISORY  READ  4747 00:2f:567 0 EOF\n"
        "6: OFDLCK ADVISORY  READ  -1 00:2f:5678 0 EOF\n"
        "7: FLOCK  ADVISORY  READ  4848 5678 0 EOF";
    // Only entries 1 and 2 count, in table order. 4444 is a waiting request, 4545 is a POSIX lock,
    // the inodes 15678 and 567 differ, the OFDLCK entry does not count, and the last entry has no
    // device:inode field.
    EXPECT_EQ(flock_holders_in(table, 5678), (std::vector<pid_t>{4242, 4343}));
    EXPECT_EQ(flock_holders_in(table, 999), std::vector<pid_t>{});
    // An inode with no entry, or an empty table, gives an empty list.
    EXPECT_EQ(flock_holders_in("", 5678), std::vector<pid_t>{});
}

}  // namespace
}  // namespace hollin
