#include "run/run_ledger.h"

#include <chrono>

#include "i18n/messages.h"
#include "run/task_run.h"

namespace hollin {

namespace fs = std::filesystem;

RunLedger::RunLedger(fs::path root, LeftRuns left)
    : root_(std::move(root)), waiting_(std::move(left.waiting)), record_(std::move(left.record)) {}

void RunLedger::begin(const Run& run) {
    std::lock_guard lock(mu_);
    // The exit took the run before it began: its line is written or kept.
    if (interrupted_ == run.id) return;
    running_kept_ = false;
    record_running(run);
}

bool RunLedger::name(const Run& run) {
    std::lock_guard lock(mu_);
    if (interrupted_ == run.id) return false;
    record_running(run);
    return true;
}

std::optional<Run> RunLedger::finish(Run run) {
    std::lock_guard lock(mu_);
    if (interrupted_ == run.id) return std::nullopt;
    // The worker's clock may have been set back while the run went on.
    end_no_earlier_than_start(run);
    finished_ = run.id;
    running_.reset();
    waiting_.push_back(run);
    const std::string error = journal_waiting();
    if (error.empty()) return run;
    // The run's line is the last one, so it is among those still waiting.
    RunOutcome marked{run.status, run.summary};
    mark_write_failure(marked, tr_args("写运行记录失败：{e}", {{"e", error}}));
    run.status = marked.status;
    run.summary = marked.summary;
    waiting_.back() = run;
    (void)keep({run});
    return run;
}

bool RunLedger::interrupt(const Run& run) {
    std::lock_guard lock(mu_);
    if (interrupted_ == run.id) return true;
    if (finished_ == run.id) return false;
    interrupted_ = run.id;
    // The run as last named here: the worker names its log here before it
    // makes it, and the copy handed in may have been taken just before.
    Run line = interrupted_run(running_ && running_->id == run.id ? *running_ : run);
    running_.reset();
    line.end = format_rfc3339(std::chrono::system_clock::now());
    end_no_earlier_than_start(line);
    waiting_.push_back(line);
    if (!journal_waiting().empty()) (void)keep({line});
    return true;
}

std::vector<Run> RunLedger::quit() {
    std::lock_guard lock(mu_);
    if (unkept() == 0) return {};
    return waiting_;
}

std::size_t RunLedger::at_risk() {
    std::lock_guard lock(mu_);
    return unkept();
}

Status RunLedger::leave(fs::path next, LeftRuns left) {
    std::lock_guard lock(mu_);
    if (!waiting_.empty()) {
        const std::string error = journal_waiting();
        if (!error.empty() && !keep({}))
            return fail(tr_args("写运行记录失败：{e}", {{"e", error}}));
    }
    root_ = std::move(next);
    waiting_ = std::move(left.waiting);
    record_ = std::move(left.record);
    record_behind_ = false;
    running_.reset();
    return ok_status();
}

std::vector<Run> RunLedger::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

void RunLedger::retry_waiting() {
    std::lock_guard lock(mu_);
    // A run begun on a full disk with no record to add to is kept by none
    // until room returns: it is tried again too, so a kill after that leaves
    // it to the next start.
    if (waiting_.empty() && (!running_ || running_kept_)) return;
    (void)unkept();
}

std::string RunLedger::journal_waiting() {
    const CaughtUp done = journal_waiting_runs(root_, waiting_);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(done.written));
    // Once every line is in, the record has nothing left to keep (it has
    // been removed), unless a run is still going.
    if (waiting_.empty() && !running_) {
        record_.reset();
        record_behind_ = false;
    }
    return done.error;
}

std::size_t RunLedger::unkept() {
    if (!waiting_.empty()) (void)journal_waiting();
    if (waiting_.empty() && !running_) return 0;
    // A run in progress that no record keeps yet is tried again first: a disk
    // with room again takes it now.
    if (running_ && !running_kept_) record_running(*running_);
    // A held record that is not behind keeps every waiting line already;
    // keep() answers that at once.
    if (!keep({})) return waiting_.size() + (running_ ? 1 : 0);
    return running_ && !running_kept_ ? 1 : 0;
}

void RunLedger::record_running(const Run& run) {
    running_ = without_steps(run);
    if (UniqueFd held = record_current_run(root_, run, waiting_); held.valid()) {
        record_ = std::move(held);
        record_behind_ = false;
        running_kept_ = true;
        return;
    }
    // No room for a new record: the line added to the held one fits in the
    // room set aside, and takes the place of the run's earlier line there.
    // A run that had no line there yet keeps none when that fails too.
    if (record_.valid() && !record_behind_) {
        Run line = interrupted_run(run);
        line.end.reset();
        if (add_to_record(root_, record_.get(), line)) running_kept_ = true;
    }
}

bool RunLedger::keep(const std::vector<Run>& fresh) {
    // Appending to the held record is one small write into the room set
    // aside for it, which a full disk still takes.
    if (record_.valid() && !record_behind_) {
        bool all = true;
        for (const Run& run : fresh) {
            if (!add_to_record(root_, record_.get(), run)) {
                all = false;
                break;
            }
        }
        if (all) return true;
        record_behind_ = true;
    }
    // No record yet (the disk was full when the run began), or one that
    // could not take the line: a whole new one, in its place.
    UniqueFd whole = running_ ? record_current_run(root_, *running_, waiting_)
                              : record_waiting_runs(root_, waiting_);
    if (!whole.valid()) return false;
    record_ = std::move(whole);
    record_behind_ = false;
    running_kept_ = true;
    return true;
}

}  // namespace hollin
