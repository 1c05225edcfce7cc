#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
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

// One run of a task. `steps` lives in memory only; the journal never holds it.
// A long run gathers hundreds of thousands of steps: they are held in blocks,
// so a new step never moves the ones before it.
struct Run {
    std::uint64_t id = 0;
    std::string task_id;
    std::string task;
    std::string start;
    std::optional<std::string> end;
    std::string status;
    std::string summary;
    std::string log;
    std::deque<Step> steps;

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
Result<Run> parse_run_line(std::string_view text);
Result<Step> parse_step_line(std::string_view text);

// <root>/.vantry/runs.jsonl
std::filesystem::path journal_path(const std::filesystem::path& root);

// Appends the run as one line; failures are silent.
void append_run(const std::filesystem::path& root, const Run& run);

// How many runs the list in memory holds, as loaded at start; a run in
// progress is held beyond them.
inline constexpr std::size_t kMaxRuns = 1000;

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

// The steps recorded in a run log, in file order.
std::vector<Step> read_log_steps(const std::filesystem::path& log);

// The same for a log named by a journal line: read only when it is a regular
// file right inside the workspace's log folder, never through a link.
std::vector<Step> read_run_log_steps(const std::filesystem::path& root,
                                     const std::filesystem::path& log);

// The steps in the text of a run log (nothing when it is not valid UTF-8).
std::vector<Step> log_steps_of(std::string_view text);

// Splits a whole-file text into lines: LF ends a line, a CR before it goes
// with it, a last line without LF counts, a final LF starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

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
