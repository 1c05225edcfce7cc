#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/text.h"
#include "platform/unique_fd.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

std::error_code nul_error() {
    return std::make_error_code(std::errc::invalid_argument);
}

std::error_code write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::error_code pwrite_all(int fd, const char* data, size_t size, off_t at) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return {};
}

// Copies the tail to `out_fd` at offset `base` on, data stretch by data
// stretch: a hole is skipped (and stays a hole), so a sparse file that claims
// a terabyte is not written out as one.
std::error_code copy_tail(int out_fd, off_t base, const FileTail& tail) {
    struct stat st {};
    if (::fstat(tail.fd, &st) != 0) return last_error();
    constexpr size_t kChunk = size_t{1} << 20;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
    if (!buf) return std::make_error_code(std::errc::not_enough_memory);
    off_t end = st.st_size;
    off_t at = tail.from;
    while (at < end) {
        off_t data_at = ::lseek(tail.fd, at, SEEK_DATA);
        if (data_at < 0 && errno == ENXIO) break;  // only a hole is left
        if (data_at < 0) data_at = at;             // no hole support: all data
        off_t hole_at = ::lseek(tail.fd, data_at, SEEK_HOLE);
        if (hole_at < 0 || hole_at > end) hole_at = end;
        for (off_t p = data_at; p < hole_at;) {
            size_t want = static_cast<size_t>(std::min<off_t>(hole_at - p, kChunk));
            ssize_t n = ::pread(tail.fd, buf.get(), want, p);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return last_error();
            if (n == 0) {  // the file was cut short meanwhile
                end = p;
                break;
            }
            if (std::error_code ec =
                    pwrite_all(out_fd, buf.get(), static_cast<size_t>(n), base + (p - tail.from)))
                return ec;
            p += n;
        }
        at = std::max(hole_at, at + 1);
    }
    if (::ftruncate(out_fd, base + (end - tail.from)) != 0) return last_error();
    return {};
}

std::atomic<unsigned long long> temp_counter{0};

// A name for a temporary file of this process in a folder, one not given
// before: ".<hint>.tmp-<pid>-<n>", which temp_file_pid reads.
std::string temp_name(std::string_view hint) {
    return "." + std::string(hint) + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(temp_counter.fetch_add(1));
}

using DirListing = std::unique_ptr<DIR, int (*)(DIR*)>;

// A listing of the open folder `dir_fd`, which stays open and the caller's.
// The listing reads through a duplicate, which shares the position of the
// original: it starts from the top. Null with errno set.
DirListing listing_of(int dir_fd) {
    int raw = ::dup(dir_fd);
    if (raw < 0) return DirListing(nullptr, ::closedir);
    DirListing listing(::fdopendir(raw), ::closedir);
    if (!listing) {
        int err = errno;
        ::close(raw);
        errno = err;
        return listing;
    }
    ::rewinddir(listing.get());
    return listing;
}

// Appends the names in `listing` but "." and "..".
std::error_code read_names(DIR* listing, std::vector<std::string>& names) {
    for (;;) {
        errno = 0;
        dirent* ent = ::readdir(listing);
        if (!ent) break;
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return errno != 0 ? last_error() : std::error_code();
}

class NotRegularCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "hollin.fs"; }
    std::string message(int code) const override {
        if (code == 4) return "the file was written by another program meanwhile";
        if (code == 3) return "the file was moved or replaced meanwhile";
        return code == 2 ? "a link, not followed" : "not a regular file";
    }
};

const NotRegularCategory& fs_category() {
    static const NotRegularCategory category;
    return category;
}

// Reads what is left of an open regular file (or a file of /proc, whose size
// reads as zero), refusing one that holds more than `limit` bytes: a sparse
// file can claim any size without taking any disk space.
std::error_code read_open_file(int fd, const struct stat& st, std::string& out, size_t limit) {
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return std::make_error_code(std::errc::file_too_large);
    // One byte more than the known size, so that a file read whole in one
    // call is recognised by the short read without a second call.
    size_t chunk = static_cast<size_t>(st.st_size) + 1;
    for (;;) {
        // A file that grows while it is read is held to the same bound.
        if (out.size() > limit) {
            out.clear();
            return std::make_error_code(std::errc::file_too_large);
        }
        size_t used = out.size();
        out.resize(used + chunk);
        ssize_t n = ::read(fd, out.data() + used, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                out.resize(used);
                continue;
            }
            out.clear();
            return last_error();
        }
        out.resize(used + static_cast<size_t>(n));
        if (n == 0 || (st.st_size > 0 && static_cast<size_t>(n) < chunk)) break;
        chunk = 65536;
    }
    return {};
}

std::error_code read_regular(int raw_fd, std::string& out, struct stat* info, size_t limit) {
    if (raw_fd < 0) return last_error();
    UniqueFd fd(raw_fd);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (info) *info = st;
    if (!S_ISREG(st.st_mode)) return not_regular_file_error();
    return read_open_regular(fd.get(), st, out, limit);
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens `name` (relative to `dir_fd`) with `flags` and keeps it only when it
// is a regular file (a FIFO, a device or a folder gives EINVAL); `st` gets
// its metadata. -1 with errno set.
int open_regular_with(int dir_fd, const char* name, int flags, mode_t mode, struct stat& st) {
    int fd = ::openat(dir_fd, name, flags, mode);
    if (fd < 0) return -1;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}

int open_folder_nofollow(const fs::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::string io_error_text(const std::error_code& ec) {
    return ec.message();
}

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

std::error_code not_regular_file_error() {
    return std::error_code(1, fs_category());
}

std::error_code linked_folder_error() {
    return std::error_code(2, fs_category());
}

std::error_code changed_file_error() {
    return std::error_code(3, fs_category());
}

std::error_code edited_file_error() {
    return std::error_code(4, fs_category());
}

bool same_unchanged_file(const struct stat& now, const struct stat& was) {
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
           now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

std::error_code open_folder_beneath(const fs::path& root, std::string_view rel, bool create,
                                    UniqueFd& out, std::string* step) {
    out.reset();
    if (has_nul(root.native()) || has_nul(rel)) return nul_error();
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return last_error();
    std::string_view rest = rel;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (step) *step = std::string(rel.substr(0, rel.size() - rest.size()));
        if (step && !rest.empty()) step->pop_back();
        if (name.empty() || name == "." || name == "..") return nul_error();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(dir.get(), name.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return last_error();
            next = ::openat(dir.get(), name.c_str(), flags);
        }
        if (next < 0) {
            // O_NOFOLLOW gives ELOOP for a link and O_DIRECTORY ENOTDIR for
            // anything else that is not a folder; both are refused alike.
            if (errno == ELOOP || errno == ENOTDIR) return linked_folder_error();
            return last_error();
        }
        dir.reset(next);
    }
    out = std::move(dir);
    return {};
}

std::error_code read_file_nofollow_at(int dir_fd, const std::string& name, std::string& out,
                                      size_t limit) {
    out.clear();
    if (has_nul(name)) return nul_error();
    return read_regular(::openat(dir_fd, name.c_str(), kReadFlags | O_NOFOLLOW), out, nullptr,
                        limit);
}

int open_regular_at(int dir_fd, const std::string& name, struct stat& st) {
    return open_regular_with(dir_fd, name.c_str(), kReadFlags | O_NOFOLLOW, 0, st);
}

int open_regular_follow_at(int dir_fd, const std::string& name, struct stat& st) {
    return open_regular_with(dir_fd, name.c_str(), kReadFlags, 0, st);
}

int open_append_regular_at(int dir_fd, const std::string& name, mode_t mode) {
    if (has_nul(name)) {
        errno = EINVAL;
        return -1;
    }
    struct stat st {};
    return open_regular_with(
        dir_fd, name.c_str(),
        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode, st);
}

int create_file_at(int dir_fd, const std::string& name, mode_t mode) {
    if (has_nul(name) || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir_fd, name.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST) {
        // Only the name goes; a file it was linked to is not touched.
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return -1;
        fd = ::openat(dir_fd, name.c_str(), flags, mode);
    }
    return fd;
}

std::error_code write_file_replace_at(int dir_fd, const std::string& name, std::string_view data,
                                      mode_t new_mode) {
    if (has_nul(name)) return nul_error();
    struct stat st {};
    bool had_file =
        ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    TempName tmp = write_temp_file_at(dir_fd, name.substr(0, 64), data,
                                      had_file ? st.st_mode & 07777 : new_mode);
    if (tmp.error) return tmp.error;
    // A link at the name is replaced by the rename, never written through.
    if (::renameat(dir_fd, tmp.name.c_str(), dir_fd, name.c_str()) != 0) {
        std::error_code ec = last_error();
        ::unlinkat(dir_fd, tmp.name.c_str(), 0);
        return ec;
    }
    return {};
}

namespace {

// What was found (`now`, absent when nothing could be looked at) compared
// with the file `was` describes: nothing when it is that file, unchanged.
std::error_code compare_file(const struct stat* now, const struct stat& was) {
    if (!now || now->st_dev != was.st_dev || now->st_ino != was.st_ino) return changed_file_error();
    return same_unchanged_file(*now, was) ? std::error_code() : edited_file_error();
}

// What `name` in the folder holds, a link at the name followed.
std::error_code compare_file_at(int dir_fd, const std::string& name, const struct stat& was) {
    struct stat st {};
    return compare_file(::fstatat(dir_fd, name.c_str(), &st, 0) == 0 ? &st : nullptr, was);
}

// The same for an entry moved from the folder `home_fd` into `dir_fd`, whose
// link, if it is one, still means what it meant there.
std::error_code compare_moved_file_at(int dir_fd, const std::string& name, int home_fd,
                                      const struct stat& was) {
    struct stat st {};
    UniqueFd fd(open_regular_from_at(dir_fd, name, home_fd, st));
    return compare_file(fd.valid() ? &st : nullptr, was);
}

}  // namespace

std::error_code replace_same_file_at(int dir_fd, const std::string& name, const struct stat& was,
                                     std::string_view data, const FileTail* tail) {
    if (has_nul(name)) return nul_error();
    TempName tmp = write_temp_file_at(dir_fd, name.substr(0, 64), data, was.st_mode & 07777, tail);
    if (tmp.error) return tmp.error;
    const char* tmp_name = tmp.name.c_str();
    // Looked at first, so that a file already changed is never swapped out:
    // a crash while it lay at the temporary name would leave it to the
    // cleaning of stale temporary files.
    if (std::error_code ec = compare_file_at(dir_fd, name, was)) {
        ::unlinkat(dir_fd, tmp_name, 0);
        return ec;
    }
    // The exchange takes the name only where something still holds it: a
    // move out of the folder before it leaves the name free, and no new
    // file is made there.
    if (::renameat2(dir_fd, tmp_name, dir_fd, name.c_str(), RENAME_EXCHANGE) != 0) {
        std::error_code ec = last_error();
        if (ec == std::errc::invalid_argument || ec == std::errc::function_not_supported) {
            // A file system without the exchange: the check and the rename
            // are two steps, as close together as they can be.
            ec = compare_file_at(dir_fd, name, was);
            if (!ec && ::renameat(dir_fd, tmp_name, dir_fd, name.c_str()) != 0) ec = last_error();
            if (!ec) return {};
        } else if (ec == std::errc::no_such_file_or_directory) {
            ec = changed_file_error();
        }
        ::unlinkat(dir_fd, tmp_name, 0);
        return ec;
    }
    // The temporary name now holds what was at the name: the file read, or
    // one another program put there or wrote into after the read, which
    // goes back with whatever was written into it.
    if (std::error_code ec = compare_file_at(dir_fd, tmp.name, was)) {
        if (::renameat2(dir_fd, tmp_name, dir_fd, name.c_str(), RENAME_EXCHANGE) == 0)
            ::unlinkat(dir_fd, tmp_name, 0);
        else
            (void)rename_noreplace_at(dir_fd, tmp.name, dir_fd, name);
        return ec;
    }
    ::unlinkat(dir_fd, tmp_name, 0);
    return {};
}

std::error_code move_same_file_at(int from_dir, const std::string& name, const struct stat& was,
                                  int to_dir) {
    if (has_nul(name)) return nul_error();
    if (std::error_code ec = rename_noreplace_at(from_dir, name, to_dir, name))
        return ec == std::errc::no_such_file_or_directory ? changed_file_error() : ec;
    if (std::error_code ec = compare_moved_file_at(to_dir, name, from_dir, was)) {
        (void)rename_noreplace_at(to_dir, name, from_dir, name);
        return ec;
    }
    return {};
}

int open_regular_from_at(int dir_fd, const std::string& name, int home_fd, struct stat& st) {
    if (has_nul(name)) {
        errno = EINVAL;
        return -1;
    }
    struct stat entry {};
    if (::fstatat(dir_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(entry.st_mode)) return open_regular_with(dir_fd, name.c_str(), kReadFlags, 0, st);
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), target, sizeof target - 1);
    if (n < 0) return -1;
    if (n == static_cast<ssize_t>(sizeof target - 1)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    target[n] = '\0';
    // An absolute link leads to the same file from anywhere.
    return open_regular_with(home_fd, target, kReadFlags, 0, st);
}

std::error_code rename_noreplace_at(int from_dir, const std::string& from, int to_dir,
                                    const std::string& to) {
    if (has_nul(from) || has_nul(to)) return nul_error();
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // File systems without RENAME_NOREPLACE: a hard link also refuses an
    // existing name.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return last_error();
    if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
        std::error_code ec = last_error();
        ::unlinkat(to_dir, to.c_str(), 0);
        return ec;
    }
    return {};
}

namespace {

// A folder nested this deep inside the trash is not the program's; its
// removal stops there instead of running out of descriptors.
constexpr int kMaxTreeDepth = 64;

std::error_code remove_tree_depth(int dir_fd, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return last_error();
        return {};
    }
    if (depth >= kMaxTreeDepth) return std::make_error_code(std::errc::too_many_links);
    UniqueFd inner(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid()) return last_error();
    DirListing listing = listing_of(inner.get());
    if (!listing) return last_error();
    std::vector<std::string> names;
    // A name the listing missed keeps the folder, whose removal then fails.
    (void)read_names(listing.get(), names);
    std::error_code first;
    for (const std::string& n : names) {
        std::error_code ec = remove_tree_depth(inner.get(), n, depth + 1);
        if (ec && !first) first = ec;
    }
    if (first) return first;
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return last_error();
    return {};
}

}  // namespace

std::error_code remove_tree_at(int dir_fd, const std::string& name) {
    if (has_nul(name) || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return nul_error();
    return remove_tree_depth(dir_fd, name, 0);
}

std::error_code read_open_regular(int fd, const struct stat& st, std::string& out, size_t limit) {
    out.clear();
    try {
        return read_open_file(fd, st, out, limit);
    } catch (const std::bad_alloc&) {
        // Memory may run short below the bound too; the file is then skipped
        // like any other that cannot be read.
        out.clear();
        out.shrink_to_fit();
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code read_file(const fs::path& path, std::string& out, struct stat* info, size_t limit) {
    out.clear();
    if (has_nul(path.native())) return nul_error();
    return read_regular(::open(path.c_str(), kReadFlags), out, info, limit);
}

std::error_code read_file_at(int dir_fd, const char* name, std::string& out, struct stat* info,
                             size_t limit) {
    out.clear();
    return read_regular(::openat(dir_fd, name, kReadFlags), out, info, limit);
}

std::error_code read_open_head(int fd, size_t bytes, std::string& out) {
    out.clear();
    try {
        out.resize(bytes);
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::pread(fd, out.data() + got, bytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            return last_error();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return {};
}

int open_regular(const fs::path& path, struct stat& st) {
    if (has_nul(path.native())) {
        errno = EINVAL;
        return -1;
    }
    return open_regular_with(AT_FDCWD, path.c_str(), kReadFlags, 0, st);
}

std::error_code empty_folder_files_at(int dir_fd) {
    DirListing listing = listing_of(dir_fd);
    if (!listing) return last_error();
    std::error_code first_error;
    for (;;) {
        errno = 0;
        dirent* ent = ::readdir(listing.get());
        if (!ent) break;
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        if (::unlinkat(dir_fd, ent->d_name, 0) != 0 && !first_error) first_error = last_error();
    }
    if (errno != 0 && !first_error) first_error = last_error();
    return first_error;
}

namespace {

Result<std::string> text_read(const std::error_code& ec, std::string text) {
    if (ec) return fail(io_error_text(ec));
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path, struct stat* info) {
    std::string text;
    std::error_code ec = read_file(path, text, info);
    return text_read(ec, std::move(text));
}

Result<std::string> read_open_text(int fd, const struct stat& st) {
    std::string text;
    std::error_code ec = read_open_regular(fd, st, text);
    return text_read(ec, std::move(text));
}

long temp_file_pid(std::string_view name) {
    size_t mark = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark == 0) return 0;
    std::string_view rest = name.substr(mark + 5);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
    auto all_digits = [](std::string_view d) {
        return d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view pid = rest.substr(0, dash);
    if (!all_digits(pid) || !all_digits(rest.substr(dash + 1)) || pid.size() > 9) return 0;
    return std::stol(std::string(pid));
}

void remove_stale_temp_files(const fs::path& folder) {
    if (has_nul(folder.native())) return;
    UniqueFd held(open_folder_nofollow(folder));
    if (held.valid()) remove_stale_temp_files_at(held.get());
}

void remove_stale_temp_files_at(int dir_fd) {
    DirListing listing = listing_of(dir_fd);
    if (!listing) return;
    const long self = ::getpid();
    while (dirent* ent = ::readdir(listing.get())) {
        long pid = temp_file_pid(ent->d_name);
        if (pid <= 0) continue;
        // A live writer's file is still on its way to its name.
        if (pid != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) ::unlinkat(dir_fd, ent->d_name, 0);
    }
}

TempFile write_temp_file(const fs::path& folder, std::string_view hint, std::string_view data,
                         mode_t mode, const FileTail* tail) {
    TempFile tmp;
    if (has_nul(folder.native()) || has_nul(hint)) {
        tmp.error = nul_error();
        return tmp;
    }
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        tmp.error = last_error();
        return tmp;
    }
    TempName named = write_temp_file_at(dir.get(), hint, data, mode, tail);
    tmp.path = folder / named.name;
    tmp.error = named.error;
    return tmp;
}

TempName write_temp_file_at(int dir_fd, std::string_view hint, std::string_view data, mode_t mode,
                            const FileTail* tail) {
    TempName tmp;
    if (has_nul(hint)) {
        tmp.error = nul_error();
        return tmp;
    }
    for (int attempt = 0;; ++attempt) {
        tmp.name = temp_name(hint);
        int raw = ::openat(dir_fd, tmp.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (raw < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            tmp.error = last_error();
            return tmp;
        }
        UniqueFd fd(raw);
        std::error_code ec;
        if (::fchmod(fd.get(), mode) != 0) ec = last_error();
        if (!ec) ec = write_all(fd.get(), data);
        if (!ec && tail) ec = copy_tail(fd.get(), static_cast<off_t>(data.size()), *tail);
        if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
        // Closed here, not by the owner, so that a failing close is reported.
        if (!ec && ::close(fd.release()) != 0) ec = last_error();
        if (ec) {
            ::unlinkat(dir_fd, tmp.name.c_str(), 0);
            tmp.error = ec;
        }
        return tmp;
    }
}

void remove_quietly(const fs::path& path) {
    ::unlink(path.c_str());
}

std::error_code write_file_replace(const fs::path& path, std::string_view data, mode_t new_mode) {
    if (has_nul(path.native())) return nul_error();
    struct stat st {};
    bool had_file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The hint only makes a stray temporary file recognisable; keep it short
    // so that the temporary name stays within the name length limit.
    std::string hint = path.filename().native().substr(0, 64);
    TempFile tmp =
        write_temp_file(folder_of(path), hint, data, had_file ? st.st_mode & 07777 : new_mode);
    if (tmp.error) return tmp.error;
    if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
        std::error_code ec = last_error();
        remove_quietly(tmp.path);
        return ec;
    }
    return {};
}

Status write_file(const fs::path& path, std::string_view data) {
    if (std::error_code ec = write_file_replace(path, data)) return fail(io_error_text(ec));
    return ok_status();
}

std::error_code rename_noreplace(const fs::path& from, const fs::path& to) {
    return rename_noreplace_at(AT_FDCWD, from.native(), AT_FDCWD, to.native());
}

std::error_code write_file_new(const fs::path& path, std::string_view data) {
    if (has_nul(path.native())) return nul_error();
    TempFile tmp = write_temp_file(folder_of(path), "new", data, 0644);
    if (tmp.error) return tmp.error;
    std::error_code ec = rename_noreplace(tmp.path, path);
    if (ec) remove_quietly(tmp.path);
    return ec;
}

bool path_exists(const fs::path& path) {
    if (has_nul(path.native())) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    if (has_nul(a.native()) || has_nul(b.native())) return false;
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::error_code list_dir_at(int dir_fd, std::vector<std::string>& names) {
    names.clear();
    DirListing listing = listing_of(dir_fd);
    if (!listing) return last_error();
    return read_names(listing.get(), names);
}

std::error_code list_dir(const fs::path& folder, std::vector<std::string>& names) {
    names.clear();
    if (has_nul(folder.native())) return nul_error();
    DirListing listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return last_error();
    return read_names(listing.get(), names);
}

}  // namespace hollin
