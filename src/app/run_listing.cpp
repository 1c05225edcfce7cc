#include "app/run_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {

namespace fs = std::filesystem;

std::vector<Run> list_runs(const App& app, const std::optional<std::string>& task,
                           std::uint64_t limit) {
    std::vector<Run> out;
    if (limit == 0) return out;
    auto st = app.lock();
    for (auto it = st->runs.rbegin(); it != st->runs.rend(); ++it) {
        if (task && it->task_id != *task) continue;
        // The running run may hold hundreds of thousands of steps: copying them
        // under the lock only to drop them would stall every poll.
        out.push_back(without_steps(*it));
        if (out.size() >= limit) break;
    }
    return out;
}

std::vector<Step> run_steps(const App& app, std::uint64_t id, std::uint64_t from) {
    std::vector<Step> steps;
    {
        auto st = app.lock();
        const Run* run = find_run(st->runs, id);
        if (!run) return steps;
        if (!run->steps.empty()) {
            // A poll asks for the few steps it has not seen: only those are
            // copied, however long the run has gone on.
            if (from < run->steps.size()) {
                steps.assign(run->steps.begin() + static_cast<std::ptrdiff_t>(from),
                             run->steps.end());
            }
            return steps;
        }
        // The log is read under the lock, so a run that the worker is
        // finishing cannot change its steps or its log meanwhile.
        steps = read_run_log_steps(st->root, run->log);
    }
    if (from >= steps.size()) return {};
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(from));
    return steps;
}

std::string run_line(const Run& run) {
    return run_to_json(run) + "\n";
}

std::string runs_to_jsonl(const std::vector<Run>& runs) {
    std::string text;
    for (const Run& r : runs) text += run_line(r);
    return text;
}

namespace {

// One line of the journal file as it stands: its text (without CR LF) and
// what ended it, so that untouched lines are written back byte for byte.
struct RawLine {
    std::string_view text;
    std::string_view ending;
};

std::vector<RawLine> raw_lines(std::string_view all) {
    std::vector<RawLine> lines;
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        std::string_view ending;
        if (nl != std::string_view::npos) {
            ending = "\n";
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
                ending = "\r\n";
            }
        }
        lines.push_back({line, ending});
        if (nl == std::string_view::npos) break;
        all.remove_prefix(nl + 1);
    }
    return lines;
}

// The journal text with the lines of the filled runs replaced. The loaded
// runs are the last runs.size() readable lines of the file; none when the
// file no longer matches what was loaded.
std::optional<std::string> patched_journal(std::string_view old_text, const std::vector<Run>& runs,
                                           const std::vector<bool>& filled) {
    std::vector<RawLine> lines = raw_lines(old_text);
    std::vector<size_t> readable;  // indices of lines that hold a run
    for (size_t i = 0; i < lines.size(); ++i) {
        if (parse_run_line(lines[i].text)) readable.push_back(i);
    }
    if (readable.size() < runs.size()) return std::nullopt;
    size_t first = readable.size() - runs.size();
    std::string out;
    out.reserve(old_text.size() + 64 * runs.size());
    std::vector<std::string> replaced(lines.size());
    std::vector<bool> is_replaced(lines.size(), false);
    for (size_t k = 0; k < runs.size(); ++k) {
        size_t line = readable[first + k];
        auto loaded = parse_run_line(lines[line].text);
        if (!loaded || loaded->id != runs[k].id) return std::nullopt;
        if (filled[k]) {
            replaced[line] = run_to_json(runs[k]);
            is_replaced[line] = true;
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_replaced[i]) {
            out += replaced[i];
            out += lines[i].ending.empty() ? std::string_view("\n") : lines[i].ending;
        } else {
            out += lines[i].text;
            out += lines[i].ending;
        }
    }
    return out;
}

// The backup is the journal as it was before a repair. It is not replaced by
// a shorter copy: that would lose the history an earlier backup still holds.
void back_up(int dir_fd, std::string_view text) {
    struct stat st {};
    if (::fstatat(dir_fd, kRunsBackupName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) > text.size())
        return;
    (void)write_file_replace_at(dir_fd, kRunsBackupName, text);
}

}  // namespace

void repair_runs(const fs::path& root, std::vector<Run>& runs) {
    bool any_empty = false;
    for (const Run& r : runs) any_empty = any_empty || r.task_id.empty();
    if (!any_empty) return;

    std::vector<Task> tasks = load_tasks(root);
    std::vector<bool> filled(runs.size(), false);
    bool any_filled = false;
    for (size_t k = 0; k < runs.size(); ++k) {
        Run& r = runs[k];
        if (!r.task_id.empty()) continue;
        for (const Task& t : tasks) {
            if (t.name == r.task) {
                r.task_id = t.id;
                filled[k] = !t.id.empty();
                break;
            }
        }
        any_filled = any_filled || filled[k];
    }
    // Runs of tasks that no longer exist stay as they are; rewriting the
    // journal for them would change nothing.
    if (!any_filled) return;

    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return;
    std::string old_text;
    // The rewrite holds the journal twice over; a journal past this bound is
    // left as it is (the ids stay filled in memory).
    constexpr std::size_t kMaxJournalRewrite = std::size_t{64} << 20;
    if (read_file_nofollow_at(dir->get(), kRunsName, old_text, kMaxJournalRewrite)) return;
    std::optional<std::string> text = patched_journal(old_text, runs, filled);
    if (!text) return;
    back_up(dir->get(), old_text);
    (void)write_file_replace_at(dir->get(), kRunsName, *text);
}

}  // namespace hollin
