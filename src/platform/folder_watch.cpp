#include "platform/folder_watch.h"

#include <errno.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace hollin {

namespace {

// Everything that changes what a listing of the folder's files would show:
// a file written, touched, created, removed or renamed, and the folder itself
// removed or renamed away.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                     IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// Events after which the watch no longer stands for the folder at its path.
constexpr std::uint32_t kWatchGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// File systems on this machine's own disks or memory, whose changes all pass
// through this kernel. Any other (network, user-space, overlays of other
// folders) is read as if no watch existed.
bool local_file_system(const char* path) {
    struct statfs fs {};
    if (::statfs(path, &fs) != 0) return false;
    constexpr std::array<unsigned long, 7> kLocal = {
        EXT4_SUPER_MAGIC, TMPFS_MAGIC, BTRFS_SUPER_MAGIC, XFS_SUPER_MAGIC,
        F2FS_SUPER_MAGIC, RAMFS_MAGIC, 0x3153464aUL /* jfs */};
    auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(kLocal.begin(), kLocal.end(), type) != kLocal.end();
}

}  // namespace

WatchCalls system_watch_calls() {
    WatchCalls calls;
    calls.init = [] { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); };
    calls.add = [](int fd, const char* path, std::uint32_t mask) {
        return ::inotify_add_watch(fd, path, mask);
    };
    calls.read = [](int fd, void* buf, std::size_t size) { return ::read(fd, buf, size); };
    calls.reports_changes = local_file_system;
    return calls;
}

FolderWatch::FolderWatch(WatchCalls calls) : calls_(std::move(calls)) {}

FolderWatch::Watch* FolderWatch::find(const std::string& path) {
    for (Watch& w : watches_) {
        if (w.path == path) return &w;
    }
    return nullptr;
}

void FolderWatch::take_events() {
    alignas(inotify_event) std::array<char, 16384> buf;
    auto all_changed = [this] {
        for (Watch& w : watches_) w.changes = ++next_;
    };
    for (;;) {
        ssize_t n = calls_.read(fd_.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Anything but an empty queue: what was lost cannot be told.
            if (n == 0 || errno != EAGAIN) all_changed();
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf.data() + at, sizeof ev);
            at += static_cast<ssize_t>(sizeof ev + ev.len);
            // Events were dropped: any folder may have changed.
            if (ev.mask & IN_Q_OVERFLOW) {
                all_changed();
                continue;
            }
            for (Watch& w : watches_) {
                if (w.wd != ev.wd) continue;
                w.changes = ++next_;
                if (ev.mask & kWatchGone) w.wd = -1;
            }
        }
    }
}

std::optional<std::uint64_t> FolderWatch::changes(const std::string& path, dev_t dev, ino_t ino) {
    std::lock_guard lock(mu_);
    if (!tried_) {
        tried_ = true;
        fd_.reset(calls_.init());
    }
    if (!fd_.valid()) return std::nullopt;
    take_events();
    Watch* w = find(path);
    if (w && w->wd >= 0 && w->dev == dev && w->ino == ino) return w->changes;
    if (!w) {
        watches_.push_back(Watch{path});
        w = &watches_.back();
    }
    // Watched from here on, or not at all: on a file system that does not
    // report changes, or past the watch limit.
    w->dev = dev;
    w->ino = ino;
    w->changes = ++next_;
    w->wd =
        calls_.reports_changes(path.c_str()) ? calls_.add(fd_.get(), path.c_str(), kWatchMask) : -1;
    if (w->wd < 0) return std::nullopt;
    return w->changes;
}

FolderWatch& shared_folder_watch() {
    static FolderWatch watch;
    return watch;
}

}  // namespace hollin
