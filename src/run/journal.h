#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/text.h"  // is_white_space

namespace hollin {

// An instant; shown and compared in the local time zone.
using TimePoint = std::chrono::system_clock::time_point;

// One progress line of a run.
struct Step {
    std::string t;     // local "%H:%M:%S"
    std::string kind;  // "say", "tool", "done" or "err"
    std::string text;

    bool operator==(const Step&) const = default;
};

// The most bytes of a summary or of one step's text held in memory, written
// to the journal or listed, "…" included; the whole text is in the run's log.
// An agent's result may be many megabytes, and every refresh of the run
// history would carry it.
inline constexpr std::size_t kMaxSummaryBytes = 4096;

// Cuts valid UTF-8 text longer than kMaxSummaryBytes to that size at a
// character boundary, ending in "…"; shorter text stays as it is.
void bound_text(std::string& text);

// A kind of step that only the listing of steps makes: it stands for the
// steps left out between the ones held, its text telling how many.
inline constexpr std::string_view kSkipKind = "skip";

// How many steps of a run are held: the first kHeadSteps and the newest
// kTailSteps. The opening shows what the run set out to do, the newest what
// it is doing or how it ended; a flooding agent can make millions of steps
// in between, and those are only in its log.
inline constexpr std::size_t kHeadSteps = 2000;
inline constexpr std::size_t kTailSteps = 8000;
// Steps can be long (an agent's message is kept whole), so the bytes held are
// bounded too; the newest step is held whatever its size.
inline constexpr std::size_t kHeadBytes = 8 << 20;
inline constexpr std::size_t kTailBytes = 24 << 20;

// The steps of one run: the first ones and the newest ones, with the count of
// all steps ever added, so every step keeps its index among them. The newest
// are held in blocks, so a new step never moves the ones before it and the
// oldest of them goes without moving the rest.
class StepList {
  public:
    StepList() = default;
    StepList(std::initializer_list<Step> steps);

    void push_back(Step step);
    template <typename It>
    void append(It begin, It end) {
        for (; begin != end; ++begin) push_back(std::move(*begin));
    }
    void clear();

    // How many steps were ever added.
    std::uint64_t size() const { return total_; }
    bool empty() const { return total_ == 0; }
    // How many steps are no longer held: those between head() and tail().
    std::uint64_t left_out() const { return total_ - head_.size() - tail_.size(); }
    // The index of the first step of tail().
    std::uint64_t tail_start() const { return total_ - tail_.size(); }
    const std::vector<Step>& head() const { return head_; }
    const std::deque<Step>& tail() const { return tail_; }
    // Counts `n` steps as added and left out at once (a log read skips them).
    void add_left_out(std::uint64_t n);

    bool operator==(const StepList& o) const {
        return total_ == o.total_ && head_ == o.head_ && tail_ == o.tail_;
    }

  private:
    std::vector<Step> head_;
    std::deque<Step> tail_;
    std::uint64_t total_ = 0;
    std::size_t head_bytes_ = 0;
    std::size_t tail_bytes_ = 0;
};

// One run of a task. `steps` lives in memory only; the journal never holds it.
struct Run {
    std::uint64_t id = 0;
    std::string task_id;
    std::string task;
    std::string start;
    std::optional<std::string> end;
    std::string status;
    std::string summary;
    std::string log;
    StepList steps;

    bool operator==(const Run&) const = default;
};

// A copy of the run without its steps.
Run without_steps(const Run& run);

// Compact JSON forms (journal lines, log step lines and command replies).
std::string run_to_json(const Run& run);
std::string step_to_json(const Step& step);
// The same appended to `out`.
void append_step_json(std::string& out, const Step& step);

// Strict readers of one journal line / one step line (without its marker).
// A run's summary is cut with bound_text as it is read.
Result<Run> parse_run_line(std::string_view text);
Result<Step> parse_step_line(std::string_view text);

// <root>/.vantry/runs.jsonl
std::filesystem::path journal_path(const std::filesystem::path& root);

// Appends the run as one line. A line that cannot be written whole is taken
// back out, so the journal keeps whole lines only; the error says why.
Status append_run(const std::filesystem::path& root, const Run& run);

// How many runs the list in memory holds, as loaded at start; a run in
// progress is held beyond them.
inline constexpr std::size_t kMaxRuns = 1000;

// Splits a whole-file text into lines: LF ends a line, a CR before it goes
// with it, a last line without LF counts, a final LF starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The journal's runs, oldest first, the last kMaxRuns that could be read.
std::vector<Run> load_runs(const std::filesystem::path& root);

// Drops the oldest runs past kMaxRuns; the run with the id `current`, if
// any, stays wherever it stands.
void trim_runs(std::vector<Run>& runs, std::optional<std::uint64_t> current);

// The run with `id` in a list kept oldest first, or null. Looked for from the
// newest end, where the run in progress and the runs asked about mostly are.
Run* find_run(std::vector<Run>& runs, std::uint64_t id);
const Run* find_run(const std::vector<Run>& runs, std::uint64_t id);

// Marker that opens a step line in a run log.
inline constexpr std::string_view kStepMarker = "#vantry ";
// A whole step line of a run log, marker and line feed included, appended to
// `out`.
void append_step_line(std::string& out, const Step& step);

// The steps recorded in the log named by a journal line, in file order, held
// as a run holds them: the file is read a block at a time, so a log of any
// size costs the memory of the steps held. Read only when it is a regular
// file right inside the workspace's log folder, never through a link.
StepList read_run_log_steps(const std::filesystem::path& root, const std::filesystem::path& log);

// The steps in the text of a run log. A step line that is not valid UTF-8 is
// skipped like any other unreadable one.
StepList log_steps_of(std::string_view text);

// Gathers the steps of a log from its bytes, given in pieces of any size.
class LogStepReader {
  public:
    void feed(std::string_view bytes);
    // The steps, once every byte was fed.
    StepList finish();

  private:
    void line(std::string_view line);
    void end_line();

    StepList steps_;
    // Step lines past the head, newest last, read only at the end: most of a
    // long log's steps are never held, so they are counted, not parsed.
    std::deque<std::string> newest_;
    std::size_t newest_bytes_ = 0;
    std::uint64_t dropped_ = 0;  // step lines that fell out of newest_
    std::string partial_;        // the start of a line not ended yet
    bool skipping_ = false;      // the line being read is not kept
};

// White space collapsed to single spaces, at most n characters, then "…".
std::string clip_text(std::string_view text, std::size_t n);

// The local time of `t` as "%H:%M:%S".
std::string format_hms(std::time_t t);

// format_hms that formats a second only once: asked again for the same
// second it gives the text it made last.
class HmsClock {
  public:
    const std::string& at(std::time_t now);

  private:
    std::optional<std::time_t> second_;
    std::string text_;
};

// The current local time as "%H:%M:%S".
std::string clock_hms();

// RFC 3339 in local time with the local offset ("2026-12-14T09:00:05+08:00";
// fraction only when not zero, 3, 6 or 9 digits).
std::string format_rfc3339(TimePoint t);

// Reads an RFC 3339 date-time with offset (as written above, "Z" accepted).
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// `text` without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace hollin
