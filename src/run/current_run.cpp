#include "run/current_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "i18n/messages.h"
#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

TimePoint modified(const struct stat& st) {
    return TimePoint{std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
}

// When the run was last seen alive: the last change of its log, which got
// every line of the agent and every step until the program ended. The
// record's own last change (the run's start) stands in for a log that is
// gone, and a clock that went back never puts the end in the future. Both
// times come from the kernel's coarse clock, a few milliseconds behind the
// one that stamped the start: the caller keeps the end at or after it.
TimePoint end_of_left_run(const fs::path& root, const Run& run, const struct stat& record) {
    TimePoint end = modified(record);
    // The record is a file in the workspace: its log is looked at only when
    // it names a regular file right inside the log folder.
    fs::path log(run.log);
    if (log.lexically_normal().parent_path() == (root / kLogsDir).lexically_normal()) {
        if (auto logs = open_app_folder(root, kLogsDir, false)) {
            struct stat st {};
            if (::fstatat(logs->get(), log.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                end = std::max(end, modified(st));
        }
    }
    return std::min(end, std::chrono::system_clock::now());
}

// Removes the record's name only while it still names the file read: a
// program that started a run meanwhile has put a record of its own there.
void remove_record(int dir_fd, const struct stat& read) {
    struct stat now {};
    if (::fstatat(dir_fd, kCurrentRunName, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == read.st_dev && now.st_ino == read.st_ino)
        ::unlinkat(dir_fd, kCurrentRunName, 0);
}

}  // namespace

void end_no_earlier_than_start(Run& run) {
    if (!run.end) return;
    const std::optional<TimePoint> start = parse_rfc3339(run.start);
    const std::optional<TimePoint> end = parse_rfc3339(*run.end);
    if (start && end && *end < *start) run.end = run.start;
}

Run interrupted_run(const Run& run) {
    Run out = without_steps(run);
    out.status = "stopped";
    out.summary = tr("Hollin 退出时中断了这次运行，下次定时会重新处理");
    return out;
}

namespace {

// Room kept in the record for the lines of runs that end while the disk is
// full: a line is a few KiB at most, its summary being bounded.
constexpr off_t kRecordRoom = 64 * 1024;

// The runs of a record's text, in order; a later line of a run replaces an
// earlier one in its place. Lines that cannot be read are skipped.
std::vector<Run> runs_of_record(std::string_view text) {
    std::vector<Run> runs;
    for (std::string_view line : split_lines(text)) {
        Result<Run> run = parse_run_line(line);
        if (!run) continue;
        if (Run* same = find_run(runs, run->id))
            *same = std::move(*run);
        else
            runs.push_back(std::move(*run));
    }
    return runs;
}

bool same_file(int fd, const struct stat& st) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Writes the text as the workspace's record and returns it held.
UniqueFd write_record(const fs::path& root, const std::string& text) {
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return {};
    TempName tmp = write_temp_file_at(dir->get(), kCurrentRunName, text, 0644);
    if (tmp.error) return {};
    // Locked before it takes the record's name, so that a start of the
    // program at this moment never finds it free.
    UniqueFd held(::openat(dir->get(), tmp.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlinkat(dir->get(), tmp.name.c_str(), 0);
        return {};
    }
    // Best effort: a file system that cannot set room aside still takes a
    // line into the slack of the record's last block.
    (void)::fallocate(held.get(), FALLOC_FL_KEEP_SIZE, 0,
                      static_cast<off_t>(text.size()) + kRecordRoom);
    if (::renameat(dir->get(), tmp.name.c_str(), dir->get(), kCurrentRunName) != 0) {
        ::unlinkat(dir->get(), tmp.name.c_str(), 0);
        return {};
    }
    return held;
}

std::string record_lines(const std::vector<Run>& runs) {
    std::string text;
    for (const Run& r : runs) text += run_to_json(r) + "\n";
    return text;
}

}  // namespace

UniqueFd record_current_run(const fs::path& root, const Run& run, const std::vector<Run>& waiting) {
    Run record = interrupted_run(run);
    record.end.reset();
    return write_record(root, record_lines(waiting) + run_to_json(record) + "\n");
}

UniqueFd record_waiting_runs(const fs::path& root, const std::vector<Run>& waiting) {
    return write_record(root, record_lines(waiting));
}

Status add_to_record(const fs::path& root, int record, const Run& finished) {
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return fail(dir.error());
    UniqueFd fd(::openat(dir->get(), kCurrentRunName,
                         O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
    // Whatever took the record's name meanwhile is not written to.
    if (!same_file(record, st)) return fail(errno_text(ESTALE));
    if (!write_all_fd(fd.get(), run_to_json(finished) + "\n")) {
        const int err = errno;
        (void)::ftruncate(fd.get(), st.st_size);
        return fail(errno_text(err));
    }
    return ok_status();
}

void forget_current_run(const fs::path& root, std::uint64_t run_id) {
    forget_recorded_runs(root, {run_id});
}

void forget_recorded_runs(const fs::path& root, const std::vector<std::uint64_t>& journaled) {
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return;
    struct stat st {};
    UniqueFd fd(open_regular_at(dir->get(), kCurrentRunName, st));
    std::string text;
    if (!fd.valid() || read_open_regular(fd.get(), st, text)) return;
    std::vector<Run> recorded = runs_of_record(text);
    if (recorded.empty()) return;
    for (const Run& r : recorded) {
        if (std::find(journaled.begin(), journaled.end(), r.id) == journaled.end()) return;
    }
    remove_record(dir->get(), st);
}

CaughtUp journal_waiting_runs(const fs::path& root, const std::vector<Run>& runs) {
    CaughtUp done;
    for (; done.written < runs.size(); ++done.written) {
        if (Status s = append_run(root, runs[done.written]); !s) {
            done.error = s.error();
            return done;
        }
    }
    std::vector<std::uint64_t> ids;
    for (const Run& run : runs) ids.push_back(run.id);
    forget_recorded_runs(root, ids);
    return done;
}

LeftRuns journal_left_run(const fs::path& root, std::vector<Run>& runs) {
    LeftRuns left;
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return left;
    struct stat st {};
    UniqueFd fd(open_regular_at(dir->get(), kCurrentRunName, st));
    if (!fd.valid()) {
        // A link, a FIFO or a device in the record's place is removed, never
        // followed or read; a folder there stays. Any other failure (no
        // descriptor or memory left) says nothing of the record, which may be
        // held by a run going on elsewhere: it stays for the next start.
        if (errno == ELOOP || errno == EINVAL) ::unlinkat(dir->get(), kCurrentRunName, 0);
        return left;
    }
    // Held: the run goes on in a program started before this one.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return left;
    std::string text;
    std::vector<Run> recorded;
    if (!read_open_regular(fd.get(), st, text)) recorded = runs_of_record(text);
    bool added = false;
    for (Run& run : recorded) {
        if (find_run(runs, run.id)) continue;
        // A run in progress ended when the program did.
        if (!run.end) {
            run.end = format_rfc3339(end_of_left_run(root, run, st));
            end_no_earlier_than_start(run);
        }
        // Once one line fails, the later ones wait as well, keeping the
        // journal in order.
        if (!left.waiting.empty() || !append_run(root, run)) left.waiting.push_back(run);
        runs.push_back(std::move(run));
        added = true;
    }
    if (added) trim_runs(runs, std::nullopt);
    if (!left.waiting.empty()) {
        left.record = std::move(fd);
        return left;
    }
    remove_record(dir->get(), st);
    return left;
}

}  // namespace hollin
