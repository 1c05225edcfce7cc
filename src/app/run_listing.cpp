#include "app/run_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "i18n/messages.h"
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

namespace {

ListedStep listed(std::uint64_t n, const Step& step) {
    ListedStep out;
    static_cast<Step&>(out) = step;
    out.n = n;
    return out;
}

ListedStep skip_step(std::uint64_t n, std::uint64_t count) {
    ListedStep out;
    out.kind = std::string(kSkipKind);
    out.text = tr_args("… 有 {n} 步没有显示，完整输出在日志里", {{"n", std::to_string(count)}});
    out.n = n;
    out.count = count;
    return out;
}

// The steps of `steps` from index `from` on, the count left out as a step of
// its own; with `newest`, only that many, the rest counted in one step before
// them. Only the steps listed are copied.
std::vector<ListedStep> listing(const StepList& steps, std::uint64_t from,
                                std::optional<std::uint64_t> newest) {
    const std::uint64_t head = steps.head().size();
    const std::uint64_t tail_start = steps.tail_start();
    const std::uint64_t total = steps.size();
    // Entries from `from` on: the held head, the gap (one entry), the tail.
    const std::uint64_t head_from = std::min(from, head);
    const bool gap = steps.left_out() > 0 && from < tail_start;
    const std::uint64_t tail_from = std::max(from, tail_start);
    const std::uint64_t in_tail = total > tail_from ? total - tail_from : 0;
    std::uint64_t entries = (head - head_from) + (gap ? 1 : 0) + in_tail;
    // How many entries at the front give way to a single count.
    std::uint64_t cut = newest && entries > *newest ? entries - *newest : 0;

    std::vector<ListedStep> out;
    out.reserve(static_cast<std::size_t>(entries - cut + (cut ? 1 : 0)));
    std::uint64_t index = 0;                // of the entry being looked at
    std::optional<std::uint64_t> cut_from;  // the first step index cut
    auto place = [&](std::uint64_t n, std::uint64_t count, const Step* step) {
        if (index++ < cut) {
            if (!cut_from) cut_from = n;
            return;
        }
        if (cut_from) {
            out.push_back(skip_step(*cut_from, n - *cut_from));
            cut_from.reset();
        }
        out.push_back(step ? listed(n, *step) : skip_step(n, count));
    };
    for (std::uint64_t i = head_from; i < head; ++i) place(i, 0, &steps.head()[i]);
    if (gap) {
        const std::uint64_t start = std::max(from, head);
        place(start, tail_start - start, nullptr);
    }
    for (std::uint64_t i = tail_from; i < total; ++i) {
        place(i, 0, &steps.tail()[static_cast<std::size_t>(i - tail_start)]);
    }
    // None asked to be listed: the count alone.
    if (cut_from) out.push_back(skip_step(*cut_from, total - *cut_from));
    return out;
}

// The steps of the run whose log was read last, while its file stays as it
// was: opening the same finished run again, or asking it from another index,
// reads nothing.
struct LogCache {
    std::mutex mu;
    std::filesystem::path root, log;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime {};
    std::shared_ptr<const StepList> steps;
};

LogCache& log_cache() {
    static LogCache cache;
    return cache;
}

bool same_file(const LogCache& c, const struct stat& st) {
    return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
           c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

std::shared_ptr<const StepList> logged_steps(const fs::path& root, const fs::path& log) {
    struct stat st {};
    const bool exists = ::stat(log.c_str(), &st) == 0;
    LogCache& cache = log_cache();
    {
        std::lock_guard lock(cache.mu);
        if (exists && cache.steps && cache.root == root && cache.log == log && same_file(cache, st))
            return cache.steps;
    }
    auto steps = std::make_shared<const StepList>(read_run_log_steps(root, log));
    if (!exists) return steps;
    std::lock_guard lock(cache.mu);
    cache.root = root;
    cache.log = log;
    cache.dev = st.st_dev;
    cache.ino = st.st_ino;
    cache.size = st.st_size;
    cache.mtime = st.st_mtim;
    cache.steps = steps;
    return steps;
}

}  // namespace

std::vector<ListedStep> run_steps(const App& app, std::uint64_t id, std::uint64_t from,
                                  std::optional<std::uint64_t> newest) {
    fs::path root, log;
    {
        auto st = app.lock();
        const Run* run = find_run(st->runs, id);
        if (!run) return {};
        // A run of this process holds its steps from its opening step on: only
        // those asked for are copied, however long the run has gone on.
        if (!run->steps.empty()) return listing(run->steps, from, newest);
        root = st->root;
        log = run->log;
    }
    // A run without steps held comes from the journal: its log is complete
    // and no run writes to it any more, so it is read without the lock, which
    // a long log would hold for seconds.
    return listing(*logged_steps(root, log), from, newest);
}

std::string run_steps_json(const std::vector<ListedStep>& steps) {
    std::string out = "[";
    for (const ListedStep& s : steps) {
        if (out.size() > 1) out += ',';
        append_step_json(out, s);
        out.pop_back();  // the closing brace: "n" goes inside
        out += ",\"n\":";
        out += std::to_string(s.n);
        if (s.kind == kSkipKind) {
            out += ",\"count\":";
            out += std::to_string(s.count);
        }
        out += '}';
    }
    out += ']';
    return out;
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
