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
#include <fstream>
#include <string>
#include <utility>

namespace hollin {

namespace {

// Everything that changes what a listing of the folder's files would show:
// a file written, touched, created, removed or renamed, and the folder itself
// removed or renamed away.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                     IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// Everything done to a file under any of its names that changes what it
// reads as or its stamp: written, truncated, touched, its mode or its number
// of names changed.
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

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

// The path that names the very file or folder open as `fd`, whatever its
// own path names by now.
std::string path_of_fd(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A limit read from one of the kernel's settings; none when unreadable.
long long limit_at(const char* path) {
    std::ifstream in(path);
    long long limit = 0;
    if (!(in >> limit) || limit <= 0) return 0;
    return limit;
}

// Half the watches the user may hold: the limit is shared with the user's
// other programs (editors, file managers), which must not be left without;
// past it a file is checked by its stamp at each load instead. The user
// namespace the program runs in may set a lower limit of its own than the
// system's. Without a readable limit, the smallest one kernels have set. The
// kernel sizes the limit so that all of them take at most a hundredth of the
// memory.
std::size_t file_watch_budget() {
    long long limit = limit_at("/proc/sys/fs/inotify/max_user_watches");
    const long long own = limit_at("/proc/sys/user/max_inotify_watches");
    if (own > 0 && (limit == 0 || own < limit)) limit = own;
    if (limit == 0) limit = 8192;
    return static_cast<std::size_t>(limit / 2);
}

}  // namespace

WatchCalls system_watch_calls() {
    WatchCalls calls;
    calls.init = [] { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); };
    calls.add = [](int fd, const char* path, std::uint32_t mask) {
        return ::inotify_add_watch(fd, path, mask);
    };
    calls.remove = [](int fd, int wd) { ::inotify_rm_watch(fd, wd); };
    calls.read = [](int fd, void* buf, std::size_t size) { return ::read(fd, buf, size); };
    calls.reports_changes = local_file_system;
    calls.file_watches = file_watch_budget();
    return calls;
}

FolderWatch::FolderWatch(WatchCalls calls) : calls_(std::move(calls)) {}

FolderWatch::Watch* FolderWatch::find(const std::string& path) {
    for (Watch& w : watches_) {
        if (w.path == path) return &w;
    }
    return nullptr;
}

void FolderWatch::count_change(int wd, bool gone) {
    for (Watch& w : watches_) {
        if (w.wd != wd) continue;
        w.changes = ++next_;
        if (gone) w.wd = -1;
    }
    auto file = files_.find(wd);
    if (file == files_.end()) return;
    for (std::size_t folder : file->second) watches_[folder].changes = ++next_;
    // The kernel dropped the file's watch: its holders learn it from
    // watching().
    if (gone) files_.erase(file);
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
            count_change(ev.wd, ev.mask & kWatchGone);
        }
    }
}

std::optional<std::uint64_t> FolderWatch::changes(const std::string& path, int dir_fd) {
    struct stat st {};
    if (dir_fd < 0 || ::fstat(dir_fd, &st) != 0) return std::nullopt;
    std::lock_guard lock(mu_);
    if (!tried_) {
        tried_ = true;
        fd_.reset(calls_.init());
    }
    if (!fd_.valid()) return std::nullopt;
    take_events();
    Watch* w = find(path);
    if (w && w->wd >= 0 && w->dev == st.st_dev && w->ino == st.st_ino) return w->changes;
    if (!w) {
        watches_.push_back(Watch{path});
        w = &watches_.back();
    }
    // Watched from here on, or not at all: on a file system that does not
    // report changes, or past the watch limit. The folder is named by its
    // descriptor: its path may name another folder by now (a link pointed
    // elsewhere), which would be watched in its place.
    const std::string opened = path_of_fd(dir_fd);
    w->dev = st.st_dev;
    w->ino = st.st_ino;
    w->changes = ++next_;
    w->wd = calls_.reports_changes(opened.c_str()) ? add(opened, kWatchMask) : -1;
    if (w->wd < 0) return std::nullopt;
    return w->changes;
}

int FolderWatch::add(const std::string& path, std::uint32_t mask) {
    int wd = calls_.add(fd_.get(), path.c_str(), mask);
    if (wd < 0 && errno == ENOSPC && !full_) give_back_files();
    return wd;
}

void FolderWatch::give_back_files() {
    full_ = true;
    std::size_t left = (files_.size() + 1) / 2;
    for (auto file = files_.begin(); file != files_.end() && left > 0; --left) {
        if (calls_.remove) calls_.remove(fd_.get(), file->first);
        // Their holders learn it from watching() once they read the folder
        // again, and check those files by stamp from then on.
        for (std::size_t folder : file->second) watches_[folder].changes = ++next_;
        file = files_.erase(file);
    }
}

bool FolderWatch::takes_files() const {
    return fd_.valid() && !full_ && files_.size() < calls_.file_watches;
}

bool FolderWatch::watches_files(const std::string& path) {
    std::lock_guard lock(mu_);
    const Watch* w = find(path);
    return w && w->wd >= 0 && takes_files();
}

FolderWatch::FileWatch FolderWatch::watch_file(const std::string& path, int file_fd) {
    FileWatch out;
    std::lock_guard lock(mu_);
    Watch* w = find(path);
    if (!w || w->wd < 0 || file_fd < 0 || !takes_files()) return out;
    const int wd = add(path_of_fd(file_fd), kFileMask);
    if (wd < 0) return out;
    const std::size_t folder = static_cast<std::size_t>(w - watches_.data());
    files_[wd].push_back(folder);
    out.owner_ = this;
    out.wd_ = wd;
    out.folder_ = folder;
    return out;
}

void FolderWatch::release(int wd, std::size_t folder) {
    std::lock_guard lock(mu_);
    auto held = files_.find(wd);
    if (held == files_.end()) return;
    std::vector<std::size_t>& folders = held->second;
    auto one = std::find(folders.begin(), folders.end(), folder);
    if (one != folders.end()) folders.erase(one);
    if (!folders.empty()) return;
    files_.erase(held);
    if (calls_.remove) calls_.remove(fd_.get(), wd);
}

FolderWatch::FileWatch& FolderWatch::FileWatch::operator=(FileWatch&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        wd_ = std::exchange(other.wd_, -1);
        folder_ = other.folder_;
    }
    return *this;
}

void FolderWatch::FileWatch::reset() {
    if (owner_) owner_->release(wd_, folder_);
    owner_ = nullptr;
    wd_ = -1;
}

bool FolderWatch::FileWatch::watching() const {
    if (!owner_) return false;
    std::lock_guard lock(owner_->mu_);
    return owner_->files_.count(wd_) > 0;
}

FolderWatch& shared_folder_watch() {
    static FolderWatch watch;
    return watch;
}

}  // namespace hollin
