#include "run/worker.h"

#include <malloc.h>
#include <time.h>

#include <exception>
#include <mutex>
#include <optional>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "ws/doc.h"
#include "ws/tasks.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

// Allocations from this size on are mapped from the system one by one.
constexpr int kDirectAllocation = 4 << 20;

std::uint64_t unix_ms(TimePoint t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Once the program is exiting no queued task starts: its agent would run on
// after the window has gone. Checked under the lock the exit handler takes.
std::optional<std::string> take_queued(const App& app) {
    auto state = app.lock();
    if (EXITING.load() || state->queue.empty()) return std::nullopt;
    std::string id = std::move(state->queue.front());
    state->queue.pop_front();
    return id;
}

struct Copied {
    fs::path root;
    std::optional<fs::path> claude;
    std::string path_env;
};

Copied copy_run_inputs(const App& app) {
    auto state = app.lock();
    return Copied{state->root, state->claude, state->path_env};
}

Run begin_run(const App& app, const std::string& task_id, const std::string& name, TimePoint start,
              const fs::path& log) {
    auto state = app.lock();
    Run run;
    run.id = next_run_id(unix_ms(start), state->runs);
    run.task_id = task_id;
    run.task = name;
    run.start = format_rfc3339(start);
    run.status = "running";
    run.log = log.string();
    // The list holds what a fresh start would load, plus this run.
    trim_runs(state->runs, std::nullopt);
    state->runs.push_back(run);
    state->current = run.id;
    return run;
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

RunOutcome outcome_for(const App& app, const std::optional<Task>& task, const Copied& in,
                       const fs::path& log, std::uint64_t run_id, const RunOptions& options) {
    if (!task) return {"failed", tr("任务文件不见了")};
    if (task->too_large)
        return {"failed", tr_args("任务文件超过 {s}，不能运行；请在文件夹里把它改小",
                                  {{"s", mib_text(kMaxReadSize)}})};
    if (!in.claude) return {"failed", tr("没找到 Claude Code（claude 命令），请在设置里检查")};
    try {
        return run_task(app, *task, *in.claude, in.root, in.path_env, log, run_id, options);
    } catch (const std::exception& e) {
        // The worker must survive whatever one run throws, and the run must
        // still be finished and journaled.
        return {"failed", e.what()};
    }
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

bool run_next_task(const App& app, Notifier& notifier, const RunOptions& options) {
    std::optional<std::string> task_id = take_queued(app);
    if (!task_id) return false;
    Copied in = copy_run_inputs(app);
    std::optional<Task> task;
    for (Task& t : load_tasks(in.root)) {
        if (t.id == *task_id) {
            task = std::move(t);
            break;
        }
    }
    const std::string name = task ? task->name : *task_id;
    const TimePoint start = std::chrono::system_clock::now();
    const fs::path log = run_log_path(in.root, start, *task_id);
    const Run begun = begin_run(app, *task_id, name, start, log);
    const std::uint64_t run_id = begun.id;
    // Should the program be killed before the run ends, the next start finds
    // the run in the workspace's record and journals it as interrupted.
    app.ledger->begin(begun);

    RunOutcome outcome = outcome_for(app, task, in, log, run_id, options);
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
