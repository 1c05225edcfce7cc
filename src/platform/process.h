#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc_tree.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace hollin {

// What to start: the program is executed directly with these arguments, never
// through a shell, with exactly this environment ("NAME=value" entries).
struct SpawnSpec {
    std::string program;
    std::vector<std::string> args;  // after argv[0], which is the program itself
    std::string cwd;                // empty: the parent's working folder
    std::vector<std::string> env;
};

// How a reaped child ended. A child ended by a signal has no exit code.
struct ExitStatus {
    std::optional<int> code;
    int signal = 0;
};

using Clock = std::chrono::steady_clock;

// A started child process in its own session, with its three standard streams
// piped to us. A Child destroyed before it was reaped ends the child's whole
// process tree and reaps it, so an abandoned run never leaves an agent behind.
// The child is killed by the kernel when the thread that started it ends
// (the whole process included, killed or crashed), and its environment
// carries a mark of its own (AgentTree) that its descendants inherit.
class Child {
  public:
    // Starts the child; the error is the operating system's text.
    static Result<Child> start(const SpawnSpec& spec);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }

    // The parent's ends of the pipes. Taking one moves its ownership out.
    UniqueFd take_stdin() { return std::move(in_); }
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }

    // Pipe inodes, remembered at start so the tree kill can find every
    // process that still holds one of them.
    const std::vector<ino_t>& pipe_inodes() const { return pipe_inodes_; }

    // What the tree kill looks for, also from another thread after this
    // object is gone (the pid stays valid until the child is reaped).
    AgentTree tree() const { return AgentTree{pid_, pipe_inodes_, mark_}; }

    // Reaps the child if it has ended; absent while it still runs.
    std::optional<ExitStatus> try_wait();

    // Waits for the child to end until the deadline passes or `interrupt`
    // (a descriptor, -1 for none) becomes readable. Absent when the wait was
    // cut short; an error when waiting itself failed.
    Result<std::optional<ExitStatus>> wait_until(Clock::time_point deadline, int interrupt = -1);

    // Waits without a limit. Only for a child that has been killed.
    Result<ExitStatus> wait();

    // Ends the child's whole tree: its process group and every process that
    // left the group but descends from it or holds one of its pipes.
    void kill_tree();

  private:
    Child() = default;
    void abandon();

    pid_t pid_ = -1;
    bool reaped_ = true;
    UniqueFd in_, out_, err_;
    UniqueFd pidfd_;
    std::vector<ino_t> pipe_inodes_;
    std::string mark_;
};

// Ends what is left of a reaped child's tree: descendants that still carry
// its mark (a daemon it started). Only the mark is used: the child's number
// and pipes may belong to others by now.
void end_leftovers(const Child& child);

// The program ignores SIGPIPE: a write to a pipe whose reader has gone must
// fail with EPIPE instead of ending the program. Children get the default back.
void ignore_sigpipe();

// strerror for an errno value, without the thread-safety problems of strerror.
std::string errno_text(int err);

// Sets O_NONBLOCK on a descriptor; false on failure.
bool set_nonblocking(int fd);

}  // namespace hollin
