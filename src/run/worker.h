#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "run/notifier.h"
#include "run/state.h"
#include "run/task_run.h"

namespace hollin {

// <root>/.vantry/logs/<%Y%m%d-%H%M%S local>-<task id>.jsonl
std::filesystem::path run_log_path(const std::filesystem::path& root, TimePoint start,
                                   const std::string& task_id);

// Told a log's name before its file is made; false refuses it.
using LogNaming = std::function<bool(const std::filesystem::path& log)>;

// The log of a run of the task starting at `start`: run_log_path's name, or
// when that is taken (a run of the same task in the same second, anything
// else there) the first free of "-2", "-3", ... before ".jsonl". Nothing at
// a taken name is touched. The file is created empty and holds the name for
// this run, whose start creates the log afresh in its place. `name_it`, when
// given, is told each name tried before its file is created; absent when it
// refused one, and then no file is made.
std::optional<std::filesystem::path> claim_run_log(const std::filesystem::path& root,
                                                   TimePoint start, const std::string& task_id,
                                                   const LogNaming& name_it = {});

// Has the allocator take large buffers (an agent's long lines) straight from
// the system and hand them back when freed. A setting of the whole process,
// made once where it starts, before any run or discussion.
void map_large_allocations();

// Takes one queued task id, if any, and runs it to its journal line and
// notification. False when the queue was empty.
bool run_next_task(const App& app, Notifier& notifier, const RunOptions& options = {});

// The single consumer of the run queue: runs queued tasks one at a time,
// oldest first, and waits on the queue's wake-up signal when it is empty.
// Runs until `quit` (when given) is set and the signal is raised.
void run_worker(const App& app, Notifier& notifier, const RunOptions& options = {},
                const std::atomic<bool>* quit = nullptr);

}  // namespace hollin
