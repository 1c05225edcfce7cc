#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/unique_fd.h"
#include "run/journal.h"

namespace hollin {

// A task run is journaled when it ends, by the worker or, at exit, by the
// exit handler. A program that is killed or crashes does neither, so each run
// leaves a record of itself in the workspace while it goes on: the journal
// line it gets when the program ends under it. The next start journals a
// record it finds left over.

// The run as journaled when the program ended under it: "stopped", with the
// text saying so, its end left for the caller to set.
Run interrupted_run(const Run& run);

// Writes the run's interrupted form (without an end) as the workspace's
// record of the run in progress, replacing any record there as a whole.
// Returns the record held locked: as long as the descriptor stays open, no
// other start of the program takes the record for a left-over one. Failures
// are silent (an invalid descriptor); the run goes on without a record.
UniqueFd record_current_run(const std::filesystem::path& root, const Run& run);

// Removes the record once the run's own line is in the journal; a record of
// another run is left as it is.
void forget_current_run(const std::filesystem::path& root, std::uint64_t run_id);

// At a start (or a change of workspace): a record nobody holds is a run the
// program never finished. Unless `runs` (the journal as loaded) holds its id,
// its line is appended to the journal and the run to `runs`. The record is
// then removed, as is one that cannot be read. A record held by a program
// running on the same workspace is left alone.
void journal_left_run(const std::filesystem::path& root, std::vector<Run>& runs);

}  // namespace hollin
