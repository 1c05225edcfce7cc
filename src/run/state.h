#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "run/journal.h"
#include "run/run_ledger.h"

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
    // Why no lock could be had when that is why `unheld` is set (empty when
    // another program holds the workspace): then no window runs its tasks.
    std::string lock_failure;
    // The settings file could be neither read nor moved aside: it is never
    // written over.
    bool keep_settings_file = false;
    // Per task, a newest start found later than the clock, which was set
    // back since, with the moment it was first found so: that moment stands
    // for the start until the task starts again.
    std::map<std::string, std::pair<TimePoint, TimePoint>, std::less<>> starts_ahead;
    // Messages of this program for the page, shown once each, in order.
    std::vector<std::string> notices;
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

// Copies share the four objects.
struct App {
    std::shared_ptr<StateCell> state;
    std::shared_ptr<WakeSignal> queue_signal;
    std::shared_ptr<WakeSignal> stop_signal;
    // The journal lines of the task runs of the workspace in `root`.
    std::shared_ptr<RunLedger> ledger;

    // `left`: what the start found of the workspace's runs still waiting for
    // their journal lines.
    static App create(AppState initial, LeftRuns left = {});
    LockedState lock() const { return LockedState(*state); }
};

// The acceptance switch and the exit flag, one of each per process.
extern std::atomic<bool> ACCEPT_ON;
extern std::atomic<bool> EXITING;

// Queues a task for the run worker, into the workspace `root` it was found
// in: true when queued, false when it already runs or waits. Refused with the
// reason when this window does not run that workspace's tasks, or when `root`
// is no longer the workspace in effect: an id read in one workspace names
// nothing, or another task, in the next.
Result<bool> enqueue_task(const App& app, const std::filesystem::path& root,
                          std::string_view task_id);

// Queues a task into the workspace in effect, for an id read from none;
// false when it already runs or waits, or is refused.
bool enqueue_task(const App& app, std::string_view task_id);

// The start of the newest run of the task, if it can be read. A start later
// than `now` counts as the moment it was first found later.
std::optional<TimePoint> last_run_start(const App& app, std::string_view task_id, TimePoint now);

// `start`, the newest start of the task, as the schedule counts it at `now`
// (see last_run_start). The caller holds the state lock.
std::optional<TimePoint> start_as_of(AppState& st, std::string_view task_id,
                                     std::optional<TimePoint> start, TimePoint now);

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
