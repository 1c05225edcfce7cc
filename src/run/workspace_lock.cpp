#include "run/workspace_lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

constexpr const char* kLockName = "hollin.lock";
// Never waits on a pipe's other end, never makes a terminal ours, never
// goes through a link.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Each round either ends or finds the entry at the lock's name changed by
// another program; this many changes in a row are not a race any more.
constexpr int kRounds = 100;

enum class Step { done, again };

bool writable(int dir_fd, const char* path) {
    return ::faccessat(dir_fd, path, W_OK, AT_EACCESS) == 0 || (errno != EROFS && errno != EACCES);
}

// Whether the entry at the lock's name is the file open as `fd`.
bool at_name(int dir_fd, int fd) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(dir_fd, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Moves what is at the lock's name aside, unless it is a lock file by now.
// Programs doing this at once take turns on a lock of the folder itself, and
// each looks again under it: so none moves aside the lock file another has
// just put in place. What is moved keeps its content under a name of its
// own; a link keeps pointing where it did.
Step move_aside(int dir_fd, WorkspaceHold& hold) {
    UniqueFd turn(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!turn.valid() || ::flock(turn.get(), LOCK_EX) != 0) {
        hold.failure = errno_text(errno);
        return Step::done;
    }
    struct stat named {};
    if (::fstatat(dir_fd, kLockName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Step::again;
        hold.failure = errno_text(errno);
        return Step::done;
    }
    if (S_ISREG(named.st_mode)) return Step::again;
    static std::atomic<unsigned> count{0};
    for (;;) {
        std::string aside = std::string(kLockName) + ".moved-" + std::to_string(::getpid()) + "-" +
                            std::to_string(named.st_ino) + "-" + std::to_string(++count);
        int moved = ::renameat2(dir_fd, kLockName, dir_fd, aside.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL)
            moved = ::renameat(dir_fd, kLockName, dir_fd, aside.c_str());
        if (moved == 0) return Step::again;
        if (errno == EEXIST) continue;
        hold.failure = errno_text(errno);
        return Step::done;
    }
}

// Opens the lock file, made where missing; read-only where it cannot be
// written, which locks as well.
UniqueFd open_lock(int dir_fd) {
    UniqueFd fd(::openat(dir_fd, kLockName, O_RDWR | O_CREAT | kOpenFlags, 0644));
    if (!fd.valid() && (errno == EACCES || errno == EROFS)) {
        fd.reset(::openat(dir_fd, kLockName, O_RDONLY | kOpenFlags));
        if (!fd.valid() && errno == ENOENT) errno = EROFS;
    }
    return fd;
}

// One try at the lock; `again` when the entry at its name changed meanwhile.
Step try_lock(int dir_fd, WorkspaceHold& hold) {
    struct stat named {};
    if (::fstatat(dir_fd, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode)) {
        if (hold.read_only) return Step::done;
        return move_aside(dir_fd, hold);
    }
    UniqueFd fd = open_lock(dir_fd);
    if (!fd.valid()) {
        switch (errno) {
            // Free to use only where nothing can be written at all: a lock
            // file this program may not open is another's to keep.
            case EROFS:
            case EACCES:
                if (!hold.read_only) hold.failure = errno_text(errno);
                return Step::done;
            // Something other than a file took the name since it was looked at.
            case ELOOP:
            case EISDIR:
            case ENXIO:
            case ENOENT:
                return Step::again;
            default:
                hold.failure = errno_text(errno);
                return Step::done;
        }
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        hold.failure = errno_text(errno);
        return Step::done;
    }
    if (!S_ISREG(opened.st_mode)) return Step::again;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            hold.failure = errno_text(errno);
            return Step::done;
        }
        if (!at_name(dir_fd, fd.get())) return Step::again;
        hold.elsewhere = true;
        return Step::done;
    }
    // Locked, but only the file at the name counts: one moved away meanwhile
    // is no lock on the workspace.
    if (!at_name(dir_fd, fd.get())) return Step::again;
    hold.lock = std::move(fd);
    return Step::done;
}

}  // namespace

WorkspaceHold hold_workspace(const std::filesystem::path& root) {
    WorkspaceHold hold;
    hold.read_only = !writable(AT_FDCWD, root.c_str());
    auto dir = open_app_folder(root, kAppDir, true);
    if (!dir) {
        // A read-only workspace without a `.vantry` of its own has nothing
        // for another program to meet; any other folder that cannot be
        // opened leaves the workspace held.
        struct stat st {};
        bool missing = ::lstat((root / kAppDir).c_str(), &st) != 0 && errno == ENOENT;
        if (!(hold.read_only && missing)) hold.failure = dir.error();
        return hold;
    }
    if (!writable(dir->get(), ".")) hold.read_only = true;
    for (int round = 0; round < kRounds; ++round) {
        if (try_lock(dir->get(), hold) == Step::done) return hold;
    }
    hold.failure = tr("锁文件一直在被改动");
    return hold;
}

bool is_lock_of(int lock, const std::filesystem::path& root) {
    if (lock < 0) return false;
    auto dir = open_app_folder(root, kAppDir, false);
    return dir && at_name(dir->get(), lock);
}

std::string unheld_text(const WorkspaceHold& hold, const std::filesystem::path& root) {
    if (hold.elsewhere) return held_elsewhere_text(root);
    if (held_here(hold)) return {};
    return tr_args("工作区「{path}」的锁拿不到（{e}）：这个窗口不定时也不运行其中的任务",
                   {{"path", root.string()}, {"e", hold.failure}});
}

std::string hold_notice(const WorkspaceHold& hold, const std::filesystem::path& root) {
    std::string unheld = unheld_text(hold, root);
    if (!unheld.empty() || !hold.read_only) return unheld;
    return tr_args("工作区「{path}」是只读的：运行记录和文档都写不进去", {{"path", root.string()}});
}

std::string held_elsewhere_text(const std::filesystem::path& root) {
    return tr_args(
        "工作区「{path}」正由另一个 Hollin "
        "使用：这个窗口不定时也不运行其中的任务。关掉另一个后重新打开 Hollin",
        {{"path", root.string()}});
}

}  // namespace hollin
