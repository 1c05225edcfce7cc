#include "ws/doc_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/fs.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put_file;
using testing::TempDir;

// Files written here are trusted after a short wait instead of a second.
class DocCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = doc_cache_settle_time();
        set_doc_cache_settle_time(20ms);
        folder_ = dir_.path() / "docs";
        put_file(folder_ / "a.md", "alpha");
        put_file(folder_ / "b.md", "bravo");
        put_file(folder_ / "c.txt", "not a document");
    }
    void TearDown() override { set_doc_cache_settle_time(saved_); }

    // Past the settle time, so the cache may answer from what it holds.
    static void age() { std::this_thread::sleep_for(60ms); }

    // File name -> parsed value, through the cache.
    std::map<std::string, std::string> cached() {
        std::map<std::string, std::string> out;
        auto parse = [this](const fs::path&, std::string text, const struct stat&) {
            ++parses_;
            return text;
        };
        for (const auto& doc : cache_.load(folder_, parse)) {
            out[doc->path.filename().string()] = doc->value;
        }
        return out;
    }

    // The same, read straight from the files.
    std::map<std::string, std::string> on_disk() const {
        std::map<std::string, std::string> out;
        for (const fs::path& path : list_md_files(folder_)) {
            if (auto text = read_text_file(path)) out[path.filename().string()] = *text;
        }
        return out;
    }

    TempDir dir_;
    fs::path folder_;
    DocCache<std::string> cache_;
    int parses_ = 0;
    std::chrono::nanoseconds saved_{};
};

TEST_F(DocCacheTest, UnchangedFilesAreNotReadAgain) {
    age();
    EXPECT_EQ(cached(), on_disk());
    EXPECT_EQ(parses_, 2);
    EXPECT_EQ(cached(), on_disk());
    EXPECT_EQ(parses_, 2) << "both files answered from the cache";
    put_file(folder_ / "b.md", "bravo!");
    EXPECT_EQ(cached()["b.md"], "bravo!");
    EXPECT_EQ(parses_, 3) << "only the changed file read again";
}

TEST_F(DocCacheTest, DocumentThatRunsOutOfMemoryIsLeftOutAlone) {
    // What a document too big for memory does to its parse: the others load.
    auto parse = [](const fs::path& path, std::string text, const struct stat&) {
        if (path.filename() == "a.md") throw std::bad_alloc();
        return text;
    };
    std::vector<std::string> names;
    for (const auto& doc : cache_.load(folder_, parse)) names.push_back(doc->path.filename());
    EXPECT_EQ(names, std::vector<std::string>{"b.md"});
    EXPECT_EQ(cached(), on_disk()) << "tried again at the next load";
}

TEST_F(DocCacheTest, EveryKindOfChangeShowsInTheNextLoad) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"changed in place", [](const fs::path& f) { put_file(f / "a.md", "alpha, longer"); }},
        {"same size, modification time set back",
         [](const fs::path& f) {
             struct stat st {};
             ::stat((f / "a.md").c_str(), &st);
             put_file(f / "a.md", "ALPHA");
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, (f / "a.md").c_str(), times, 0);
         }},
        {"replaced by another file",
         [](const fs::path& f) {
             put_file(f / "new.tmp", "other");
             fs::rename(f / "new.tmp", f / "a.md");
         }},
        {"removed", [](const fs::path& f) { fs::remove(f / "a.md"); }},
        {"renamed", [](const fs::path& f) { fs::rename(f / "a.md", f / "z.md"); }},
        {"made unreadable as text", [](const fs::path& f) { put_file(f / "a.md", "alph\xFF"); }},
        {"folder replaced by another",
         [](const fs::path& f) {
             struct stat st {};
             ::stat((f / "a.md").c_str(), &st);
             fs::rename(f, f.string() + ".old");
             put_file(f / "a.md", "ALPHA");
             put_file(f / "b.md", "bravo");
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, (f / "a.md").c_str(), times, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(folder_, ec);
        fs::remove_all(folder_.string() + ".old", ec);
        put_file(folder_ / "a.md", "alpha");
        put_file(folder_ / "b.md", "bravo");
        age();
        std::map<std::string, std::string> before = cached();
        ASSERT_EQ(before, cached());
        c.change(folder_);
        std::map<std::string, std::string> expected = on_disk();
        ASSERT_NE(expected, before) << "the change is visible on disk";
        EXPECT_EQ(cached(), expected);
    }
}

// A document that is a link: what counts is the file it leads to, which
// the cache reads, not the link itself, which stays the same.
TEST_F(DocCacheTest, LinkedDocumentFollowsItsTarget) {
    const fs::path target = dir_.path() / "elsewhere.md";
    put_file(target, "linked");
    fs::remove(folder_ / "a.md");
    fs::create_symlink(target, folder_ / "a.md");
    age();
    ASSERT_EQ(cached()["a.md"], "linked");
    ASSERT_EQ(cached()["a.md"], "linked");
    put_file(target, "LINKED");
    EXPECT_EQ(cached(), on_disk());
    EXPECT_EQ(cached()["a.md"], "LINKED");
}

// A second name given to a document's file once its folder was read and
// answered from memory, and a write through that name: the next load shows it.
// The same when the write comes right after the first answer, before the
// load that follows it.
TEST_F(DocCacheTest, WriteThroughASecondNameMadeAfterTheReadShows) {
    for (int loads : {1, 2}) {
        for (const testing::SecondName& how : testing::kSecondNames) {
            SCOPED_TRACE(std::string(how.what) + " after " + std::to_string(loads) + " loads");
            cache_.clear();
            TempDir elsewhere;
            put_file(folder_ / "a.md", "alpha");
            age();
            for (int i = 0; i < loads; ++i) ASSERT_EQ(cached()["a.md"], "alpha");
            write_through_second_name(how, folder_ / "a.md", elsewhere.path(), "ALPHA");
            EXPECT_EQ(cached()["a.md"], "ALPHA");
            age();
            EXPECT_EQ(cached(), on_disk());
        }
    }
}

// "name=text, ..." of a listing, for messages.
std::string shown(const std::map<std::string, std::string>& docs) {
    std::string out;
    for (const auto& [name, text] : docs) out += name + "=" + text.substr(0, 16) + ", ";
    return out;
}

// A name that gave no document when its folder was read (its link leads
// nowhere yet, its file may not be read, or it leads to a file left out) is
// looked at again at every load: once it can be read, it shows at the next
// load, though nothing else in its folder changed. Run as a user whom file
// modes bind (root may open a file of mode 000).
TEST_F(DocCacheTest, ANameThatGaveNoDocumentShowsOnceItCanBeRead) {
    using Change = std::function<void(const fs::path& folder, const fs::path& outside)>;
    struct Case {
        const char* what;
        Change make, mend;
    };
    // A folder link pointed elsewhere in one step, as `ln -sfn` then `mv -T` do.
    auto point = [](const fs::path& link, const fs::path& folder) {
        fs::create_directory_symlink(folder, link.string() + ".new");
        fs::rename(link.string() + ".new", link);
    };
    auto behind_folder_link = [point](const std::string& first) {
        return [point, first](const fs::path& folder, const fs::path& out) {
            put_file(out / "x/d.md", first);
            put_file(out / "y/d.md", "mended");
            point(out / "via", out / "x");
            fs::create_symlink(out / "via/d.md", folder / "d.md");
        };
    };
    const Case cases[] = {
        {"a link to a file not written yet",
         [](const fs::path& folder, const fs::path& out) {
             fs::create_symlink(out / "later.md", folder / "d.md");
         },
         [](const fs::path&, const fs::path& out) { put_file(out / "later.md", "written"); }},
        {"a file of mode 000 made readable through another name",
         [](const fs::path& folder, const fs::path& out) {
             put_file(folder / "d.md", "locked");
             fs::create_hard_link(folder / "d.md", out / "d.md");
             fs::permissions(out / "d.md", fs::perms::none);
         },
         [](const fs::path&, const fs::path& out) {
             fs::permissions(out / "d.md", fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a link to a file not text, its folder link pointed at a mended one",
         behind_folder_link("not \xFF text"),
         [point](const fs::path&, const fs::path& out) { point(out / "via", out / "y"); }},
        {"a link to a file too large, its folder link pointed at a mended one",
         [behind_folder_link](const fs::path& folder, const fs::path& out) {
             behind_folder_link("")(folder, out);
             fs::resize_file(out / "x/d.md", std::uintmax_t{1} << 40);
         },
         [point](const fs::path&, const fs::path& out) { point(out / "via", out / "y"); }},
    };
    TempDir scratch;
    ASSERT_EQ(::chown(scratch.path().c_str(), testing::kNobody, testing::kNobody), 0);
    std::string said = testing::in_child([&]() -> std::string {
        if (!testing::drop_root()) return "could not give up root";
        std::string failed;
        int n = 0;
        for (const Case& c : cases) {
            const fs::path base = scratch.path() / std::to_string(n++);
            folder_ = base / "docs";
            const fs::path outside = base / "outside";
            put_file(folder_ / "a.md", "alpha");
            fs::create_directories(outside);
            c.make(folder_, outside);
            age();
            cache_.clear();
            const std::map<std::string, std::string> before = on_disk();
            if (before.count("d.md")) failed += std::string(c.what) + ": readable before\n";
            for (int load = 1; load <= 3; ++load) {
                if (cached() != before)
                    failed += std::string(c.what) + ": load " + std::to_string(load) + " gave " +
                              shown(cached()) + "\n";
            }
            c.mend(folder_, outside);
            const std::map<std::string, std::string> after = on_disk();
            if (!after.count("d.md")) failed += std::string(c.what) + ": not mended\n";
            if (std::map<std::string, std::string> got = cached(); got != after)
                failed += std::string(c.what) + ": once mended the load gave " + shown(got) +
                          "instead of " + shown(after) + "\n";
        }
        return failed;
    });
    EXPECT_EQ(said, "");
}

// A document reached through a link to a folder that is pointed at another
// folder: nothing changes in the document's folder nor in the file read,
// and the next load shows the other file.
TEST_F(DocCacheTest, LinkedDocumentFollowsItsLinkPointedElsewhere) {
    put_file(dir_.path() / "x/a.md", "from x");
    put_file(dir_.path() / "y/a.md", "from y");
    fs::create_directory_symlink(dir_.path() / "x", dir_.path() / "via");
    fs::remove(folder_ / "a.md");
    fs::create_symlink(dir_.path() / "via/a.md", folder_ / "a.md");
    age();
    ASSERT_EQ(cached()["a.md"], "from x");
    ASSERT_EQ(cached()["a.md"], "from x");
    fs::create_directory_symlink(dir_.path() / "y", dir_.path() / "via.new");
    fs::rename(dir_.path() / "via.new", dir_.path() / "via");
    EXPECT_EQ(cached()["a.md"], "from y");
}

// Through the store the scheduler loads tasks with: a task whose link leads
// to a file written only later is listed at the next load after the writing.
TEST_F(DocCacheTest, TaskLinkedToAFileWrittenLaterIsLoadedOnceWritten) {
    testing::TempRoot root;
    TempDir outside;
    auto task = [](const char* id) {
        return std::string("---\nID: ") + id + "\n定时: 每 1 分钟\n开启: true\n---\n做点事\n";
    };
    put_file(root.path() / "任务/a.md", task("t-0000000a"));
    fs::create_symlink(outside / "later.md", root.path() / "任务/b.md");
    age();
    for (int load = 0; load < 3; ++load) ASSERT_EQ(load_tasks(root.path()).size(), 1u);
    put_file(outside / "later.md", task("t-0000000b"));
    std::vector<std::string> ids;
    for (const Task& t : load_tasks(root.path())) ids.push_back(t.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"t-0000000a", "t-0000000b"}));
}

// Through the store: a sheet changed on disk shows in the next listing and
// count, with its task looked up afresh.
TEST_F(DocCacheTest, SheetListingFollowsTheFiles) {
    testing::TempRoot root;
    const fs::path pending = root.path() / "确认/待确认";
    put_file(pending / "x.md", "---\n任务: t-00000001\n标题: 一\n---\nbody\n");
    put_file(pending / "y.md", "---\n标题: 二\n---\nbody\n");
    age();
    ASSERT_EQ(load_sheets(root.path(), "confirm").size(), 2u);
    EXPECT_EQ(count_sheets(root.path(), "confirm"), 2u);

    put_file(pending / "x.md", "---\n任务: t-00000001\n标题: 改\n---\nbody\n");
    fs::remove(pending / "y.md");
    std::vector<Sheet> sheets = load_sheets(root.path(), "confirm");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].title, "改");
    EXPECT_EQ(sheets[0].task, "t-00000001") << "no such task: the reference as it stands";
    EXPECT_EQ(count_sheets(root.path(), "confirm"), 1u);
    EXPECT_EQ(count_sheets(root.path(), "accept"), 0u);
}

}  // namespace
}  // namespace hollin
