#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "run/journal.h"
#include "run/state.h"
#include "ws/task.h"

namespace hollin {

// How a task run ended: "ok", "failed", "timeout" or "stopped", and its text.
struct RunOutcome {
    std::string status;
    std::string summary;

    bool operator==(const RunOutcome&) const = default;
};

// Knobs that tests turn; the program runs with the defaults.
struct RunOptions {
    // How long one minute of a time limit lasts.
    std::chrono::milliseconds minute{60'000};
    // This executable, named in the hook command and the Git helper; empty:
    // the running executable.
    std::filesystem::path exe;
    // Longest output line kept whole (longer ones reach the log in pieces).
    std::size_t max_line = 16u << 20;
    // Most output a discussion agent may give before it is ended.
    std::size_t max_discussion_output = 64u << 20;
};

// One run of the agent on a task: prepares the workspace, starts the agent,
// feeds it the prompt, records its output into the log and the live run until
// the output ends, the time limit passes or a stop is requested, ends the
// agent's process tree when needed and decides status and summary. Never
// fails; every problem ends in a status and a summary.
RunOutcome run_task(const App& app, const Task& task, const std::filesystem::path& claude,
                    const std::filesystem::path& root, const std::string& path_env,
                    const std::filesystem::path& log, std::uint64_t run_id,
                    const RunOptions& options = {});

// Marks an outcome whose log or journal line could not be written: never a
// plain success, the note that says so first in its summary.
void mark_write_failure(RunOutcome& outcome, const std::string& note);

// Writes the step as a step line to the log (failures ignored) and adds it to
// the run with that id in the live state (dropped when there is none).
void record_step(const App& app, std::uint64_t run_id, const Step& step, int log_fd);

// Deletes every entry of the scratch folder open as `scratch_dir` (see
// prepare_scratch) that is not a folder itself, and the run folders no run
// holds any more; other folders stay. Errors are ignored.
void empty_scratch(int scratch_dir);

// Removes the run folders of the root's scratch folder that no run holds:
// what a killed program and keeper left behind. Errors are ignored.
void remove_abandoned_run_folders(const std::filesystem::path& root);

}  // namespace hollin
