#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/journal.h"
#include "run/state.h"

namespace hollin {

// Runs of one task (or of all when `task` is absent), newest first, at most
// `limit` of them, without steps.
std::vector<Run> list_runs(const App& app, const std::optional<std::string>& task,
                           std::uint64_t limit);

// One step of a listing with `n`, its index among all the run's steps. A step
// of kind kSkipKind stands for the `count` steps from n on that are not
// listed; its text says so.
struct ListedStep : Step {
    std::uint64_t n = 0;
    std::uint64_t count = 0;
};

// The steps of a run from index `from` on: the steps held for a run of this
// process, else those recorded in its log. When `newest` is given, only that
// many of them are listed, the newest, after one step for those left out.
// The steps a run no longer holds are one step too (see StepList).
std::vector<ListedStep> run_steps(const App& app, std::uint64_t id, std::uint64_t from,
                                  std::optional<std::uint64_t> newest = std::nullopt);

// The same as the page's JSON text: each step's compact form with "n" added,
// and "count" for a step that stands for others.
std::string run_steps_json(const std::vector<ListedStep>& steps);

// Fills the task id of journal runs that lack one from the task of the same
// name. When an id was filled, the journal is rewritten with only those lines
// changed (every other line, also the ones beyond what was loaded, stays as it
// was), after a backup copy that never replaces a longer earlier backup.
// Nothing is reported.
void repair_runs(const std::filesystem::path& root, std::vector<Run>& runs);

// One journal line: the run's compact form and a line feed.
std::string run_line(const Run& run);
std::string runs_to_jsonl(const std::vector<Run>& runs);

}  // namespace hollin
