#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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
    // read(2) of the descriptor: bytes read, or -1 with errno set.
    std::function<ssize_t(int fd, void* buf, std::size_t size)> read;
    // Whether the file system holding the folder reports every change made
    // to it: a network or user-space file system may take changes made on
    // another machine or behind its back without a word.
    std::function<bool(const char* path)> reports_changes;
};

WatchCalls system_watch_calls();

// Counts the changes the kernel tells of in folders, so that a reader of a
// folder can tell whether it changed since the reader last read it. A folder
// that cannot be watched (no notification at all, the watch limit reached, a
// file system that does not report changes) has no count: its readers read
// it as if no watch existed. Safe to share between threads and readers.
class FolderWatch {
  public:
    explicit FolderWatch(WatchCalls calls = system_watch_calls());

    // The count of changes of the folder at `path`, now the folder (dev,
    // ino), watched from this call on at the latest; none when it cannot be.
    // A reader that read the folder after a call that gave the same count as
    // this one has read it as it stands: any change made since the call
    // before, also while the reader read, makes the count differ.
    std::optional<std::uint64_t> changes(const std::string& path, dev_t dev, ino_t ino);

  private:
    struct Watch {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        int wd = -1;
        std::uint64_t changes = 0;
    };

    void take_events();
    Watch* find(const std::string& path);

    WatchCalls calls_;
    std::mutex mu_;
    UniqueFd fd_;
    bool tried_ = false;
    // Counts go on from one watch of a path to the next, so that a count
    // never comes back to one a reader saw.
    std::uint64_t next_ = 0;
    std::vector<Watch> watches_;
};

// The watch the document caches share.
FolderWatch& shared_folder_watch();

}  // namespace hollin
