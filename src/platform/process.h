#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A run's key folder, removed by the keeper when the tree has ended: its
// name, a descriptor of it (locked, see RunFolder) the keeper holds until
// then, and a descriptor of the folder it is in.
struct KeyFolder {
    std::string name;
    int fd = -1;
    int parent_fd = -1;
};

// How a reaped child ended. A child ended by a signal has no exit code.
struct ExitStatus {
    std::optional<int> code;
    int signal = 0;
};

using Clock = std::chrono::steady_clock;

// How long a keeper has to report its start, and to end its tree once asked
// (or once its program has exited), before the program ends the tree itself.
// Three seconds; tests set their own.
std::chrono::milliseconds keeper_grace();
void set_keeper_grace(std::chrono::milliseconds grace);

// Child::start's error when the keeper did not report the program's start
// within keeper_grace(): its tree was ended from here.
inline constexpr const char* kKeeperDidNotReport = "the keeper did not report the start";

// Ends one agent's tree from any thread, also after its Child is gone. The
// keeper is asked first; one that does not answer (stopped by the agent, say)
// has its whole tree ended from here. Nothing is signalled once the keeper
// has ended.
class AgentTree {
  public:
    // Asks the keeper to end the tree, and wakes it should it be stopped.
    // Asking a keeper that has already ended does nothing.
    void end() const;
    // True once the keeper has ended (reaped or not), or when there is none.
    bool ended() const;
    // Ends the tree without the keeper's help: the keeper and everything
    // below it are frozen, those below killed, then the keeper. The keeper is
    // left to be reaped by its Child.
    void force_end() const;
    bool operator==(const AgentTree& other) const { return link_ == other.link_; }

  private:
    friend class Child;
    struct Link {
        UniqueFd control;  // the write end of the keeper's control pipe
        UniqueFd pidfd;    // the keeper's
        pid_t keeper = -1;
    };
    std::shared_ptr<const Link> link_;
};

// Trees being ended, each asked at once and given keeper_grace() from then
// before it is ended from here: asking them all first lets their keepers
// work at the same time, so ending many takes no longer than ending one.
class TreeEnding {
  public:
    // Asks the tree to end; a tree already asked is not asked again.
    void ask(const AgentTree& tree);
    // Ends from here each tree asked whose keeper has not ended it within
    // its grace.
    void force_overdue();
    // Waits until every tree asked has ended, ending from here those whose
    // grace runs out first.
    void finish();

  private:
    struct Asked {
        AgentTree tree;
        Clock::time_point at;
        bool forced = false;
    };
    std::vector<Asked> asked_;
};

// Asks every tree to end, waits up to keeper_grace() for their keepers and
// ends the trees of those that have not ended by then.
void end_trees(const std::vector<AgentTree>& trees);

// The executable started as the keeper of every child; by default this
// process's own. Set once, before any child starts (tests name the built
// executable).
void set_keeper_program(std::string path);

// True when the process `pid` runs the executable keepers are started from
// (the same file, whatever name either was started by).
bool runs_keeper_program(pid_t pid);

// A started child process: the program runs under a keeper of its own (see
// platform/keeper.h) in a session of its own, with its three standard streams
// piped to us. Everything the child starts stays under the keeper, and ending
// the child's tree, its exit included, ends all of it. A Child destroyed
// before it was reaped ends the tree and reaps the keeper, so an abandoned
// run never leaves an agent behind. The keeper, and with it the tree, ends
// when the thread that started it ends (the whole process included, killed
// or crashed).
class Child {
  public:
    // Starts the child; the error is the operating system's text, or
    // kKeeperDidNotReport. The key folder, when given, goes with the tree.
    static Result<Child> start(const SpawnSpec& spec, const KeyFolder& keys = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // The program's own process.
    pid_t pid() const { return pid_; }
    pid_t keeper_pid() const { return keeper_; }
    // True once the keeper has been reaped: the program and everything it
    // started are gone.
    bool reaped() const { return reaped_; }

    // The parent's ends of the pipes. Taking one moves its ownership out.
    UniqueFd take_stdin() { return std::move(in_); }
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }

    // Ends the tree from elsewhere (another thread, later).
    AgentTree tree() const;

    // Reaps the keeper if it has ended; absent while it still runs. The
    // status is the program's.
    std::optional<ExitStatus> try_wait();

    // Waits for the keeper to end until the deadline passes or `interrupt`
    // (a descriptor, -1 for none) becomes readable. Absent when the wait was
    // cut short; an error when waiting itself failed.
    Result<std::optional<ExitStatus>> wait_until(Clock::time_point deadline, int interrupt = -1);

    // Waits for the keeper of a child whose tree is being ended or whose
    // program has exited: the keeper then ends by itself. Should it not have
    // ended within keeper_grace(), the tree is ended from here (see
    // AgentTree::force_end) and the keeper reaped.
    Result<ExitStatus> wait();

    // Asks the keeper to end the whole tree: it freezes every process under
    // it, kills and reaps them. wait() then reaps the keeper.
    void kill_tree();

  private:
    Child() = default;
    void abandon();
    Result<ExitStatus> end_unanswered();
    ExitStatus status_after(int keeper_status);

    pid_t pid_ = -1;
    pid_t keeper_ = -1;
    bool reaped_ = true;
    UniqueFd in_, out_, err_;
    UniqueFd report_;
    std::shared_ptr<const AgentTree::Link> link_;
};

// The program ignores SIGPIPE: a write to a pipe whose reader has gone must
// fail with EPIPE instead of ending the program. Children get the default back.
void ignore_sigpipe();

// strerror for an errno value, without the thread-safety problems of strerror.
std::string errno_text(int err);

// Sets O_NONBLOCK on a descriptor; false on failure.
bool set_nonblocking(int fd);

}  // namespace hollin
