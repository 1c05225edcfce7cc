#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "run/journal.h"

namespace hollin {

// A wake-up signal with two ways to wake and one way to wait.
//
// notify_one wakes one armed wait; with none armed it keeps one pending
// wake-up (never more) that the next armed wait takes at once.
// notify_waiters wakes every wait armed at that moment and keeps nothing: it
// only advances a generation counter, so a wait armed later does not see it.
class WakeSignal {
  public:
    class Wait;

    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // A wait counts from here, before the caller first blocks on it.
    Wait arm();
    void notify_one();
    void notify_waiters();
    // How many notify_waiters calls happened so far.
    std::uint64_t generation() const;

  private:
    struct Node {
        std::uint64_t generation = 0;
        bool notified = false;  // handed a notify_one wake-up
        bool observed = false;  // the owner saw the wake-up
    };

    bool woken(const Node& node) const { return node.notified || node.generation != generation_; }
    void hand_one();  // requires mu_

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool pending_ = false;
    std::uint64_t generation_ = 0;
    std::list<Node*> waits_;
};

class WakeSignal::Wait {
  public:
    Wait(Wait&& other) noexcept;
    Wait& operator=(Wait&&) = delete;
    Wait(const Wait&) = delete;
    ~Wait();

    // True once the wait has been woken; does not block.
    bool ready();
    // Blocks until woken.
    void wait();
    // Blocks until woken (true) or the deadline passed (false).
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    bool wait_for(std::chrono::steady_clock::duration d) {
        return wait_until(std::chrono::steady_clock::now() + d);
    }

  private:
    friend class WakeSignal;
    Wait(WakeSignal* signal, std::unique_ptr<Node> node)
        : signal_(signal), node_(std::move(node)) {}

    WakeSignal* signal_;
    std::unique_ptr<Node> node_;
};

// The shared mutable state of the window application.
struct AppState {
    std::optional<std::uint64_t> current;  // id of the task run in progress
    std::filesystem::path root;            // the workspace folder
    std::deque<std::string> queue;         // task ids waiting, oldest first
    std::vector<Run> runs;                 // oldest first; the current run among them
    std::string path_env;                  // PATH as read at start
    std::optional<std::filesystem::path> claude;
    std::optional<std::uint32_t> child_pid;
    // What ending the current run's agent must reach (set with child_pid).
    std::optional<AgentTree> child_tree;
    // The current run's journal line is written or being written: by the
    // worker when the run ends, or by the exit handler when the run cannot
    // end in time. Never both.
    bool current_recorded = false;
    bool paused = false;
    // Passes the scheduler has ended, paused or not: what it left undone
    // shows only after one.
    std::uint64_t scheduler_passes = 0;
    // The workspace's lock while this program uses the workspace. With
    // `unheld` set, another program does or no lock could be had: nothing is
    // scheduled or run here, nothing written on the program's own account,
    // and `unheld` says why.
    UniqueFd workspace_lock;
    std::string unheld;
    // The settings file could be neither read nor moved aside: it is never
    // written over.
    bool keep_settings_file = false;
    // Messages of this program for the page, shown once each, in order.
    std::vector<std::string> notices;
    // Finished runs of this workspace whose journal line could not be
    // written yet, oldest first; their lines go in before the next run's.
    // The record that keeps them for the next start is held here while they
    // wait, and from its start on the record of the run in progress.
    std::vector<Run> unjournaled;
    UniqueFd run_record;
};

class StateCell;

// Holds the state lock; the state is reached through it. An exception that
// unwinds through a holder marks the lock broken: the state is never trusted
// again and every later attempt to lock ends the process.
class LockedState {
  public:
    explicit LockedState(StateCell& cell);
    LockedState(const LockedState&) = delete;
    LockedState& operator=(const LockedState&) = delete;
    ~LockedState();

    AppState* operator->() const { return state_; }
    AppState& operator*() const { return *state_; }

  private:
    StateCell& cell_;
    std::unique_lock<std::mutex> lock_;
    AppState* state_;
    int exceptions_;
};

class StateCell {
  public:
    explicit StateCell(AppState state) : state_(std::move(state)) {}

  private:
    friend class LockedState;
    std::mutex mu_;
    AppState state_;
    bool broken_ = false;
};

// Copies share the three objects.
struct App {
    std::shared_ptr<StateCell> state;
    std::shared_ptr<WakeSignal> queue_signal;
    std::shared_ptr<WakeSignal> stop_signal;

    static App create(AppState initial);
    LockedState lock() const { return LockedState(*state); }
};

// The acceptance switch and the exit flag, one of each per process.
extern std::atomic<bool> ACCEPT_ON;
extern std::atomic<bool> EXITING;

// Queues a task for the run worker; false when it already runs or waits.
bool enqueue_task(const App& app, std::string_view task_id);

// The start of the newest run of the task, if it can be read.
std::optional<TimePoint> last_run_start(const App& app, std::string_view task_id);

// Id of a run starting at start_ms (Unix milliseconds) after `runs`: the
// larger of start_ms and the newest id plus one, never wrapping past the top.
std::uint64_t next_run_id(std::uint64_t start_ms, const std::vector<Run>& runs);

// PATH as the process got it; empty when missing or not valid UTF-8.
std::string path_env_from_environment();

// The user's home folder ($HOME when absolute, else the password database);
// empty when neither gives one.
std::filesystem::path home_folder();

// Looks for the executable `claude` in the folders of the PATH text, then in
// ~/.local/bin and ~/.claude/local; the path found is made absolute.
std::optional<std::filesystem::path> find_claude(std::string_view path_text);

}  // namespace hollin
