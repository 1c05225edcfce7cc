#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "ws/doc.h"

namespace hollin {

// One state of a file as the system shows it. Rewriting, replacing, renaming
// over or touching a file changes at least one of these (the change time
// moves on even when the modification time is set back).
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st);

// The stamp of the path itself (a link is not followed); false when it
// cannot be looked up.
bool current_stamp(const std::filesystem::path& path, FileStamp& out);

// A file changed within this time of being read may change again within the
// same tick of the file system's clock without its stamp showing it, so its
// parsed form is not reused until it has been left alone that long.
std::chrono::nanoseconds doc_cache_settle_time();
void set_doc_cache_settle_time(std::chrono::nanoseconds t);

// True when a file of that stamp, read now, has been left alone long enough.
bool stamp_settled(const FileStamp& stamp);

// The parsed documents of the Markdown files of folders, each file read and
// parsed again only when its stamp changed. Every load gives what reading the
// files would give: the folder is listed anew each time and each file's stamp
// compared. Safe to share between threads.
template <typename T>
class DocCache {
  public:
    struct Loaded {
        std::filesystem::path path;
        std::shared_ptr<const T> value;
    };

    // parse(path, text, info) -> T, for each Markdown file of the folder that
    // reads as UTF-8 text, in list order; the others are left out.
    template <typename Parse>
    std::vector<Loaded> load(const std::filesystem::path& folder, Parse parse) {
        std::vector<Loaded> out;
        std::lock_guard<std::mutex> lock(mu_);
        Folder& held = folder_(folder.native());
        Folder fresh;
        for (const std::filesystem::path& path : list_md_files(folder)) {
            const std::string& name = path.native();
            auto it = held.find(name);
            FileStamp now;
            if (it != held.end() && it->second.settled && current_stamp(path, now) &&
                now == it->second.stamp) {
                out.push_back({path, it->second.value});
                fresh.emplace(name, std::move(it->second));
                continue;
            }
            struct stat st {};
            auto text = read_text_file(path, &st);
            if (!text) continue;
            Entry entry;
            entry.stamp = stamp_of(st);
            entry.settled = stamp_settled(entry.stamp);
            entry.value = std::make_shared<const T>(parse(path, std::move(*text), st));
            out.push_back({path, entry.value});
            fresh.emplace(name, std::move(entry));
        }
        held = std::move(fresh);
        return out;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        folders_.clear();
    }

  private:
    struct Entry {
        FileStamp stamp;
        bool settled = false;
        std::shared_ptr<const T> value;
    };
    using Folder = std::unordered_map<std::string, Entry>;

    // A few folders are held (a change of workspace leaves the old ones
    // behind); past that the others are let go.
    Folder& folder_(const std::string& key) {
        constexpr std::size_t kFolders = 8;
        if (!folders_.count(key) && folders_.size() >= kFolders) folders_.clear();
        return folders_[key];
    }

    std::mutex mu_;
    std::unordered_map<std::string, Folder> folders_;
};

}  // namespace hollin
