#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folder_watch.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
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

// A file changed within this time of being read may change again within the
// same tick of the file system's clock without its stamp showing it, so its
// parsed form is not reused until it has been left alone that long.
std::chrono::nanoseconds doc_cache_settle_time();
void set_doc_cache_settle_time(std::chrono::nanoseconds t);

// True when a file of that stamp, read now, has been left alone long enough.
bool stamp_settled(const FileStamp& stamp);

// A folder of at least this many documents is read the first time without
// watching its files: a watch costs about a tenth of what reading a small
// file does, which a large workspace's first view would wait for. Its loads
// answer from what was read for doc_cache_watch_delay() (the rest of the
// refresh that read it); the first load after that watches the files,
// comparing each one's stamp, so that a change made meanwhile shows then.
inline constexpr std::size_t kWatchLaterFiles = 10000;
std::chrono::nanoseconds doc_cache_watch_delay();
void set_doc_cache_watch_delay(std::chrono::nanoseconds t);

// True when the file `name` of the folder open as `dir_fd` (a link
// followed) still has that stamp.
bool stamp_unchanged_at(int dir_fd, const std::string& name, const FileStamp& stamp);

// The Markdown file names of the folder open as `dir_fd`, in byte order (as
// list_md_files gives them); an unreadable folder gives none. `links` gets
// those that may be symbolic links.
std::vector<std::string> md_names_at(int dir_fd, std::vector<std::string>* links = nullptr);

// The folder opened for listing and reading its files; invalid when it cannot
// be opened. A link at the folder is followed, as listing it by path would.
UniqueFd open_folder(const std::filesystem::path& folder);

// The parsed documents of the Markdown files of folders, each file read and
// parsed again only when its stamp changed. Every load gives what reading the
// files would give: the folder is listed anew and each file's stamp compared,
// unless the folder watch says nothing in the folder, nor in any file kept,
// changed since the last load, which then answers again. A name that gave no
// document (a link to nothing yet, a file that may not be read, one left
// out) is looked at again at every load, and shows once it can be read.
// Safe to share between threads.
template <typename T>
class DocCache {
  public:
    explicit DocCache(FolderWatch& watch = shared_folder_watch()) : watch_(watch) {}

    // One document as parsed, with its full path. The same object comes back
    // from later loads for as long as its file stays unchanged.
    struct Item {
        std::filesystem::path path;
        T value;
    };
    using Loaded = std::shared_ptr<const Item>;

    // parse(path, text, info) -> T, for each Markdown file of the folder that
    // reads as UTF-8 text, in list order; the others are left out.
    template <typename Parse>
    std::vector<Loaded> load(const std::filesystem::path& folder, Parse parse) {
        auto leave_out = [](const std::filesystem::path&, std::string, const struct stat&) {
            return std::optional<T>();
        };
        return load(folder, parse, leave_out);
    }

    // The same, and for each file too large to be read whole,
    // parse_large(path, opening, info) -> optional T with its first
    // kDocHeadBytes; none leaves the file out.
    template <typename Parse, typename ParseLarge>
    std::vector<Loaded> load(const std::filesystem::path& folder, Parse parse,
                             ParseLarge parse_large) {
        std::lock_guard<std::mutex> lock(mu_);
        Folder& held = folder_(folder.native());
        ++held.pass;
        // Each file is looked up inside the open folder: one step of path
        // lookup per file instead of the whole path, and every name resolved
        // in the same folder even if the folder is replaced meanwhile.
        UniqueFd dir = open_folder(folder);
        if (unchanged(folder, dir, held)) return held.last;
        return read_folder(folder, dir, held, parse, parse_large);
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        folders_.clear();
    }

  private:
    struct Entry;
    struct Folder;
    using Kept = std::pair<const std::string, Entry>;

    template <typename Parse, typename ParseLarge>
    std::vector<Loaded> read_folder(const std::filesystem::path& folder, const UniqueFd& dir,
                                    Folder& held, Parse& parse, ParseLarge& parse_large) {
        std::vector<Loaded> out;
        held.reusable = false;
        held.last.clear();
        held.missing.clear();
        std::vector<std::string> links;
        std::vector<std::string> names;
        if (dir.valid()) names = md_names_at(dir.get(), &links);
        out.reserve(names.size());
        // A large folder's first reading answers before its files are
        // watched (kWatchLaterFiles).
        const bool watch = held.pass > 1 || names.size() < kWatchLaterFiles;
        bool settled = true;
        std::string text;
        for (std::string& name : names) {
            auto it = held.entries.find(name);
            if (it != held.entries.end() && it->second.settled &&
                kept_unchanged(folder, dir, *it)) {
                it->second.pass = held.pass;
                out.push_back(it->second.doc);
                continue;
            }
            Entry entry;
            std::optional<FileStamp> stamp =
                read_file(folder, dir, name, watch, text, entry, parse, parse_large);
            if (entry.doc) {
                entry.pass = held.pass;
                out.push_back(entry.doc);
                held.entries.insert_or_assign(std::move(name), std::move(entry));
                continue;
            }
            held.entries.erase(name);
            settled = settled && (!stamp || stamp_settled(*stamp));
            held.missing.push_back(Missing{std::move(name), stamp});
        }
        if (held.entries.size() != out.size()) {
            std::erase_if(held.entries, [&](const auto& e) { return e.second.pass != held.pass; });
        }
        // A file changed a moment ago may change again unseen by its stamp:
        // such a folder is read again at the next load. A file the watch
        // does not follow (past the most files watched), or that is a link,
        // whose target may be changed where no watch sees it, has its stamp
        // compared at each load instead; one not watched yet, when it is.
        held.checked.clear();
        for (const Kept& kept : held.entries) {
            settled = settled && kept.second.settled;
            if (watch && !kept.second.watch.watching()) held.checked.push_back(&kept);
        }
        for (const std::string& name : links) {
            auto it = held.entries.find(name);
            if (it != held.entries.end() && (!watch || it->second.watch.watching()))
                held.checked.push_back(&*it);
        }
        held.watch_at.reset();
        if (!watch) held.watch_at = std::chrono::steady_clock::now() + doc_cache_watch_delay();
        held.reusable = dir.valid() && settled;
        if (held.reusable) held.last = out;
        return out;
    }

    // A name of the folder that gave no document when it was read: one that
    // could not be opened has no stamp, one left out (not text, too large,
    // refused by its parser) the stamp it had.
    struct Missing {
        std::string name;
        std::optional<FileStamp> stamp;
    };

    // Reads and parses the file `name`, watched before it is read when
    // `watch` says so, into `entry`, which gets no document when the file is
    // left out. The file's stamp when it was opened; none when it could not
    // be opened.
    template <typename Parse, typename ParseLarge>
    std::optional<FileStamp> read_file(const std::filesystem::path& folder, const UniqueFd& dir,
                                       const std::string& name, bool watch, std::string& text,
                                       Entry& entry, Parse& parse, ParseLarge& parse_large) {
        struct stat st {};
        UniqueFd file(open_regular_follow_at(dir.get(), name, st));
        if (!file.valid()) return std::nullopt;
        const FileStamp opened = stamp_of(st);
        // Watched before it is read: a change made after the reading is
        // counted.
        if (watch) entry.watch = watch_.watch_file(folder.native(), file.get());
        std::error_code ec = read_open_regular(file.get(), st, text);
        const bool whole = !ec;
        if (ec == std::errc::file_too_large) ec = read_open_head(file.get(), kDocHeadBytes, text);
        if (ec || (whole && !is_valid_utf8(text))) return opened;
        // One document that cannot be taken in (memory ran short on it) is
        // left out like an unreadable one; the others still load.
        try {
            std::filesystem::path path = folder / name;
            std::optional<T> value;
            if (whole)
                value.emplace(parse(path, std::move(text), st));
            else
                value = parse_large(path, std::move(text), st);
            if (!value) return opened;
            entry.doc = std::make_shared<const Item>(Item{std::move(path), std::move(*value)});
        } catch (const std::bad_alloc&) {
            return opened;
        }
        entry.stamp = opened;
        entry.settled = stamp_settled(opened);
        return opened;
    }

    // Whether the kept file `kept` still has its stamp. One not watched yet
    // is watched first, while the watch takes more files.
    bool kept_unchanged(const std::filesystem::path& folder, const UniqueFd& dir, Kept& kept) {
        Entry& entry = kept.second;
        if (entry.watch.watching() || !watch_.watches_files(folder.native()))
            return stamp_unchanged_at(dir.get(), kept.first, entry.stamp);
        // Only named, not opened for reading: the watch needs the very file,
        // not its content.
        UniqueFd file(::openat(dir.get(), kept.first.c_str(), O_PATH | O_CLOEXEC));
        if (!file.valid()) return false;
        entry.watch = watch_.watch_file(folder.native(), file.get());
        struct stat st {};
        // Stamped again once watched: a change made before the watch was set
        // shows in the stamp, one made after it in the watch.
        return ::fstat(file.get(), &st) == 0 && stamp_of(st) == entry.stamp;
    }

    // Whether the last load of the folder answers this one: it was
    // reusable, the watch saw nothing change in the folder or its files
    // since, each file it does not follow has its stamp of then, and each
    // name that gave no document gives none still. Asked at every load, so
    // that the folder is watched from its first one on.
    bool unchanged(const std::filesystem::path& folder, const UniqueFd& dir, Folder& held) {
        std::optional<std::uint64_t> changes;
        if (dir.valid()) changes = watch_.changes(folder.native(), dir.get());
        const bool same = changes && held.changes == changes;
        held.changes = changes;
        if (!same || !held.reusable) return false;
        if (held.watch_at && std::chrono::steady_clock::now() >= *held.watch_at) return false;
        const bool kept = std::all_of(held.checked.begin(), held.checked.end(), [&](const Kept* k) {
            return stamp_unchanged_at(dir.get(), k->first, k->second.stamp);
        });
        return kept && std::all_of(held.missing.begin(), held.missing.end(),
                                   [&](const Missing& m) { return still_missing(dir, m); });
    }

    // A name left out has its stamp compared (a link's target may change
    // where no watch sees it); one that could not be opened is tried again
    // (a link's target may appear, a file be made readable through another
    // name of it).
    static bool still_missing(const UniqueFd& dir, const Missing& missing) {
        if (missing.stamp) return stamp_unchanged_at(dir.get(), missing.name, *missing.stamp);
        struct stat st {};
        UniqueFd file(open_regular_follow_at(dir.get(), missing.name, st));
        return !file.valid();
    }

    struct Entry {
        FileStamp stamp;
        bool settled = false;
        std::uint64_t pass = 0;  // the last load that listed the file
        std::shared_ptr<const Item> doc;
        FolderWatch::FileWatch watch;
    };
    struct Folder {
        std::uint64_t pass = 0;
        std::unordered_map<std::string, Entry> entries;
        // What the last load gave, when the next may give it again, and the
        // watch's count of changes the folder had when it was read.
        bool reusable = false;
        std::optional<std::uint64_t> changes;
        std::vector<std::shared_ptr<const Item>> last;
        // The files whose stamps are compared before the last load answers
        // (entries of `entries`, which stay where they are until the next
        // reading of the folder), and the names that gave no document.
        std::vector<const Kept*> checked;
        std::vector<Missing> missing;
        // When the files of a folder read without watching them are watched.
        std::optional<std::chrono::steady_clock::time_point> watch_at;
    };

    // A few folders are held (a change of workspace leaves the old ones
    // behind); past that the others are let go.
    Folder& folder_(const std::string& key) {
        constexpr std::size_t kFolders = 8;
        if (!folders_.count(key) && folders_.size() >= kFolders) folders_.clear();
        return folders_[key];
    }

    FolderWatch& watch_;
    std::mutex mu_;
    std::unordered_map<std::string, Folder> folders_;
};

}  // namespace hollin
