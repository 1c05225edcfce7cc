#include "run/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include <utf8cpp/utf8.h>

#include "i18n/messages.h"
#include "platform/known_folders.h"

namespace hollin {

namespace fs = std::filesystem;

std::atomic<bool> ACCEPT_ON{false};
std::atomic<bool> EXITING{false};

// ---- wake-up signal ----

WakeSignal::Wait WakeSignal::arm() {
    auto node = std::make_unique<Node>();
    std::lock_guard lock(mu_);
    node->generation = generation_;
    if (pending_) {
        pending_ = false;
        node->notified = true;
    }
    waits_.push_back(node.get());
    return Wait(this, std::move(node));
}

void WakeSignal::hand_one() {
    for (Node* node : waits_) {
        // A wait already woken by either kind needs no second wake-up.
        if (!woken(*node)) {
            node->notified = true;
            cv_.notify_all();
            return;
        }
    }
    pending_ = true;
}

void WakeSignal::notify_one() {
    std::lock_guard lock(mu_);
    hand_one();
}

void WakeSignal::notify_waiters() {
    std::lock_guard lock(mu_);
    ++generation_;
    cv_.notify_all();
}

std::uint64_t WakeSignal::generation() const {
    std::lock_guard lock(mu_);
    return generation_;
}

WakeSignal::Wait::Wait(Wait&& other) noexcept
    : signal_(other.signal_), node_(std::move(other.node_)) {}

WakeSignal::Wait::~Wait() {
    if (!node_) return;
    std::lock_guard lock(signal_->mu_);
    signal_->waits_.remove(node_.get());
    // A notify_one wake-up that its wait never saw is passed on, so that
    // dropping a wait (a timeout racing the notification) loses nothing.
    if (node_->notified && !node_->observed) signal_->hand_one();
}

bool WakeSignal::Wait::ready() {
    std::lock_guard lock(signal_->mu_);
    if (!signal_->woken(*node_)) return false;
    node_->observed = true;
    return true;
}

void WakeSignal::Wait::wait() {
    std::unique_lock lock(signal_->mu_);
    signal_->cv_.wait(lock, [&] { return signal_->woken(*node_); });
    node_->observed = true;
}

bool WakeSignal::Wait::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(signal_->mu_);
    if (!signal_->cv_.wait_until(lock, deadline, [&] { return signal_->woken(*node_); })) {
        return false;
    }
    node_->observed = true;
    return true;
}

// ---- state lock ----

namespace {

[[noreturn]] void fatal(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

LockedState::LockedState(StateCell& cell)
    : cell_(cell), lock_(cell.mu_), state_(&cell.state_), exceptions_(std::uncaught_exceptions()) {
    if (cell_.broken_) fatal("application state lock is broken");
}

LockedState::~LockedState() {
    if (std::uncaught_exceptions() > exceptions_) cell_.broken_ = true;
}

App App::create(AppState initial, LeftRuns left) {
    auto ledger = std::make_shared<RunLedger>(initial.root, std::move(left));
    return App{std::make_shared<StateCell>(std::move(initial)), std::make_shared<WakeSignal>(),
               std::make_shared<WakeSignal>(), std::move(ledger)};
}

// ---- queue and runs ----

namespace {

// Queues the id into the workspace in effect; the caller holds the state lock.
Result<bool> queue_locked(AppState& st, std::string_view task_id) {
    // Another program schedules and runs the tasks of this workspace.
    if (!st.unheld.empty()) return fail(st.unheld);
    if (st.current) {
        const Run* current = find_run(st.runs, *st.current);
        if (current && current->task_id == task_id) return false;
    }
    if (std::find(st.queue.begin(), st.queue.end(), task_id) != st.queue.end()) return false;
    st.queue.emplace_back(task_id);
    return true;
}

Result<bool> woken_after(const App& app, Result<bool> queued) {
    // Notified after the lock is released, so the woken worker never blocks on it.
    if (queued && *queued) app.queue_signal->notify_one();
    return queued;
}

}  // namespace

Result<bool> enqueue_task(const App& app, const fs::path& root, std::string_view task_id) {
    Result<bool> queued = false;
    {
        auto st = app.lock();
        // A switch to the same folder under another spelling keeps the one
        // in effect, so another text is another folder. Compared as text,
        // nothing on disk is asked while every other caller waits.
        if (root != st->root) return fail(tr("工作区在这期间换了，这次运行没有排队"));
        queued = queue_locked(*st, task_id);
    }
    return woken_after(app, std::move(queued));
}

bool enqueue_task(const App& app, std::string_view task_id) {
    Result<bool> queued = false;
    {
        auto st = app.lock();
        queued = queue_locked(*st, task_id);
    }
    queued = woken_after(app, std::move(queued));
    return queued && *queued;
}

std::optional<TimePoint> start_as_of(AppState& st, std::string_view task_id,
                                     std::optional<TimePoint> start, TimePoint now) {
    auto seen = st.starts_ahead.find(task_id);
    if (!start || *start <= now) {
        if (seen != st.starts_ahead.end()) st.starts_ahead.erase(seen);
        return start;
    }
    // Counted as the moment it was first found ahead, not as every later
    // `now`: an interval then runs from there instead of never elapsing.
    if (seen != st.starts_ahead.end() && seen->second.first == *start) {
        TimePoint& since = seen->second.second;
        since = std::min(since, now);
        return since;
    }
    st.starts_ahead.insert_or_assign(std::string(task_id), std::pair(*start, now));
    return now;
}

std::optional<TimePoint> last_run_start(const App& app, std::string_view task_id, TimePoint now) {
    auto st = app.lock();
    for (auto it = st->runs.rbegin(); it != st->runs.rend(); ++it) {
        if (it->task_id == task_id) return start_as_of(*st, task_id, parse_rfc3339(it->start), now);
    }
    return std::nullopt;
}

std::uint64_t next_run_id(std::uint64_t start_ms, const std::vector<Run>& runs) {
    if (runs.empty()) return start_ms;
    std::uint64_t last = runs.back().id;
    std::uint64_t after = last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
    return std::max(start_ms, after);
}

// ---- environment and the agent's executable ----

std::string path_env_from_environment() {
    const char* value = std::getenv("PATH");
    if (!value) return {};
    std::string_view text(value);
    if (!utf8::is_valid(text.begin(), text.end())) return {};
    return std::string(text);
}

fs::path home_folder() {
    return home_dir();
}

namespace {

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

std::optional<fs::path> find_claude(std::string_view path_text) {
    std::vector<fs::path> folders;
    // Every piece counts; an empty piece is the current folder, and an empty
    // text is one empty piece.
    while (true) {
        auto colon = path_text.find(':');
        folders.emplace_back(path_text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        path_text.remove_prefix(colon + 1);
    }
    fs::path home = home_folder();
    folders.push_back(home / ".local/bin");
    folders.push_back(home / ".claude/local");
    for (const fs::path& folder : folders) {
        fs::path candidate = folder / "claude";
        if (!is_executable_file(candidate)) continue;
        std::error_code ec;
        fs::path absolute = fs::absolute(candidate, ec);
        return ec ? candidate : absolute;
    }
    return std::nullopt;
}

}  // namespace hollin
