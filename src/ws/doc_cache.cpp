/*
 * Supplies the file-level pieces DocCache builds on: stamps taken from stat results, a folder
 * descriptor, and a byte-sorted listing of the folder's Markdown names read through that
 * descriptor. It also checks whether a file still has a given stamp and whether it has been left
 * alone long enough. The settle time and watch delay are atomics, so setters and loads on other
 * threads need no lock.
 */
#include "ws/doc_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>

#include <algorithm>

#include <atomic>

namespace hollin {

namespace {

// Both default to one second and are read at each use, so a new value applies from the next check
// on.
std::atomic<std::int64_t> settle_ns{std::chrono::nanoseconds(std::chrono::seconds(1)).count()};
std::atomic<std::int64_t> watch_delay_ns{std::chrono::nanoseconds(std::chrono::seconds(1)).count()};

std::int64_t ns_of(const struct timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

UniqueFd open_folder(const std::filesystem::path& folder) {
    if (has_nul(folder.native())) return UniqueFd();
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::string> md_names_at(int dir_fd, std::vector<std::string>* links) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own: closing it leaves dir_fd open.
    int listing_fd = ::dup(dir_fd);
    if (listing_fd < 0) return names;
    // On success closedir closes listing_fd; it is closed by hand only when fdopendir fails.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
    if (!listing) {
        ::close(listing_fd);
        return names;
    }
    while (dirent* ent = ::readdir(listing.get())) {
        std::string_view name = ent->d_name;
        if (!is_md_name(name)) continue;
        names.emplace_back(name);
        // Any type other than regular file or directory counts as a possible link, including the
        // unknown type some file systems report.
        if (links && ent->d_type != DT_REG && ent->d_type != DT_DIR) links->emplace_back(name);
    }
    std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
    return names;
}

std::chrono::nanoseconds doc_cache_settle_time() {
    return std::chrono::nanoseconds(settle_ns.load());
}

void set_doc_cache_settle_time(std::chrono::nanoseconds t) {
    settle_ns = t.count();
}

std::chrono::nanoseconds doc_cache_watch_delay() {
    return std::chrono::nanoseconds(watch_delay_ns.load());
}

void set_doc_cache_watch_delay(std::chrono::nanoseconds t) {
    watch_delay_ns = t.count();
}

// Flags 0 follow a link, and a name that can no longer be stat'ed counts as changed.
bool stamp_unchanged_at(int dir_fd, const std::string& name, const FileStamp& stamp) {
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, 0) == 0 && stamp_of(st) == stamp;
}

// Uses the realtime clock because file times are wall-clock times. Example with the one-second
// default: a ctime of 10.2 s read at 10.9 s is 0.7 s old, so it is not settled. A stamp dated in
// the future does not settle until the clock passes it by the settle time.
bool stamp_settled(const FileStamp& stamp) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t latest = std::max(stamp.mtime_ns, stamp.ctime_ns);
    return ns_of(now) - latest >= settle_ns.load();
}

}  // namespace hollin
