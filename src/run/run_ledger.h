#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"
#include "run/current_run.h"
#include "run/journal.h"

namespace hollin {

// Owns the journal lines of the task runs of one workspace at a time: the
// line of the run in progress, the lines of finished runs that could not be
// written yet, and the record that keeps both for the next start should the
// program end first (see current_run.h). Every write of those happens here,
// under one lock, so that the worker, the exit and a change of workspace
// never write the same line twice or drop one the other counts on.
//
// Lines reach the journal in the order the runs started: a run's line goes in
// only after every line still waiting before it. A line that cannot be written
// waits in memory and in the record; the record is only removed once every
// run it holds is in the journal.
//
// Takes no other lock while it holds its own: callers may call it under the
// state lock, never the other way round.
class RunLedger {
  public:
    // The workspace's runs still waiting for their lines as a start found
    // them, and the record that keeps them, held.
    explicit RunLedger(std::filesystem::path root, LeftRuns left = {});
    RunLedger(const RunLedger&) = delete;
    RunLedger& operator=(const RunLedger&) = delete;

    // A run begins: the record of it (with the runs waiting) is written, so
    // that a start after the program was killed journals it as interrupted.
    // When no new record can be written, the run's line is added to the one
    // held before, if any (see name).
    void begin(const Run& run);

    // The run in progress has its task's name and its log's name: the record
    // says so before the log is made, so that a kill at any moment leaves no
    // log that no journal line names. False when the exit has taken the run
    // already: its line went without that log, which is then not to be made.
    bool name(const Run& run);

    // The run has ended: the waiting lines, then its own, are written, its
    // end kept at or after its start. Gives the run as it stays: marked as
    // failed, with the reason first in its summary, when its line could not
    // be written and waits. Absent when the exit has already taken the run's
    // line (see interrupt): nothing is written or removed then.
    std::optional<Run> finish(Run run);

    // The program ends under the run: its line, as interrupted and ending
    // now (or at its start, should the clock have been set back since), is
    // written after the waiting ones; what cannot be written stays in the
    // record. False when the run has finished already (its line is
    // the worker's); the worker's later finish of it does nothing.
    bool interrupt(const Run& run);

    // The program is about to end: the lines still waiting are written, or
    // failing that kept in the record for the next start. Gives the lines
    // that could be neither, which are lost with the program.
    std::vector<Run> quit();

    // How many runs would be lost were the program to end now: their lines
    // can be neither written to the journal nor kept in the record (both are
    // tried, so a disk with room again takes them now), counting the run in
    // progress when no record keeps it.
    std::size_t at_risk();

    // The workspace is left for `next`, whose waiting runs and record (what
    // its start found) are taken over. The lines still waiting here are
    // written or kept in the record first; when neither can be done the
    // workspace is not left, and the error says why.
    Status leave(std::filesystem::path next, LeftRuns left);

    // The runs waiting for their lines, oldest first.
    std::vector<Run> waiting() const;

    // Tries the waiting lines again: written to the journal, or failing that
    // kept in the record, as is the run in progress that no record keeps.
    // Touches no disk when no line waits and the run in progress is kept.
    void retry_waiting();

  private:
    // These require mu_.
    // Writes the waiting lines in order, up to the first that fails; says
    // why that one failed (empty when all went in).
    std::string journal_waiting();
    // Writes the waiting lines, or failing that has the record keep them
    // and the run in progress; gives how many runs neither could take.
    std::size_t unkept();
    // Makes the record keep every waiting line; `fresh` are the lines the
    // held record may not have yet. False when no record could keep them.
    bool keep(const std::vector<Run>& fresh);
    // Makes the record keep `run`, the run in progress, as it now stands.
    void record_running(const Run& run);

    mutable std::mutex mu_;
    std::filesystem::path root_;
    // Finished runs whose lines are not in the journal, oldest first.
    std::vector<Run> waiting_;
    // The workspace's record, held while it keeps runs of this program.
    UniqueFd record_;
    // The held record lacks the newest line of a waiting run.
    bool record_behind_ = false;
    // The run in progress whose line is still to be written.
    std::optional<Run> running_;
    // The record holds a line of the run in progress: a kill leaves it to
    // the next start.
    bool running_kept_ = false;
    // The last run the worker finished, and the run the exit took.
    std::optional<std::uint64_t> finished_;
    std::optional<std::uint64_t> interrupted_;
};

}  // namespace hollin
