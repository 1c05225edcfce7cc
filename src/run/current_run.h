#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"
#include "run/journal.h"

namespace hollin {

// A task run is journaled when it ends, or when the program ends under it
// (see run_ledger.h). A program that is killed or crashes does neither, so
// each run leaves a record of itself in the workspace while it goes on: the
// journal line it gets when the program ends under it. The next start
// journals a record it finds left over.

// The record holds one line per run whose journal line is not written yet:
// finished runs waiting for theirs (their end set), then the run in progress
// in its interrupted form (no end). A later line of a run replaces an earlier
// one.

// The run as journaled when the program ended under it: "stopped", with the
// text saying so, its end left for the caller to set.
Run interrupted_run(const Run& run);

// Keeps the run's end at or after its start: an end before it (the wall clock
// set back while the run went on, a file time from the kernel's coarser clock)
// becomes the start. Times that cannot be read are left as they are.
void end_no_earlier_than_start(Run& run);

// Writes the runs of `waiting`, then the run's interrupted form (without an
// end) as the workspace's record of the run in progress, replacing any
// record there as a whole. Room for the lines of finished runs is set aside
// in the file, so that they fit in it when the disk has filled meanwhile.
// Returns the record held locked: as long as the descriptor stays open, no
// other start of the program takes the record for a left-over one. Failures
// are silent (an invalid descriptor); the run goes on without a record.
UniqueFd record_current_run(const std::filesystem::path& root, const Run& run,
                            const std::vector<Run>& waiting = {});

// The same record for the waiting runs alone, when no run is in progress.
UniqueFd record_waiting_runs(const std::filesystem::path& root, const std::vector<Run>& waiting);

// Adds the line of a finished run whose journal line could not be written to
// the record held as `record`, which must still be the workspace's record.
// A line that cannot be written whole is taken back out.
Status add_to_record(const std::filesystem::path& root, int record, const Run& finished);

// Removes the record once the run's own line is in the journal; a record of
// another run, or one that holds other runs too, is left as it is.
void forget_current_run(const std::filesystem::path& root, std::uint64_t run_id);
// The same once the lines of all `journaled` are in the journal.
void forget_recorded_runs(const std::filesystem::path& root,
                          const std::vector<std::uint64_t>& journaled);

// How far a catch-up of the journal got: the first `written` runs have their
// lines in it; `error` says why the next one has not (empty when all have).
struct CaughtUp {
    std::size_t written = 0;
    std::string error;
};

// Appends the lines of `runs` (runs that waited for theirs) to the journal in
// order, stopping at the first that cannot be written: the ones after it
// wait too, so the journal stays in order. Once all are in, the record that
// kept them is forgotten (see forget_recorded_runs); otherwise it stays and
// keeps them for the next start.
CaughtUp journal_waiting_runs(const std::filesystem::path& root, const std::vector<Run>& runs);

// What a start leaves for the worker: the runs of the record whose journal
// line could not be written, and the record that keeps them, held.
struct LeftRuns {
    std::vector<Run> waiting;
    UniqueFd record;
};

// At a start (or a change of workspace): a record nobody holds holds runs the
// program never finished journaling. Each run whose id `runs` (the journal as
// loaded) does not hold has its line appended to the journal and is added to
// `runs`. The record is then removed, as is one that cannot be read; when a
// line could not be written, the record stays and those runs are returned.
// A record held by a program running on the same workspace is left alone.
LeftRuns journal_left_run(const std::filesystem::path& root, std::vector<Run>& runs);

}  // namespace hollin
