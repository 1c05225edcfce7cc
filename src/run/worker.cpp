#include "run/worker.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>

#include <exception>
#include <mutex>
#include <optional>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "ws/doc.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

// Allocations from this size on are mapped from the system one by one.
constexpr int kDirectAllocation = 4 << 20;

// Names tried for the logs of one task's runs started within one second;
// far more than runs that can start in a second, so never all taken.
constexpr unsigned kLogNameTries = 10000;

std::uint64_t unix_ms(TimePoint t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct Copied {
    fs::path root;
    std::optional<fs::path> claude;
    std::string path_env;
};

// A queued id taken for a run, with what the run works with.
struct Taken {
    Run run;
    TimePoint start;
    Copied in;
};

// Taking an id makes its run current in the same step, under the lock a
// change of workspace takes: from then on the workspace cannot change under
// the run, so its log, record and journal line all go to the one it runs in.
// Once the program is exiting no queued task starts: its agent would run on
// after the window has gone.
std::optional<Taken> take_queued(const App& app) {
    auto state = app.lock();
    if (EXITING.load() || state->queue.empty()) return std::nullopt;
    std::string id = std::move(state->queue.front());
    state->queue.pop_front();
    const TimePoint start = std::chrono::system_clock::now();
    Run run;
    run.id = next_run_id(unix_ms(start), state->runs);
    run.task_id = id;
    run.task = std::move(id);
    run.start = format_rfc3339(start);
    run.status = "running";
    // On disk before the page can show it: the program killed from here on
    // leaves the run for the next start to journal as interrupted.
    app.ledger->begin(run);
    // The list holds what a fresh start would load, plus this run.
    trim_runs(state->runs, std::nullopt);
    state->runs.push_back(run);
    state->current = run.id;
    return Taken{std::move(run), start, Copied{state->root, state->claude, state->path_env}};
}

// The task's name and the run's log, known once the task is loaded and the
// log's name claimed, go with the run as shown.
void name_run(const App& app, Run& run, const std::string& name, const fs::path& log) {
    run.task = name;
    run.log = log.string();
    auto state = app.lock();
    if (Run* shown = find_run(state->runs, run.id)) {
        shown->task = run.task;
        shown->log = run.log;
    }
}

std::optional<Task> find_task(const fs::path& root, const std::string& id) {
    for (Task& t : load_tasks(root)) {
        if (t.id == id) return std::move(t);
    }
    return std::nullopt;
}

// The run as it ended, without its steps, which the journal line and the
// notice need none of and which may be many.
Run ended_run(const App& app, std::uint64_t run_id, const RunOutcome& outcome) {
    Run run;
    {
        auto state = app.lock();
        // Only a change of workspace replaces the list, and it is refused
        // while a run is current; should the run be gone anyway, its line is
        // still kept.
        if (const Run* current = find_run(state->runs, run_id))
            run = without_steps(*current);
        else
            run.id = run_id;
    }
    run.status = outcome.status;
    run.summary = outcome.summary;
    bound_text(run.summary);
    run.end = format_rfc3339(std::chrono::system_clock::now());
    return run;
}

// Shows the run as journaled: it may say that its line could not be written.
void show_finished(const App& app, const Run& finished) {
    auto state = app.lock();
    // The run is the newest but for runs added since.
    if (Run* run = find_run(state->runs, finished.id)) {
        run->status = finished.status;
        run->summary = finished.summary;
        run->end = finished.end;
    }
    trim_runs(state->runs, state->current);
}

// Why the run cannot start its agent at all, if it cannot.
std::optional<RunOutcome> refusal(const std::optional<Task>& task, const Copied& in) {
    if (!task) return RunOutcome{"failed", tr("任务文件不见了")};
    if (task->too_large)
        return RunOutcome{"failed", tr_args("任务文件超过 {s}，不能运行；请在文件夹里把它改小",
                                            {{"s", mib_text(kMaxReadSize)}})};
    if (!in.claude)
        return RunOutcome{"failed", tr("没找到 Claude Code（claude 命令），请在设置里检查")};
    return std::nullopt;
}

RunOutcome outcome_for(const App& app, const Task& task, const Copied& in, const fs::path& log,
                       std::uint64_t run_id, const RunOptions& options) {
    try {
        return run_task(app, task, *in.claude, in.root, in.path_env, log, run_id, options);
    } catch (const std::exception& e) {
        // The worker must survive whatever one run throws, and the run must
        // still be finished and journaled.
        return {"failed", e.what()};
    }
}

// How the run ends: refused, run, or taken by the exit before its log was
// named (no log then), in which case the exit has journaled it already.
RunOutcome outcome_of(const App& app, const std::optional<Task>& task, const Copied& in,
                      const std::optional<fs::path>& log, std::uint64_t run_id,
                      const RunOptions& options) {
    if (!log) return {"stopped", tr("Hollin 退出时中断了这次运行，下次定时会重新处理")};
    if (std::optional<RunOutcome> refused = refusal(task, in)) return *refused;
    return outcome_for(app, *task, in, *log, run_id, options);
}

void notify_outcome(Notifier& notifier, const Run& run) {
    if (run.status == "ok" || run.status == "stopped") return;
    std::string word = run.status == "timeout" ? tr("超时") : tr("失败");
    try {
        notifier.notify(run.task + " " + word, clip_text(run.summary, 60));
    } catch (...) {
        // A notification that cannot be shown is not worth a lost run.
    }
}

}  // namespace

void map_large_allocations() {
    // An agent's line may be megabytes long, and every stage of its output
    // holds it for a moment. Such buffers come straight from the system and
    // go back to it when freed; left to itself the allocator raises this
    // bound past the first one freed and keeps the later ones in its arenas
    // (60 MiB after three 15 MiB results).
    ::mallopt(M_MMAP_THRESHOLD, kDirectAllocation);
}

fs::path run_log_path(const fs::path& root, TimePoint start, const std::string& task_id) {
    std::time_t t = std::chrono::system_clock::to_time_t(start);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return root / ".vantry/logs" / (std::string(stamp) + "-" + task_id + ".jsonl");
}

std::optional<fs::path> claim_run_log(const fs::path& root, TimePoint start,
                                      const std::string& task_id, const LogNaming& name_it) {
    const fs::path first = run_log_path(root, start, task_id);
    auto named = [&](const fs::path& log) { return !name_it || name_it(log); };
    auto logs = open_app_folder(root, kLogsDir, false);
    // The run reports a folder it cannot write to when it creates the log.
    if (!logs) return named(first) ? std::optional(first) : std::nullopt;
    const std::string stem = first.stem().native();
    for (unsigned n = 1; n <= kLogNameTries; ++n) {
        const std::string name =
            n == 1 ? first.filename().native() : stem + "-" + std::to_string(n) + ".jsonl";
        // Anything at the name (another run's log, whatever was planted
        // there) keeps it.
        struct stat st {};
        if (::fstatat(logs->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        const fs::path log = first.parent_path() / name;
        if (!named(log)) return std::nullopt;
        UniqueFd fd(::openat(logs->get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // A name taken meanwhile is passed over too; one that could not be
        // claimed for another reason fails again, and is reported, when the
        // run creates it.
        if (fd.valid() || errno != EEXIST) return log;
    }
    return named(first) ? std::optional(first) : std::nullopt;
}

bool run_next_task(const App& app, Notifier& notifier, const RunOptions& options) {
    std::optional<Taken> taken = take_queued(app);
    if (!taken) return false;
    const Copied& in = taken->in;
    const std::string task_id = taken->run.task_id;
    const std::optional<Task> task = find_task(in.root, task_id);
    const std::string name = task ? task->name : task_id;
    // Every run has a log of its own, a refused one too (empty then), so that
    // its line never names another run's. The record names the log before
    // it is made: a kill at any moment leaves no log that no line names.
    const std::optional<fs::path> log =
        claim_run_log(in.root, taken->start, task_id, [&](const fs::path& named) {
            name_run(app, taken->run, name, named);
            return app.ledger->name(taken->run);
        });
    const std::uint64_t run_id = taken->run.id;

    RunOutcome outcome = outcome_of(app, task, in, log, run_id, options);
    // Absent when the exit has journaled the run already.
    std::optional<Run> finished = app.ledger->finish(ended_run(app, run_id, outcome));
    if (finished) show_finished(app, *finished);
    // The run stops being current only once it is in the journal: the exit
    // handler waits for exactly that before the process ends.
    {
        auto state = app.lock();
        state->current.reset();
        state->child_pid.reset();
        state->child_tree.reset();
    }
    if (finished) notify_outcome(notifier, *finished);
    // A long run passes millions of steps and buffers through the allocator,
    // on several threads, and holds at most the few it keeps: the pages freed
    // meanwhile are handed back now, or they would stay with the process.
    ::malloc_trim(0);
    return true;
}

void run_worker(const App& app, Notifier& notifier, const RunOptions& options,
                const std::atomic<bool>* quit) {
    for (;;) {
        if (quit && quit->load()) return;
        if (EXITING.load()) return;
        if (run_next_task(app, notifier, options)) continue;
        // An id queued after the look above leaves a pending wake-up, so the
        // wait below returns at once and the id is not missed.
        auto wait = app.queue_signal->arm();
        wait.wait();
    }
}

}  // namespace hollin
