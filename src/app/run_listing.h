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

// The steps of a run from index `from` on: the live steps of a run that has
// any, else those recorded in its log.
std::vector<Step> run_steps(const App& app, std::uint64_t id, std::uint64_t from);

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
