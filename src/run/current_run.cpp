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
#include "platform/fs.h"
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
// gone, and a clock that went back never puts the end in the future.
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

Run interrupted_run(const Run& run) {
    Run out = without_steps(run);
    out.status = "stopped";
    out.summary = tr("Hollin 退出时中断了这次运行，下次定时会重新处理");
    return out;
}

UniqueFd record_current_run(const fs::path& root, const Run& run) {
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return {};
    Run record = interrupted_run(run);
    record.end.reset();
    TempName tmp = write_temp_file_at(dir->get(), kCurrentRunName, run_to_json(record), 0644);
    if (tmp.error) return {};
    // Locked before it takes the record's name, so that a start of the
    // program at this moment never finds it free.
    UniqueFd held(::openat(dir->get(), tmp.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(dir->get(), tmp.name.c_str(), dir->get(), kCurrentRunName) != 0) {
        ::unlinkat(dir->get(), tmp.name.c_str(), 0);
        return {};
    }
    return held;
}

void forget_current_run(const fs::path& root, std::uint64_t run_id) {
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return;
    struct stat st {};
    UniqueFd fd(open_regular_at(dir->get(), kCurrentRunName, st));
    std::string text;
    if (!fd.valid() || read_open_regular(fd.get(), st, text)) return;
    Result<Run> recorded = parse_run_line(text);
    if (recorded && recorded->id == run_id) remove_record(dir->get(), st);
}

void journal_left_run(const fs::path& root, std::vector<Run>& runs) {
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return;
    struct stat st {};
    UniqueFd fd(open_regular_at(dir->get(), kCurrentRunName, st));
    if (!fd.valid()) {
        // A link, a FIFO or a device in the record's place is removed, never
        // followed or read; a folder there stays. Any other failure (no
        // descriptor or memory left) says nothing of the record, which may be
        // held by a run going on elsewhere: it stays for the next start.
        if (errno == ELOOP || errno == EINVAL) ::unlinkat(dir->get(), kCurrentRunName, 0);
        return;
    }
    // Held: the run goes on in a program started before this one.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    std::string text;
    Result<Run> left = fail("");
    if (!read_open_regular(fd.get(), st, text)) left = parse_run_line(text);
    if (left && !find_run(runs, left->id)) {
        left->end = format_rfc3339(end_of_left_run(root, *left, st));
        append_run(root, *left);
        runs.push_back(std::move(*left));
        trim_runs(runs, std::nullopt);
    }
    remove_record(dir->get(), st);
}

}  // namespace hollin
