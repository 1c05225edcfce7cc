#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"

namespace hollin {

// The kernel calls a FolderWatch makes, replaceable so that tests can play
// the kernel's part: a queue that overflows, a watch limit reached.
struct WatchCalls {
    // inotify_init1(IN_NONBLOCK | IN_CLOEXEC): a descriptor, or -1.
    std::function<int()> init;
    // inotify_add_watch: a watch descriptor, or -1.
    std::function<int(int fd, const char* path, std::uint32_t mask)> add;
    // inotify_rm_watch.
    std::function<void(int fd, int wd)> remove;
    // read(2) of the descriptor: bytes read, or -1 with errno set.
    std::function<ssize_t(int fd, void* buf, std::size_t size)> read;
    // Whether the file system holding the folder reports every change made
    // to it: a network or user-space file system may take changes made on
    // another machine or behind its back without a word.
    std::function<bool(const char* path)> reports_changes;
    // The most files watched at once: each watch holds a little of the
    // kernel's memory, and the watches are counted against a limit shared
    // with the user's other programs.
    std::size_t file_watches = 0;
};

WatchCalls system_watch_calls();

// Counts the changes the kernel tells of in folders, so that a reader of a
// folder can tell whether it changed since the reader last read it. A folder
// that cannot be watched (no notification at all, the watch limit reached, a
// file system that does not report changes) has no count: its readers read
// it as if no watch existed. Safe to share between threads and readers.
//
// A watch of a folder hears of what is done through the folder's names only:
// a file written through a name it has elsewhere too (a hard link made at
// any time, a snapshot made of links) is heard of by a watch of the file
// itself, which a reader sets on each file it keeps (watch_file).
class FolderWatch {
  public:
    explicit FolderWatch(WatchCalls calls = system_watch_calls());
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The count of changes of the folder open as `dir_fd`, known by `path`,
    // watched from this call on at the latest; none when it cannot be. The
    // watch is set on the folder the descriptor holds, whatever the path
    // names by then. A reader that read the folder after a call that gave
    // the same count as this one has read it as it stands: any change made
    // since the call before, also while the reader read, makes the count
    // differ.
    std::optional<std::uint64_t> changes(const std::string& path, int dir_fd);

    // A watch of one file, which counts every change of the file, made
    // through any of its names, as a change of the folder it was read from.
    // Held by the reader for as long as it keeps what it read of the file.
    class FileWatch {
      public:
        FileWatch() = default;
        FileWatch(FileWatch&& other) noexcept { *this = std::move(other); }
        FileWatch& operator=(FileWatch&& other) noexcept;
        FileWatch(const FileWatch&) = delete;
        FileWatch& operator=(const FileWatch&) = delete;
        ~FileWatch() { reset(); }

        // Whether the file's changes are still counted: false when it was
        // never watched or the kernel has dropped its watch.
        bool watching() const;

      private:
        friend class FolderWatch;
        void reset();

        FolderWatch* owner_ = nullptr;
        int wd_ = -1;
        std::size_t folder_ = 0;
    };

    // Watches the file open as `file_fd`, of the folder `path` watched
    // through changes(). None when the folder is not watched, or the files
    // watched are as many as may be: its reader checks it by other means.
    // Set before the file is read, a change made once it was read is counted.
    //
    // The first time the kernel refuses a watch for lack of room (another
    // program holds the rest of the user's limit), half the files' watches
    // are given back and no file is watched any more: the user's other
    // programs keep some. The folders of the files given back count a
    // change, so that their readers learn it at their next look.
    FileWatch watch_file(const std::string& path, int file_fd);

    // Whether watch_file would watch a file of the folder `path` now: a
    // reader asks before it opens a file only to watch it.
    bool watches_files(const std::string& path);

  private:
    struct Watch {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        int wd = -1;
        std::uint64_t changes = 0;
    };

    void take_events();
    void count_change(int wd, bool gone);
    Watch* find(const std::string& path);
    void release(int wd, std::size_t folder);
    int add(const std::string& path, std::uint32_t mask);
    void give_back_files();
    bool takes_files() const;

    WatchCalls calls_;
    std::mutex mu_;
    UniqueFd fd_;
    bool tried_ = false;
    // The kernel refused a watch for lack of room: files are watched no more.
    bool full_ = false;
    // Counts go on from one watch of a path to the next, so that a count
    // never comes back to one a reader saw.
    std::uint64_t next_ = 0;
    std::vector<Watch> watches_;
    // Each watched file: the folders (indices into watches_) it counts for,
    // one for each holder. A file in two folders, or held twice, shares the
    // kernel's one watch of it.
    std::unordered_map<int, std::vector<std::size_t>> files_;
};

// The watch the document caches share.
FolderWatch& shared_folder_watch();

}  // namespace hollin
