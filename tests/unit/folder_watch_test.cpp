#include "platform/folder_watch.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ws/doc_cache.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put_file;
using testing::TempDir;

// The texts of the folder's documents as the cache loads them.
std::vector<std::string> texts_of(DocCache<std::string>& cache, const fs::path& folder) {
    auto parse = [](const fs::path&, std::string t, const struct stat&) { return t; };
    std::vector<std::string> out;
    for (const auto& doc : cache.load(folder, parse)) out.push_back(doc->value);
    return out;
}

// One reader of folders: whether a folder is as it was when this reader last
// asked.
struct Reader {
    std::map<fs::path, std::uint64_t> seen;

    bool quiet(FolderWatch& watch, const fs::path& folder) {
        UniqueFd dir = open_folder(folder);
        EXPECT_TRUE(dir.valid()) << folder;
        std::optional<std::uint64_t> changes = watch.changes(folder.native(), dir.get());
        const bool same = changes && seen.count(folder) && seen[folder] == *changes;
        if (changes)
            seen[folder] = *changes;
        else
            seen.erase(folder);
        return same;
    }
};

TEST(FolderWatch, EachReaderIsToldOfAChange) {
    TempDir dir;
    put_file(dir / "a.md", "alpha");
    FolderWatch watch;
    Reader first, second;
    EXPECT_FALSE(first.quiet(watch, dir.path()));
    EXPECT_FALSE(second.quiet(watch, dir.path()));
    EXPECT_TRUE(first.quiet(watch, dir.path()));
    EXPECT_TRUE(second.quiet(watch, dir.path()));
    put_file(dir / "a.md", "ALPHA");
    EXPECT_FALSE(first.quiet(watch, dir.path()));
    EXPECT_FALSE(second.quiet(watch, dir.path()))
        << "the first reader's look leaves the change to tell";
    EXPECT_TRUE(second.quiet(watch, dir.path()));
}

TEST(FolderWatch, ChangesMadeByAnotherProgramEndTheQuiet) {
    TempDir dir;
    const fs::path folder = dir.path() / "docs";
    put_file(folder / "a.md", "alpha");
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a file written", [&] { put_file(folder / "a.md", "ALPHA"); }},
        {"a file made", [&] { put_file(folder / "b.md", "bravo"); }},
        {"a file renamed over another",
         [&] {
             put_file(folder / "c.tmp", "charlie");
             fs::rename(folder / "c.tmp", folder / "b.md");
         }},
        {"a file removed", [&] { fs::remove(folder / "b.md"); }},
        {"a file's times set",
         [&] { ::utimensat(AT_FDCWD, (folder / "a.md").c_str(), nullptr, 0); }},
        {"a file's mode changed", [&] { fs::permissions(folder / "a.md", fs::perms::owner_read); }},
        {"the folder replaced by another",
         [&] {
             fs::rename(folder, dir.path() / "old");
             put_file(folder / "a.md", "alpha");
         }},
    };
    FolderWatch watch;
    Reader reader;
    EXPECT_FALSE(reader.quiet(watch, folder)) << "not watched before the first call";
    EXPECT_TRUE(reader.quiet(watch, folder));
    EXPECT_TRUE(reader.quiet(watch, folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_FALSE(reader.quiet(watch, folder));
        EXPECT_TRUE(reader.quiet(watch, folder)) << "quiet again once the change was told";
    }
}

// Plays the kernel: one notification descriptor, watches as the test says,
// and the events the test queues.
struct ScriptedKernel {
    int init_result = 100;
    int add_result = 1;
    int add_errno = ENOSPC;
    bool reports = true;
    int adds = 0;
    int removes = 0;
    std::size_t file_watches = 1000;
    int read_errno = EAGAIN;
    std::deque<std::string> reads;

    void queue(int wd, std::uint32_t mask) {
        inotify_event ev{};
        ev.wd = wd;
        ev.mask = mask;
        std::string bytes(sizeof ev, '\0');
        std::memcpy(bytes.data(), &ev, sizeof ev);
        reads.push_back(bytes);
    }

    WatchCalls calls() {
        WatchCalls c;
        c.init = [this] { return init_result < 0 ? -1 : ::dup(0); };
        c.add = [this](int, const char*, std::uint32_t) {
            ++adds;
            if (add_result < 0) errno = add_errno;
            return add_result;
        };
        c.read = [this](int, void* buf, std::size_t size) -> ssize_t {
            if (reads.empty()) {
                // A failed read fails once.
                errno = read_errno;
                read_errno = EAGAIN;
                return -1;
            }
            std::string next = reads.front();
            reads.pop_front();
            std::size_t n = std::min(size, next.size());
            std::memcpy(buf, next.data(), n);
            return static_cast<ssize_t>(n);
        };
        c.remove = [this](int, int) { ++removes; };
        c.reports_changes = [this](const char*) { return reports; };
        c.file_watches = file_watches;
        return c;
    }
};

TEST(FolderWatch, WhatTheKernelSaysOrCannotSay) {
    TempDir dir;
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    struct Case {
        const char* what;
        std::function<void(ScriptedKernel&)> setup;  // before the first call
        std::function<void(ScriptedKernel&)> event;  // once both are quiet; none if null
        bool a_quiet, b_quiet;                       // at the call after the event
    } cases[] = {
        {"nothing happened", nullptr, [](ScriptedKernel&) {}, true, true},
        {"a change in one folder", nullptr, [](ScriptedKernel& k) { k.queue(1, IN_MODIFY); }, false,
         true},
        {"the queue overflowed", nullptr, [](ScriptedKernel& k) { k.queue(-1, IN_Q_OVERFLOW); },
         false, false},
        {"the events could not be read", nullptr, [](ScriptedKernel& k) { k.read_errno = EIO; },
         false, false},
        {"the watch limit was reached", [](ScriptedKernel& k) { k.add_result = -1; }, nullptr,
         false, false},
        {"no notification at all", [](ScriptedKernel& k) { k.init_result = -1; }, nullptr, false,
         false},
        {"a file system that reports no changes", [](ScriptedKernel& k) { k.reports = false; },
         nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedKernel kernel;
        if (c.setup) c.setup(kernel);
        FolderWatch watch(kernel.calls());
        Reader reader;
        // Both folders get the same watch descriptor from the script; the
        // second is told apart by a descriptor of its own.
        EXPECT_FALSE(reader.quiet(watch, a));
        kernel.add_result = kernel.add_result < 0 ? -1 : 2;
        EXPECT_FALSE(reader.quiet(watch, b));
        bool watched = c.event != nullptr;
        EXPECT_EQ(reader.quiet(watch, a), watched);
        EXPECT_EQ(reader.quiet(watch, b), watched);
        if (watched) c.event(kernel);
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(reader.quiet(watch, a), again ? watched : c.a_quiet);
            EXPECT_EQ(reader.quiet(watch, b), again ? watched : c.b_quiet);
        }
        if (!kernel.reports) {
            EXPECT_EQ(kernel.adds, 0) << "such a folder is not watched";
        }
    }
}

TEST(FolderWatch, AWatchTheKernelDroppedIsSetAgain) {
    TempDir dir;
    ScriptedKernel kernel;
    FolderWatch watch(kernel.calls());
    Reader reader;
    EXPECT_FALSE(reader.quiet(watch, dir.path()));
    EXPECT_TRUE(reader.quiet(watch, dir.path()));
    kernel.queue(1, IN_IGNORED);
    EXPECT_FALSE(reader.quiet(watch, dir.path()));
    EXPECT_EQ(kernel.adds, 2);
    EXPECT_TRUE(reader.quiet(watch, dir.path()));
}

TEST(FolderWatch, TwoDocumentCachesOfOneFolderEachSeeAChange) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    TempDir dir;
    put_file(dir / "a.md", "alpha");
    FolderWatch watch;
    DocCache<std::string> first(watch), second(watch);
    auto text = [&](DocCache<std::string>& cache) {
        auto parse = [](const fs::path&, std::string t, const struct stat&) { return t; };
        return cache.load(dir.path(), parse).at(0)->value;
    };
    for (auto* cache : {&first, &second, &first, &second}) EXPECT_EQ(text(*cache), "alpha");
    put_file(dir / "a.md", "ALPHA");
    EXPECT_EQ(text(first), "ALPHA");
    EXPECT_EQ(text(second), "ALPHA");
    set_doc_cache_settle_time(saved);
}

// A document may be changed through a name it has elsewhere (a link, a second
// hard link), which no watch of its folder is told of.
TEST(FolderWatch, DocumentCacheSeesChangesMadeThroughAnotherName) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    const std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>> cases[] = {
        {"hard link",
         [](const fs::path& doc, const fs::path& other) { fs::create_hard_link(other, doc); }},
        {"symbolic link",
         [](const fs::path& doc, const fs::path& other) { fs::create_symlink(other, doc); }},
    };
    for (const auto& [what, link] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        const fs::path folder = dir.path() / "docs";
        const fs::path other = dir.path() / "elsewhere.md";
        put_file(folder / "b.md", "bravo");
        put_file(other, "alpha");
        link(folder / "a.md", other);
        DocCache<std::string> cache;
        auto text = [&] {
            auto parse = [](const fs::path&, std::string t, const struct stat&) { return t; };
            std::string all;
            for (const auto& doc : cache.load(folder, parse)) all += doc->value + ";";
            return all;
        };
        EXPECT_EQ(text(), "alpha;bravo;");
        EXPECT_EQ(text(), "alpha;bravo;");
        {
            std::ofstream in_place(other, std::ios::in | std::ios::out);
            in_place << "ALPHA";
        }
        EXPECT_EQ(text(), "ALPHA;bravo;");
    }
    set_doc_cache_settle_time(saved);
}

// A document cache on a watch the test plays: it answers from its last load
// exactly while the watch says nothing changed.
TEST(FolderWatch, DocumentCacheReadsAgainUnlessTheWatchSawNothing) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    struct Case {
        const char* what;
        std::function<void(ScriptedKernel&)> after_change;
        bool seen;
    } cases[] = {
        {"nothing told", [](ScriptedKernel&) {}, false},
        {"a change told", [](ScriptedKernel& k) { k.queue(1, IN_CLOSE_WRITE); }, true},
        {"the queue overflowed", [](ScriptedKernel& k) { k.queue(-1, IN_Q_OVERFLOW); }, true},
        {"the watch was lost", [](ScriptedKernel& k) { k.queue(1, IN_IGNORED); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir.path() / "docs";
        put_file(folder / "a.md", "alpha");
        ScriptedKernel kernel;
        FolderWatch watch(kernel.calls());
        DocCache<std::string> cache(watch);
        auto text = [&] {
            auto parse = [](const fs::path&, std::string t, const struct stat&) { return t; };
            auto docs = cache.load(folder, parse);
            return docs.empty() ? std::string() : docs[0]->value;
        };
        EXPECT_EQ(text(), "alpha");
        EXPECT_EQ(text(), "alpha");
        put_file(folder / "a.md", "ALPHA, longer");
        c.after_change(kernel);
        EXPECT_EQ(text(), c.seen ? "ALPHA, longer" : "alpha");
    }
    // Without a watch every load reads the folder.
    TempDir dir;
    const fs::path folder = dir.path() / "docs";
    put_file(folder / "a.md", "alpha");
    ScriptedKernel kernel;
    kernel.add_result = -1;
    FolderWatch watch(kernel.calls());
    DocCache<std::string> cache(watch);
    auto parse = [](const fs::path&, std::string t, const struct stat&) { return t; };
    EXPECT_EQ(cache.load(folder, parse)[0]->value, "alpha");
    EXPECT_EQ(cache.load(folder, parse)[0]->value, "alpha");
    put_file(folder / "a.md", "ALPHA, longer");
    EXPECT_EQ(cache.load(folder, parse)[0]->value, "ALPHA, longer");
    set_doc_cache_settle_time(saved);
}

// Points the link at `folder` in one step, as `ln -s` and `mv -T` do.
void point(const fs::path& link, const fs::path& folder) {
    const fs::path made = link.string() + ".new";
    fs::create_directory_symlink(folder, made);
    fs::rename(made, link);
}

// "name=text" of each document a cache load gives.
std::vector<std::string> listing(DocCache<std::string>& cache, const fs::path& folder) {
    auto parse = [](const fs::path&, std::string t, const struct stat&) { return t; };
    std::vector<std::string> out;
    for (const auto& doc : cache.load(folder, parse))
        out.push_back(doc->path.filename().string() + "=" + doc->value);
    return out;
}

std::vector<std::string> on_disk(const fs::path& folder) {
    std::vector<std::string> out;
    for (const fs::path& p : list_md_files(folder))
        out.push_back(p.filename().string() + "=" + testing::get_file(p));
    return out;
}

struct LinkedFolders {
    fs::path a, b, link;
};

// Two folders with one document each, and a link at "docs" naming the first.
LinkedFolders two_folders_behind_a_link(const fs::path& dir) {
    LinkedFolders f{dir / "a", dir / "b", dir / "docs"};
    put_file(f.a / "x.md", "from a");
    put_file(f.b / "x.md", "from b");
    point(f.link, f.a);
    return f;
}

// The folder is reached through a link that another program points at
// another folder just after the folder was opened: the watch is on the folder
// that was read, and a change there shows, never on what the path names a
// moment later.
TEST(FolderWatch, TheWatchIsOnTheFolderThatWasOpened) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    TempDir dir;
    const auto [a, b, link] = two_folders_behind_a_link(dir.path());
    bool swap_next = true;
    WatchCalls calls = system_watch_calls();
    calls.add = [&, add = calls.add](int fd, const char* path, std::uint32_t mask) {
        if (swap_next) point(link, b);
        swap_next = false;
        return add(fd, path, mask);
    };
    FolderWatch watch(calls);
    DocCache<std::string> cache(watch);
    EXPECT_EQ(listing(cache, link), std::vector<std::string>{"x.md=from a"});
    point(link, a);
    EXPECT_EQ(listing(cache, link), std::vector<std::string>{"x.md=from a"});
    put_file(a / "y.md", "new in a");
    EXPECT_EQ(listing(cache, link), on_disk(a));
    set_doc_cache_settle_time(saved);
}

// The same with the link swapped back and forth all along while the folder is
// loaded: once it stays, every load shows the folder it names as it stands.
// The moment between opening the folder and watching it is short: the swaps
// are tried many times over.
TEST(FolderWatch, AFolderLinkSwappedInALoopNeverLeavesTheOtherFoldersListing) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    TempDir dir;
    const auto [a, b, link] = two_folders_behind_a_link(dir.path());
    FolderWatch watch;
    DocCache<std::string> cache(watch);
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            for (int i = 0; !stop; ++i, ++swaps) point(link, i % 2 ? a : b);
        });
        while (swaps < 500) (void)listing(cache, link);
        stop = true;
        swapper.join();
        const fs::path now = fs::canonical(link);
        ASSERT_EQ(listing(cache, link), on_disk(now)) << "attempt " << attempt;
        put_file(now / ("y" + std::to_string(attempt) + ".md"), "new");
        ASSERT_EQ(listing(cache, link), on_disk(now)) << "attempt " << attempt;
    }
    set_doc_cache_settle_time(saved);
}

// The kernel's own watches, counted: how many files are watched now.
struct CountedKernel {
    WatchCalls calls = system_watch_calls();
    std::map<int, int> held;  // watch descriptor -> times added

    explicit CountedKernel(std::size_t file_watches) {
        calls.file_watches = file_watches;
        calls.add = [this, add = calls.add](int fd, const char* path, std::uint32_t mask) {
            int wd = add(fd, path, mask);
            if (wd >= 0) ++held[wd];
            return wd;
        };
        calls.remove = [this, remove = calls.remove](int fd, int wd) {
            held.erase(wd);
            remove(fd, wd);
        };
        // A watch of a file removed for good is dropped by the kernel itself.
        calls.read = [this, read = calls.read](int fd, void* buf, std::size_t size) {
            ssize_t n = read(fd, buf, size);
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event ev;
                std::memcpy(&ev, static_cast<char*>(buf) + at, sizeof ev);
                at += static_cast<ssize_t>(sizeof ev + ev.len);
                if (ev.mask & IN_IGNORED) held.erase(ev.wd);
            }
            return n;
        };
    }
};

// Past the most files watched at once, a file's changes are found by its
// stamp at each load: a write through a second name shows all the same, and
// a folder where nothing changed is still not read again.
TEST(FolderWatch, FilesPastTheMostWatchedAreCheckedAtEachLoad) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    for (std::size_t most : {std::size_t{0}, std::size_t{1}}) {
        for (const char* file : {"a.md", "b.md"}) {
            SCOPED_TRACE(std::to_string(most) + " watched, " + file + " changed");
            TempDir dir, elsewhere;
            const fs::path folder = dir.path() / "docs";
            put_file(folder / "a.md", "alpha");
            put_file(folder / "b.md", "bravo");
            CountedKernel kernel(most);
            FolderWatch watch(kernel.calls);
            DocCache<std::string> cache(watch);
            int parses = 0;
            auto load = [&] {
                auto parse = [&](const fs::path&, std::string t, const struct stat&) {
                    ++parses;
                    return t;
                };
                std::vector<std::string> out;
                for (const auto& doc : cache.load(folder, parse)) out.push_back(doc->value);
                return out;
            };
            EXPECT_EQ(load(), (std::vector<std::string>{"alpha", "bravo"}));
            EXPECT_EQ(load(), (std::vector<std::string>{"alpha", "bravo"}));
            EXPECT_EQ(parses, 2) << "nothing read again";
            EXPECT_EQ(kernel.held.size(), 1 + most) << "the folder and the files watched";
            write_through_second_name(testing::kSecondNames[0], folder / file, elsewhere.path(),
                                      std::string(file) == "a.md" ? "ALPHA" : "BRAVO");
            const bool a = std::string(file) == "a.md";
            EXPECT_EQ(load(),
                      (std::vector<std::string>{a ? "ALPHA" : "alpha", a ? "bravo" : "BRAVO"}));
        }
    }
    set_doc_cache_settle_time(saved);
}

// A file's watch lasts as long as the file is kept: a file gone from the
// folder, or the cache let go, leaves no watch behind in the kernel.
TEST(FolderWatch, AFileNoLongerKeptIsNoLongerWatched) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    TempDir dir;
    const fs::path folder = dir.path() / "docs";
    for (const char* name : {"a.md", "b.md", "c.md", "bad.md"})
        put_file(folder / name, name == std::string("bad.md") ? "\xFF" : name);
    CountedKernel kernel(100);
    FolderWatch watch(kernel.calls);
    {
        DocCache<std::string> cache(watch);
        EXPECT_EQ(listing(cache, folder).size(), 3u);
        EXPECT_EQ(kernel.held.size(), 4u)
            << "the folder and its three documents; the file left out is checked by its stamp";
        fs::remove(folder / "b.md");
        fs::rename(folder / "c.md", dir.path() / "c.md");
        put_file(folder / "bad.md", "fine now");
        EXPECT_EQ(listing(cache, folder),
                  (std::vector<std::string>{"a.md=a.md", "bad.md=fine now"}));
        EXPECT_EQ(kernel.held.size(), 3u) << "the folder and its two files";
        EXPECT_EQ(listing(cache, folder).size(), 2u);
        EXPECT_EQ(kernel.held.size(), 3u);
    }
    EXPECT_EQ(kernel.held.size(), 1u) << "the folder alone";
    set_doc_cache_settle_time(saved);
}

// A folder of many documents answers its first reading before its files
// are watched, which a large workspace's first view would wait for. A change
// made through a second name after that first answer shows at the first load
// after the watch delay, which watches the files; a later one as any other.
TEST(FolderWatch, ALargeFolderIsWatchedAfterItsFirstAnswer) {
    const auto saved_settle = doc_cache_settle_time();
    const auto saved_delay = doc_cache_watch_delay();
    set_doc_cache_settle_time(0ns);
    set_doc_cache_watch_delay(300ms);
    TempDir dir, elsewhere;
    const fs::path folder = dir.path() / "docs";
    std::vector<std::string> texts;
    char name[32];
    for (std::size_t i = 0; i < kWatchLaterFiles; ++i) {
        std::snprintf(name, sizeof name, "%05zu", i);
        texts.push_back(std::string("text ") + name);
        put_file(folder / (std::string(name) + ".md"), texts.back());
    }
    CountedKernel kernel(kWatchLaterFiles * 2);
    FolderWatch watch(kernel.calls);
    DocCache<std::string> cache(watch);
    auto load = [&] { return texts_of(cache, folder); };
    ASSERT_EQ(load(), texts);
    EXPECT_EQ(kernel.held.size(), 1u) << "the folder alone at the first answer";
    for (std::size_t i : {std::size_t{0}, kWatchLaterFiles - 1}) {
        std::snprintf(name, sizeof name, "%05zu", i);
        texts[i] = std::string("TEXT ") + name;
        write_through_second_name(testing::kSecondNames[i ? 2 : 0],
                                  folder / (std::string(name) + ".md"),
                                  elsewhere.path() / std::to_string(i), texts[i]);
        if (i == 0) std::this_thread::sleep_for(400ms);
        EXPECT_EQ(load(), texts);
        EXPECT_EQ(kernel.held.size(), 1 + kWatchLaterFiles) << "every file watched";
    }
    set_doc_cache_watch_delay(saved_delay);
    set_doc_cache_settle_time(saved_settle);
}

// The kernel refuses a file's watch for lack of room (another program holds
// the rest of the user's limit): at least half of the files' watches are
// given back at once, none is asked for again, and a change made through a
// second name to any file, watched or not, shows at the next load.
TEST(FolderWatch, AWatchRefusedForLackOfRoomGivesBackHalfTheFiles) {
    auto saved = doc_cache_settle_time();
    set_doc_cache_settle_time(0ns);
    TempDir dir, elsewhere;
    const fs::path folder = dir.path() / "docs";
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) {
        texts.push_back("text " + std::to_string(i));
        put_file(folder / ("f" + std::to_string(i) + ".md"), texts.back());
    }
    // Room for the folder and six files.
    constexpr std::size_t kRoom = 7;
    CountedKernel kernel(1000);
    int refused = 0;
    kernel.calls.add = [&, add = kernel.calls.add](int fd, const char* path, std::uint32_t mask) {
        if (kernel.held.size() >= kRoom) {
            ++refused;
            errno = ENOSPC;
            return -1;
        }
        return add(fd, path, mask);
    };
    FolderWatch watch(kernel.calls);
    DocCache<std::string> cache(watch);
    auto load = [&] { return texts_of(cache, folder); };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(load(), texts);
    EXPECT_EQ(refused, 1) << "no watch asked for once one was refused";
    EXPECT_LE(kernel.held.size(), 1 + (kRoom - 1) / 2) << "the folder and half the files at most";
    for (int i = 0; i < 10; ++i) {
        texts[i] = "TEXT " + std::to_string(i);
        write_through_second_name(testing::kSecondNames[0],
                                  folder / ("f" + std::to_string(i) + ".md"),
                                  elsewhere.path() / std::to_string(i), texts[i]);
    }
    EXPECT_EQ(load(), texts);
    set_doc_cache_settle_time(saved);
}

// Watches set on `files` through one new notification descriptor until the
// kernel refuses one: how many it took.
std::size_t watches_left(const std::vector<fs::path>& files) {
    UniqueFd fd(::inotify_init1(IN_CLOEXEC));
    std::size_t set = 0;
    for (const fs::path& file : files) {
        if (::inotify_add_watch(fd.get(), file.c_str(), IN_MODIFY) < 0) break;
        ++set;
    }
    return set;
}

// Enters a user namespace of its own, as root there, with a watch limit of
// `limit` for its user. What went wrong, or nothing.
std::string own_user_namespace(int limit) {
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER) != 0) return "skip: no user namespace here";
    auto put = [](const char* path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        out.close();
        return !out.fail();
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + uid + " 1") ||
        !put("/proc/self/gid_map", "0 " + gid + " 1"))
        return "could not map the user";
    if (!put("/proc/sys/user/max_inotify_watches", std::to_string(limit)))
        return "could not set the watch limit";
    return "";
}

// In a user namespace whose own watch limit is low, another program holding
// most of it first: the cache leaves watches for a program started after it,
// and a change to a file past its watches shows at the next load.
TEST(FolderWatch, ProgramsStartedLaterStillGetWatches) {
    constexpr int kLimit = 200, kHeld = 150, kDocs = 120;
    TempDir dir;
    std::string said = testing::in_child([&]() -> std::string {
        set_doc_cache_settle_time(20ms);
        if (std::string failed = own_user_namespace(kLimit); !failed.empty()) return failed;
        std::vector<fs::path> others;
        for (int i = 0; i < kLimit; ++i) {
            others.push_back(dir.path() / "other" / std::to_string(i));
            put_file(others.back(), "");
        }
        const fs::path folder = dir.path() / "docs";
        std::vector<std::string> texts;
        char name[32];
        for (int i = 0; i < kDocs; ++i) {
            std::snprintf(name, sizeof name, "%03d", i);
            texts.push_back(std::string("text ") + name);
            put_file(folder / (std::string(name) + ".md"), texts.back());
        }
        // The other program, holding its watches until told to end.
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return "no pipe";
        const pid_t other = ::fork();
        if (other == 0) {
            // Told to end by the end of the file: no writer of it is kept.
            ::close(hold[1]);
            UniqueFd fd(::inotify_init1(IN_CLOEXEC));
            for (int i = 0; i < kHeld; ++i)
                ::inotify_add_watch(fd.get(), others[i].c_str(), IN_MODIFY);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(hold[0]);
        char c = 0;
        if (::read(ready[0], &c, 1) != 1) return "the other program did not start";
        std::string failed;
        {
            std::this_thread::sleep_for(60ms);
            FolderWatch watch;
            DocCache<std::string> cache(watch);
            auto load = [&] { return texts_of(cache, folder); };
            for (int i = 0; i < 3; ++i) {
                if (load() != texts) failed += "a load gave other texts\n";
            }
            const std::vector<fs::path> free(others.begin() + kHeld, others.end());
            const std::size_t left = watches_left(free);
            // What the other program left, less the folder's own watch:
            // the cache gave back half of what it took of it, at least.
            const std::size_t room = kLimit - kHeld - 1;
            if (left < room / 2)
                failed += "a program started later could set " + std::to_string(left) +
                          " watches of " + std::to_string(room) + "\n";
            TempDir elsewhere;
            for (int i = 0; i < kDocs; ++i) {
                std::snprintf(name, sizeof name, "%03d", i);
                texts[i] = std::string("TEXT ") + name;
                const fs::path other_name = elsewhere / (std::string(name) + ".md");
                fs::create_hard_link(folder / (std::string(name) + ".md"), other_name);
                put_file(other_name, texts[i]);
            }
            if (load() != texts) failed += "a change through a second name did not show\n";
        }
        ::close(hold[1]);
        ::waitpid(other, nullptr, 0);
        return failed;
    });
    if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace hollin
