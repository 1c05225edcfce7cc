#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace hollin {

// The operating system's own text for an I/O error, untranslated.
std::string io_error_text(const std::error_code& ec);

// A path that holds a NUL byte would be cut short by the system calls, so
// every helper below refuses it with EINVAL.
bool has_nul(std::string_view s);

// The most any reader takes in whole: a document, a record or a list of
// records. Nothing the program writes comes near it; a larger file is one
// that cannot be read.
inline constexpr std::size_t kMaxReadSize = std::size_t{16} << 20;

// Reads a whole file as bytes; `info`, when given, receives the open file's
// metadata (saving a second lookup of the path). Only a regular file is
// read: the file is opened without blocking and anything else (a FIFO, a
// device, a folder, also behind a symbolic link) is refused with
// not_regular_file_error(), so that no file in a workspace can hang the
// reader or feed it without end. A file larger than `limit` (a sparse file
// may claim a terabyte) is refused with EFBIG before anything is read, and a
// shortage of memory while reading is an error too, never an exception.
std::error_code read_file(const std::filesystem::path& path, std::string& out,
                          struct stat* info = nullptr, std::size_t limit = kMaxReadSize);

std::error_code not_regular_file_error();

// read_file for `name` inside the folder open as `dir_fd` (a link at the name
// is followed, as read_file follows one); only the last step of the path is
// looked up.
std::error_code read_file_at(int dir_fd, const char* name, std::string& out,
                             struct stat* info = nullptr, std::size_t limit = kMaxReadSize);

// The first `bytes` bytes of a regular file already open as `fd`, or all of
// a shorter one, from its first byte; for a file too large to read whole.
std::error_code read_open_head(int fd, std::size_t bytes, std::string& out);

// Opens a regular file for reading without blocking (a FIFO or a device in
// its place is refused with EINVAL) and fills `st`; -1 with errno set.
int open_regular(const std::filesystem::path& path, struct stat& st);

// Opens the folder `rel` (folder names joined by "/") beneath `root` one step
// at a time, following a symbolic link at none of the steps below the root
// (the root itself is the person's choice and may be one). With `create`, a
// missing step is made (mode 0755). A link, or anything else that is not a
// folder, in place of a step is refused with linked_folder_error(); `step`
// then holds `rel` up to that step, for the message.
std::error_code open_folder_beneath(const std::filesystem::path& root, std::string_view rel,
                                    bool create, UniqueFd& out, std::string* step = nullptr);

std::error_code linked_folder_error();

// The *_at helpers below work inside a folder open as `dir_fd` and follow no
// link at `name`: a link there is refused (or, for writes, replaced).
std::error_code read_file_nofollow_at(int dir_fd, const std::string& name, std::string& out,
                                      std::size_t limit = kMaxReadSize);
// Opens a regular file for reading without blocking (a FIFO or a device in
// its place is refused with EINVAL) and fills `st`; -1 with errno set.
int open_regular_at(int dir_fd, const std::string& name, struct stat& st);
// The same, following a link at `name` as read_file_at does.
int open_regular_follow_at(int dir_fd, const std::string& name, struct stat& st);
// Reads the rest of a regular file already open as `fd` (`st` its metadata,
// as open_regular_at gives it), with the bounds of read_file.
std::error_code read_open_regular(int fd, const struct stat& st, std::string& out,
                                  std::size_t limit = kMaxReadSize);

// Opens a regular file for appending, creating it when absent; a symbolic
// link, a FIFO or a device in its place is refused (negative, errno set).
int open_append_regular_at(int dir_fd, const std::string& name, mode_t mode);
// Creates `name` afresh for writing and returns its descriptor (negative
// with errno set on failure). An entry already there, a symbolic or hard
// link included, is removed first instead of being opened, so whatever it
// pointed to stays as it was.
int create_file_at(int dir_fd, const std::string& name, mode_t mode);
std::error_code write_file_replace_at(int dir_fd, const std::string& name, std::string_view data,
                                      mode_t new_mode = 0644);
struct FileTail;

// Replaces `name` in the folder open as `dir_fd` with `data` (then `tail`)
// only while the name still holds the file `was` describes (the one that
// was read, a link at the name followed), unchanged since: the new text goes
// to a temporary file, which is exchanged with the name in one step; when
// the file swapped out is not the one read, or was written meanwhile, it is
// swapped back. changed_file_error() when the name was gone or held another
// file, edited_file_error() when the file was written in place after `was`
// was taken; nothing is then changed (what was written in place meanwhile
// stays, being in the very file that goes back), and a name that was gone
// is not made again. A crash leaves the old text or the new one at the
// name. The new file keeps the permission bits of `was`.
std::error_code replace_same_file_at(int dir_fd, const std::string& name, const struct stat& was,
                                     std::string_view data, const FileTail* tail = nullptr);
// Moves `name` into the folder open as `to_dir` (same file system, same
// name, nothing there replaced) only when it holds the file `was` describes,
// unchanged since: the move fails when the name is gone, and the file is put
// back when it is another one or was written meanwhile (changed_file_error()
// and edited_file_error(), as for replace_same_file_at). A link at the name
// is moved as the link and still counts as the file it leads to from
// `from_dir`.
std::error_code move_same_file_at(int from_dir, const std::string& name, const struct stat& was,
                                  int to_dir);
std::error_code changed_file_error();
std::error_code edited_file_error();

// Whether `now` is the file `was` describes, neither replaced nor written
// since: the same file with the same size and last-write time. Its change
// time is not compared, which a rename of the file moves too.
bool same_unchanged_file(const struct stat& now, const struct stat& was);

// Opens for reading the regular file at `name` in the folder `dir_fd`, or the
// one a link there leads to, the link read as if it still lay in the folder
// `home_fd` it was moved out of; fills `st`. -1 with errno set.
int open_regular_from_at(int dir_fd, const std::string& name, int home_fd, struct stat& st);

// renameat2 without replacing; AT_FDCWD stands for a plain path.
std::error_code rename_noreplace_at(int from_dir, const std::string& from, int to_dir,
                                    const std::string& to);
// Removes `name` and, when it is a folder, everything inside it, never
// following a link (a link inside is removed as a link).
std::error_code remove_tree_at(int dir_fd, const std::string& name);
// Removes every entry that is not a folder: a symbolic link among them is
// removed, never followed.
std::error_code empty_folder_files_at(int dir_fd);
void remove_stale_temp_files_at(int dir_fd);

// Reads a whole file that must be valid UTF-8; the error is the I/O text or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, struct stat* info = nullptr);
// The same for a file open as `fd`, whose stat is `st`.
Result<std::string> read_open_text(int fd, const struct stat& st);

// Replaces the file's content as a whole: the bytes go to a temporary file
// in the same folder, which is then renamed over the old one. A failure at
// any point leaves the old file as it was. An existing file's permission
// bits are kept; a new file gets `new_mode`.
std::error_code write_file_replace(const std::filesystem::path& path, std::string_view data,
                                   mode_t new_mode = 0644);
Status write_file(const std::filesystem::path& path, std::string_view data);

// Writes a new file that must not exist yet (EEXIST otherwise, also for a
// dangling symbolic link): a temporary file renamed into place without
// replacing anything, so the name is never followed and never overwritten.
std::error_code write_file_new(const std::filesystem::path& path, std::string_view data);

// The bytes of the open file `fd` from offset `from` to its end, written
// after a temporary file's data: a file too large to hold in memory is copied
// through a small buffer, and its holes stay holes.
struct FileTail {
    int fd = -1;
    off_t from = 0;
};

// Like write_file_new, but tries names from `next` until one is free:
// `next(0)` is the first candidate. Returns the name used. With `tail`, the
// new file holds `data` and then that part of another file.
template <typename NextName>
Result<std::filesystem::path> write_file_new_name(const std::filesystem::path& folder,
                                                  std::string_view data, NextName next,
                                                  const FileTail* tail = nullptr);

// Renames `from` to the first name from `next` that is free in `to_dir`
// (`next(0)` the first candidate), never replacing anything; `used` gets the
// name taken.
template <typename NextName>
std::error_code rename_to_free_name_at(int from_dir, const std::string& from, int to_dir,
                                       NextName next, std::string& used);

// rename(2) that never replaces the target (EEXIST when it exists).
std::error_code rename_noreplace(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// True when the path names anything, a dangling symbolic link included.
bool path_exists(const std::filesystem::path& path);

// True when both paths name one folder or file: the same text, or, links
// followed, the same file on the same device.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The entry names of a folder, unsorted; "." and ".." left out.
std::error_code list_dir(const std::filesystem::path& folder, std::vector<std::string>& names);
std::error_code list_dir_at(int dir_fd, std::vector<std::string>& names);

// The process id in the name of a temporary file of the writers above
// (".<hint>.tmp-<pid>-<n>"), or 0 when the name is not one.
long temp_file_pid(std::string_view name);

// Removes the temporary files of the writers above that a process which is
// no longer running left in `folder` (a crash between writing and renaming).
// Links are not followed; other entries are left alone.
void remove_stale_temp_files(const std::filesystem::path& folder);

// Internal pieces of write_file_new_name.
struct TempFile {
    std::filesystem::path path;
    std::error_code error;
};
TempFile write_temp_file(const std::filesystem::path& folder, std::string_view hint,
                         std::string_view data, mode_t mode, const FileTail* tail = nullptr);
struct TempName {
    std::string name;
    std::error_code error;
};
TempName write_temp_file_at(int dir_fd, std::string_view hint, std::string_view data, mode_t mode,
                            const FileTail* tail = nullptr);
void remove_quietly(const std::filesystem::path& path);

template <typename NextName>
std::error_code rename_to_free_name_at(int from_dir, const std::string& from, int to_dir,
                                       NextName next, std::string& used) {
    for (unsigned long long i = 0;; ++i) {
        used = next(i);
        std::error_code ec = rename_noreplace_at(from_dir, from, to_dir, used);
        if (ec != std::errc::file_exists) return ec;
    }
}

template <typename NextName>
Result<std::filesystem::path> write_file_new_name(const std::filesystem::path& folder,
                                                  std::string_view data, NextName next,
                                                  const FileTail* tail) {
    TempFile tmp = write_temp_file(folder, "new", data, 0644, tail);
    if (tmp.error) return fail(io_error_text(tmp.error));
    auto in_folder = [&](unsigned long long i) { return (folder / next(i)).native(); };
    std::string target;
    if (std::error_code ec =
            rename_to_free_name_at(AT_FDCWD, tmp.path.native(), AT_FDCWD, in_folder, target)) {
        remove_quietly(tmp.path);
        return fail(io_error_text(ec));
    }
    return std::filesystem::path(target);
}

}  // namespace hollin
