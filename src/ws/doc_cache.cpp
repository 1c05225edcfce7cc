#include "ws/doc_cache.h"

#include <time.h>

#include <atomic>

namespace hollin {

namespace {

std::atomic<std::int64_t> settle_ns{std::chrono::nanoseconds(std::chrono::seconds(1)).count()};

std::int64_t ns_of(const struct timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

bool current_stamp(const std::filesystem::path& path, FileStamp& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    out = stamp_of(st);
    return true;
}

std::chrono::nanoseconds doc_cache_settle_time() {
    return std::chrono::nanoseconds(settle_ns.load());
}

void set_doc_cache_settle_time(std::chrono::nanoseconds t) {
    settle_ns = t.count();
}

bool stamp_settled(const FileStamp& stamp) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t latest = std::max(stamp.mtime_ns, stamp.ctime_ns);
    return ns_of(now) - latest >= settle_ns.load();
}

}  // namespace hollin
