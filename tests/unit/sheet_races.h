#pragma once
// What can befall a sheet while it is written: another program writing into
// it in place, through the file itself, as an editor that saves in place or
// the agent's own file writes do; and the writer's own end at any moment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"
#include "ws_test_util.h"

namespace hollin::testing {

namespace fs = std::filesystem;

inline bool write_all_to(const fs::path& sheet, int flags, const std::string& text) {
    UniqueFd fd(::open(sheet.c_str(), O_WRONLY | O_CLOEXEC | flags));
    return fd.valid() &&
           ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A way of writing into a sheet in place; it leaves `mark` in the sheet.
struct InPlaceEdit {
    const char* what;
    std::function<bool(const fs::path& sheet)> write;
    std::string mark;
};

inline const InPlaceEdit kInPlaceEdits[] = {
    {"a line appended",
     [](const fs::path& sheet) { return write_all_to(sheet, O_APPEND, "\n追加的一行\n"); },
     "\n追加的一行\n"},
    {"truncated and written anew",
     [](const fs::path& sheet) {
         return write_all_to(sheet, O_TRUNC, "---\n任务: 日报\n标题: 重写\n---\n重写的正文\n");
     },
     "---\n任务: 日报\n标题: 重写\n---\n重写的正文\n"},
};

// A forked child that, each time a temporary file of a writer appears in
// `folder` (up to `times` times), stops this process, checks that `sheet`
// still holds the file it held before (its new text is not in place yet),
// runs `edit` with the count of edits made so far, and lets this process go
// on. Fork it before the writer starts, from a test with no other thread
// holding a lock.
class EditsAtTempFiles {
  public:
    EditsAtTempFiles(const fs::path& folder, const fs::path& sheet, int times,
                     std::function<bool(int)> edit) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report_, O_CLOEXEC) != 0) return;
        const pid_t writer = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(report_[0]);
            run_child(folder, sheet, times, edit, writer, ready[1], report_[1]);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report_[1]);
        char c = 0;
        if (pid_ > 0 && ::read(ready[0], &c, 1) != 1) pid_ = -1;
        ::close(ready[0]);
    }
    ~EditsAtTempFiles() { (void)edits(); }
    EditsAtTempFiles(const EditsAtTempFiles&) = delete;
    EditsAtTempFiles& operator=(const EditsAtTempFiles&) = delete;

    // Ends the child; how many times it wrote into the sheet, or -1 when it
    // missed a moment (the new text was in place before it could write) or
    // did not start.
    int edits() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = 0;
            std::string said;
            char buf[64];
            for (ssize_t n; (n = ::read(report_[0], buf, sizeof buf)) > 0;) said.append(buf, n);
            ::close(report_[0]);
            result_ = said.find('m') != std::string::npos ? -1 : static_cast<int>(said.size());
        }
        return pid_ < 0 ? -1 : result_;
    }

  private:
    static void run_child(const fs::path& folder, const fs::path& sheet, int times,
                          const std::function<bool(int)>& edit, pid_t writer, int ready,
                          int report) {
        int in = ::inotify_init1(IN_CLOEXEC);
        if (in < 0 || ::inotify_add_watch(in, folder.c_str(), IN_CREATE) < 0) return;
        if (::write(ready, "r", 1) != 1) return;
        ::close(ready);
        for (int done = 0; done < times;) {
            struct stat before {};
            ::stat(sheet.c_str(), &before);
            if (!temp_file_made(in)) return;
            stop_process(writer);
            struct stat now {};
            const bool in_time = ::stat(sheet.c_str(), &now) == 0 && now.st_ino == before.st_ino;
            const bool wrote = in_time && edit(done);
            ::kill(writer, SIGCONT);
            if (::write(report, wrote ? "e" : "m", 1) != 1 || !wrote) return;
            ++done;
        }
    }

    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
    int result_ = -1;
};

// The calls that change what a folder holds: they make, rename, link or
// remove a name.
inline bool changes_names(const __ptrace_syscall_info& call) {
    const auto nr = static_cast<long>(call.entry.nr);
    const auto* args = call.entry.args;
    switch (nr) {
#ifdef SYS_open
        case SYS_open:
            return (args[1] & O_CREAT) != 0;
#endif
        case SYS_openat:
            return (args[2] & O_CREAT) != 0;
#ifdef SYS_rename
        case SYS_rename:
        case SYS_link:
        case SYS_unlink:
        case SYS_mkdir:
        case SYS_rmdir:
        case SYS_creat:
        case SYS_symlink:
#endif
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_linkat:
        case SYS_unlinkat:
        case SYS_mkdirat:
        case SYS_symlinkat:
            return true;
        default:
            return false;
    }
}

// A crash of a program at a chosen moment: `body` runs in a child that this
// process traces, and the child is killed (SIGKILL, which nothing can
// catch) as it enters its `kill_at`-th call that changes what a folder
// holds; the calls before that one took effect, that one did not. As the
// child enters the first such call, `at_first` runs, as another program
// acting at that moment.
struct Crash {
    bool traced = false;  // false: tracing is not allowed here
    bool ended = false;   // the body ended before that call
};

inline Crash crash_at(int kill_at, const std::function<void()>& body,
                      const std::function<void()>& at_first) {
    Crash crash;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        body();
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return crash;
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) !=
        0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return crash;
    }
    crash.traced = true;
    int calls = 0;
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) break;
        signal = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            crash.ended = true;
            return crash;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0) break;
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || !changes_names(call)) continue;
        if (++calls == 1) at_first();
        if (calls == kill_at) break;
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    return crash;
}

}  // namespace hollin::testing
