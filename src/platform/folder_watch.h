#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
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

// Tells whether folders may have changed since they were last asked about,
// from the kernel's change notification. A folder that cannot be watched
// (no notification at all, the watch limit reached, a file system that
// does not report changes) is never quiet: its callers read it as if no
// watch existed. Safe to share between threads.
class FolderWatch {
  public:
    explicit FolderWatch(WatchCalls calls = system_watch_calls());

    // True when the folder at `path`, now the folder (dev, ino), is watched
    // and nothing has changed in it since the last call for it. Otherwise
    // false, and the folder is watched from now on where it can be: the
    // caller reads it, and any change made from here on makes a later call
    // false, also one made while the caller reads.
    bool quiet(const std::string& path, dev_t dev, ino_t ino);

  private:
    struct Watch {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        int wd = -1;
        bool changed = false;
    };

    void take_events();
    Watch* find(const std::string& path);

    WatchCalls calls_;
    std::mutex mu_;
    UniqueFd fd_;
    bool tried_ = false;
    std::vector<Watch> watches_;
};

// The watch the document caches share.
FolderWatch& shared_folder_watch();

}  // namespace hollin
