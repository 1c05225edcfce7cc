/*
 * Unit tests for the file helpers: each test builds entries in a fresh TempDir, calls one or more
 * helpers, then checks the returned status or error code, the bytes left on disk, and, through
 * entry_count, that no stray entries remain. Helpers returning an error code are compared with
 * std::errc values or the shared codes not_regular_file_error, linked_folder_error and
 * edited_file_error, and a falsy code means success. Many tests plant symlinks, hard links or
 * FIFOs that lead outside the folder, then confirm that the target outside still holds its text.
 * The descriptor-based helpers receive folders opened with O_DIRECTORY and held by UniqueFd.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Counts the names list_dir puts in the vector; tests compare it with the exact number of entries
// they made, so any temporary sibling a write leaves behind raises the count.
size_t entry_count(const fs::path& folder) {
    std::vector<std::string> names;
    list_dir(folder, names);
    return names.size();
}

TEST(FsTest, ReplaceWritesWholeFileAndKeepsPermissions) {
    TempDir dir;
    fs::path file = dir / "a.md";
    put_file(file, "old content that is longer");
    ::chmod(file.c_str(), 0640);
    // The old text is longer than "new", so any tail of the old content left in the file would
    // show in the exact comparison below; the 0640 mode was set beforehand so the check can tell
    // that it carried over.
    ASSERT_TRUE(write_file(file, "new"));
    EXPECT_EQ(get_file(file), "new");
    struct stat st {};
    ::stat(file.c_str(), &st);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entry_count(dir.path()), 1u) << "no temporary file left behind";
}

TEST(FsTest, FailedWriteLeavesOldFileIntact) {
    TempDir dir;
    fs::path file = dir / "a.md";
    put_file(file, "precious");
    {
        // While the guard is in scope the write is expected to fail with the EFBIG text; the block
        // closes the guard before the file is read back.
        testing::NoFileWrites guard;
        Status st = write_file(file, "replacement");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "File too large");
    }
    EXPECT_EQ(get_file(file), "precious");
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(FsTest, ReadOnlyFolderRefusesWriteAndKeepsOldFile) {
    TempDir dir;
    fs::path file = dir / "a.md";
    put_file(file, "precious");
    // Declared outside the block so the result can still be checked after read_only has gone out
    // of scope.
    Status st = ok_status();
    {
        testing::ReadOnlyFolder read_only(dir.path());
        if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder read-only here";
        st = write_file(file, "replacement");
    }
    ASSERT_FALSE(st);
    // Either text is accepted because the write may fail with EACCES or with EPERM.
    EXPECT_TRUE(st.error() == "Permission denied" || st.error() == "Operation not permitted")
        << st.error();
    EXPECT_EQ(get_file(file), "precious");
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(FsTest, NewFileNeverReplacesOrFollowsLinks) {
    TempDir dir;
    put_file(dir / "taken.md", "first");
    // A falsy code means success (see the fresh.md case); an existing name gives file_exists and
    // keeps its text.
    EXPECT_EQ(write_file_new(dir / "taken.md", "second"), std::errc::file_exists);
    EXPECT_EQ(get_file(dir / "taken.md"), "first");

    // The link dangles, since outside.md does not exist; write_file_new must report the name as
    // taken rather than create the target through it.
    fs::create_symlink(dir / "outside.md", dir / "link.md");
    EXPECT_EQ(write_file_new(dir / "link.md", "x"), std::errc::file_exists);
    EXPECT_FALSE(fs::exists(dir / "outside.md"));

    EXPECT_FALSE(write_file_new(dir / "fresh.md", "y"));
    EXPECT_EQ(get_file(dir / "fresh.md"), "y");
    // taken.md, link.md and fresh.md.
    EXPECT_EQ(entry_count(dir.path()), 3u);
}

TEST(FsTest, NewNameTakesFirstFreeCandidate) {
    TempDir dir;
    put_file(dir / "n0", "a");
    put_file(dir / "n1", "b");
    // The generator maps a counter to a candidate name; n0 and n1 exist, so the first free
    // candidate is n2, and the existing files keep their text.
    auto got = write_file_new_name(dir.path(), "c",
                                   [](unsigned long long i) { return "n" + std::to_string(i); });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->filename(), "n2");
    EXPECT_EQ(get_file(dir / "n0"), "a");
    EXPECT_EQ(get_file(dir / "n2"), "c");
}

TEST(FsTest, RenameNoReplaceRefusesExistingTarget) {
    TempDir dir;
    put_file(dir / "a", "a");
    put_file(dir / "b", "b");
    EXPECT_EQ(rename_noreplace(dir / "a", dir / "b"), std::errc::file_exists);
    EXPECT_EQ(get_file(dir / "b"), "b");
    // To a free name the rename succeeds, and the source name is gone afterwards.
    EXPECT_FALSE(rename_noreplace(dir / "a", dir / "c"));
    EXPECT_EQ(get_file(dir / "c"), "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FsTest, PathsWithNulAreRefused) {
    TempDir dir;
    // Builds a path with an embedded NUL; a C path call would see only ".../a", so each helper
    // must refuse it, and the check below shows nothing was made at that shorter path.
    std::string with_nul = (dir / "a").string() + std::string("\0b", 2);
    EXPECT_EQ(write_file_replace(with_nul, "x"), std::errc::invalid_argument);
    EXPECT_EQ(write_file_new(with_nul, "x"), std::errc::invalid_argument);
    std::string out;
    EXPECT_EQ(read_file(with_nul, out), std::errc::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FsTest, TextReadChecksUtf8) {
    TempDir dir;
    // The first text is valid multi-byte UTF-8; the byte 0xff cannot occur anywhere in UTF-8.
    put_file(dir / "ok", "名字");
    put_file(dir / "bad", "a\xff");
    EXPECT_EQ(*read_text_file(dir / "ok"), "名字");
    auto bad = read_text_file(dir / "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
    auto missing = read_text_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(read_text_file(dir.path()));  // a folder
}

TEST(FsTest, OnlyRegularFilesAreRead) {
    TempDir dir;
    // Each name is an entry that is not a regular file; every read runs under finishes_within with
    // a five-second limit, so a read that blocks, as opening a FIFO for reading can, fails the
    // in_time check instead of hanging the test.
    auto fifos = plant_hostile_entries(dir.path());
    for (const char* name : {"x.md", "z.md", "n.md", "loop.md", "dir.md"}) {
        std::error_code ec;
        // Starts non-empty to prove that a refused read clears the output.
        std::string out = "old";
        bool in_time = finishes_within([&] { ec = read_file(dir / name, out); },
                                       std::chrono::seconds(5), fifos);
        EXPECT_TRUE(in_time) << name;
        EXPECT_TRUE(ec) << name;
        EXPECT_EQ(out, "") << name;
        EXPECT_FALSE(read_text_file(dir / name)) << name;
    }
    std::string out;
    // z.md in particular is refused with the shared not-regular-file code.
    EXPECT_EQ(read_file(dir / "z.md", out), not_regular_file_error());
    EXPECT_EQ(not_regular_file_error().message(), "not a regular file");
    // A link to a regular file is still read.
    put_file(dir / "real", "text");
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_EQ(*read_text_file(dir / "link"), "text");
}

TEST(FsTest, CreateInFolderReplacesLinksWithoutTouchingTheirTargets) {
    TempDir dir;
    TempDir outside;
    put_file(outside / "victim", "keep me");
    put_file(outside / "hard", "keep me too");
    fs::create_directories(dir / "logs");
    fs::create_symlink(outside / "victim", dir / "logs/soft.jsonl");
    fs::create_hard_link(outside / "hard", dir / "logs/hard.jsonl");
    ::mkfifo((dir / "logs/fifo.jsonl").c_str(), 0600);
    UniqueFd logs(::open((dir / "logs").c_str(), O_RDONLY | O_DIRECTORY));
    // The four names are a symlink leading out, a hard link to a file outside, a FIFO, and a free
    // name; each must end up as a regular file holding "log", with the files outside unchanged.
    for (const char* name : {"soft.jsonl", "hard.jsonl", "fifo.jsonl", "new.jsonl"}) {
        UniqueFd fd(create_file_at(logs.get(), name, 0644));
        ASSERT_TRUE(fd.valid()) << name;
        EXPECT_EQ(::write(fd.get(), "log", 3), 3);
        EXPECT_FALSE(fs::is_symlink(dir / "logs" / name)) << name;
        EXPECT_EQ(get_file(dir / "logs" / name), "log") << name;
    }
    EXPECT_EQ(get_file(outside / "victim"), "keep me");
    EXPECT_EQ(get_file(outside / "hard"), "keep me too");
}

TEST(FsTest, EmptyingAFolderNeverFollowsLinks) {
    TempDir dir;
    TempDir outside;
    put_file(outside / "victim", "keep me");
    put_file(dir / "tmp/key", "k");
    put_file(dir / "tmp/live/key", "k");  // folders stay
    fs::create_symlink(outside / "victim", dir / "tmp/link");
    fs::create_symlink(outside.path(), dir / "tmp/link-dir");
    UniqueFd tmp(::open((dir / "tmp").c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_FALSE(empty_folder_files_at(tmp.get()));
    // Of key, live, link and link-dir, only the folder live remains; link-dir leads to a folder
    // outside and is removed as a link, not emptied.
    EXPECT_EQ(entry_count(dir / "tmp"), 1u);
    EXPECT_TRUE(fs::exists(dir / "tmp/live/key"));
    EXPECT_EQ(get_file(outside / "victim"), "keep me");
}

TEST(FsTest, StaleTempFilesAreRecognisedAndRemoved) {
    struct Case {
        const char* name;
        long pid;
    };
    // A pid of 0 means the name is not a temp-file name; the rejected cases lack the leading dot,
    // the counter, the pid or the base name, have a non-digit pid or a trailing suffix, or have an
    // eleven-digit pid.
    const Case names[] = {
        {".a.md.tmp-123-0", 123},    {".new.tmp-7-42", 7},    {".runs.jsonl.tmp-1-2", 1},
        {"a.md.tmp-1-2", 0},         {".a.md.tmp-1-", 0},     {".a.md.tmp--2", 0},
        {".a.md.tmp-x-2", 0},        {".a.md.tmp-1-2.md", 0}, {".tmp-1-2", 0},
        {".a.tmp-12345678901-1", 0},
    };
    for (const Case& c : names) EXPECT_EQ(temp_file_pid(c.name), c.pid) << c.name;

    TempDir dir;
    TempDir outside;
    // A process that has ended: its pid is free (until reused, which the
    // test cannot rule out, so the name of a live process is made too).
    pid_t child = ::fork();
    // The child exits at once and waitpid reaps it, so its pid names a process that has ended.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    std::string dead = std::to_string(child);
    // The parent of the test process is alive while the test runs.
    std::string live = std::to_string(::getppid());
    put_file(dir / (".a.md.tmp-" + dead + "-0"), "left by a crash");
    put_file(dir / (".a.md.tmp-" + live + "-0"), "still being written");
    put_file(dir / "a.md", "document");
    put_file(outside / "victim", "keep me");
    // A temp-looking name with the dead pid that is a link leading out; its target must keep its
    // text after the cleanup.
    fs::create_symlink(outside / "victim", dir / (".b.md.tmp-" + dead + "-1"));
    remove_stale_temp_files(dir.path());
    EXPECT_FALSE(fs::exists(dir / (".a.md.tmp-" + dead + "-0")));
    EXPECT_TRUE(fs::exists(dir / (".a.md.tmp-" + live + "-0")));
    EXPECT_TRUE(fs::exists(dir / "a.md"));
    EXPECT_EQ(get_file(outside / "victim"), "keep me");
}

TEST(FsTest, FolderBeneathIsOpenedWithoutFollowingLinks) {
    TempDir dir;
    TempDir outside("hollin-outside");
    fs::create_directories(dir / "app/real");
    fs::create_symlink(outside.path(), dir / "app/linked");
    put_file(dir / "file", "x");
    UniqueFd fd;
    std::string step;
    // Walks the relative path one folder at a time; the bool asks for missing folders to be made,
    // as the app/new/deeper case shows, and without it a missing one gives
    // no_such_file_or_directory.
    EXPECT_FALSE(open_folder_beneath(dir.path(), "app/real", false, fd, &step));
    EXPECT_TRUE(fd.valid());
    // A link in the path stops the walk: fd is reset, step holds the prefix that stopped it, and
    // nothing is made beyond it.
    EXPECT_EQ(open_folder_beneath(dir.path(), "app/linked/sub", true, fd, &step),
              linked_folder_error());
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(step, "app/linked");
    EXPECT_FALSE(fs::exists(outside / "sub")) << "nothing made through the link";
    // A regular file where a folder is expected gives the same code as a link.
    EXPECT_EQ(open_folder_beneath(dir.path(), "file", false, fd, &step), linked_folder_error());
    EXPECT_EQ(open_folder_beneath(dir.path(), "app/missing", false, fd),
              std::errc::no_such_file_or_directory);
    EXPECT_FALSE(open_folder_beneath(dir.path(), "app/new/deeper", true, fd));
    EXPECT_TRUE(fs::is_directory(dir / "app/new/deeper"));
    // A ".." component is refused outright, even when the path would lead back inside.
    EXPECT_EQ(open_folder_beneath(dir.path(), "app/../app", false, fd),
              std::errc::invalid_argument);
    EXPECT_EQ(linked_folder_error().message(), "a link, not followed");
}

TEST(FsTest, TreeRemovalNeverFollowsALink) {
    TempDir dir;
    TempDir outside("hollin-outside");
    put_file(outside / "keep/me", "precious");
    put_file(dir / "tree/a/b/file", "x");
    fs::create_symlink(outside.path(), dir / "tree/a/to-outside");
    fs::create_symlink(outside / "keep/me", dir / "tree/file-link");
    UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    // The tree is removed together with the links inside it, and the file outside that one of them
    // leads to is kept.
    EXPECT_FALSE(remove_tree_at(root.get(), "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(get_file(outside / "keep/me"), "precious");
    fs::create_symlink(outside.path(), dir / "linked-tree");
    // When the named entry is itself a link, the link is removed and the folder it leads to is
    // kept.
    EXPECT_FALSE(remove_tree_at(root.get(), "linked-tree"));
    EXPECT_FALSE(fs::is_symlink(dir / "linked-tree")) << "the link itself goes";
    EXPECT_EQ(get_file(outside / "keep/me"), "precious");
}

TEST(FsTest, WholeFileReplaceInsideAFolderReplacesALinkAtTheName) {
    TempDir dir;
    TempDir outside("hollin-outside");
    put_file(outside / "victim", "precious");
    fs::create_symlink(outside / "victim", dir / "settings.json");
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    // The link at the name is replaced by a regular file; the one entry left shows that no
    // temporary file remains.
    EXPECT_FALSE(write_file_replace_at(folder.get(), "settings.json", "{}"));
    EXPECT_FALSE(fs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(get_file(dir / "settings.json"), "{}");
    EXPECT_EQ(get_file(outside / "victim"), "precious");
    EXPECT_EQ(entry_count(dir.path()), 1u) << "no temporary file left behind";
    std::string text;
    fs::create_symlink(outside / "victim", dir / "order.json");
    // A link at the name is refused with a set error code, and text stays empty.
    EXPECT_TRUE(read_file_nofollow_at(folder.get(), "order.json", text));
    EXPECT_TRUE(text.empty());
}

// Another program writes into a file through the file itself after it was
// read: it grows, or it is rewritten at the same length (only its last-write
// time tells), or it grows and its last-write time is set back. Neither a
// replacement nor a move takes such a file out; what was written stays at
// the name, and nothing of the writer's is left behind.
TEST(FsTest, SameFileWritesRefuseAFileWrittenSinceItWasRead) {
    // what labels the trace, edit changes the file after its stat was taken, and after is the text
    // expected at the name once the write is refused.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> edit;
        const char* after;
    };
    auto append = [](const fs::path& file, const std::string& text) {
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    const Case cases[] = {
        {"appended", [&](const fs::path& f) { append(f, "more\n"); }, "old text\nmore\n"},
        {"rewritten at the same length",
         [](const fs::path& f) {
             UniqueFd fd(::open(f.c_str(), O_WRONLY | O_CLOEXEC));
             // Overwrites "old" with "new" in place, so the size stays the same; only the
             // last-write time, moved one second on, shows the change.
             ASSERT_EQ(::pwrite(fd.get(), "new", 3, 0), 3);
             set_mtime(f, 1700000001);
         },
         "new text\n"},
        {"grown, last-write time set back",
         [&](const fs::path& f) {
             append(f, "more\n");
             // Puts the last-write time back to the value read_then_edit pinned, so only the grown
             // size shows the change.
             set_mtime(f, 1700000000);
         },
         "old text\nmore\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "aside");
        UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
        UniqueFd aside(::open((dir / "aside").c_str(), O_RDONLY | O_DIRECTORY));
        const fs::path file = dir / "a.md";
        // Writes the file, pins its last-write time, stats it into was, then applies the edit, so
        // was describes the file as it was read.
        auto read_then_edit = [&] {
            put_file(file, "old text\n");
            set_mtime(file, 1700000000);
            struct stat was {};
            EXPECT_EQ(::stat(file.c_str(), &was), 0);
            c.edit(file);
            return was;
        };
        struct stat was = read_then_edit();
        EXPECT_EQ(replace_same_file_at(folder.get(), "a.md", was, "replaced\n"),
                  edited_file_error());
        EXPECT_EQ(get_file(file), c.after);
        // a.md and the aside folder.
        EXPECT_EQ(entry_count(dir.path()), 2u) << "no temporary file left";

        // Rebuilds the file and a fresh was before the move is tried.
        was = read_then_edit();
        EXPECT_EQ(move_same_file_at(folder.get(), "a.md", was, aside.get()), edited_file_error());
        EXPECT_EQ(get_file(file), c.after);
        EXPECT_EQ(entry_count(dir / "aside"), 0u);
    }
    // Unchanged, the same file is replaced and moved.
    TempDir dir;
    fs::create_directories(dir / "aside");
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    UniqueFd aside(::open((dir / "aside").c_str(), O_RDONLY | O_DIRECTORY));
    put_file(dir / "a.md", "old text\n");
    struct stat was {};
    ASSERT_EQ(::stat((dir / "a.md").c_str(), &was), 0);
    // No edit happened, so the stat still matches and the replacement succeeds.
    EXPECT_FALSE(replace_same_file_at(folder.get(), "a.md", was, "replaced\n"));
    EXPECT_EQ(get_file(dir / "a.md"), "replaced\n");
    // was is refreshed to describe the file now at the name before the move.
    ASSERT_EQ(::stat((dir / "a.md").c_str(), &was), 0);
    EXPECT_FALSE(move_same_file_at(folder.get(), "a.md", was, aside.get()));
    EXPECT_EQ(get_file(dir / "aside/a.md"), "replaced\n");
    EXPECT_FALSE(path_exists(dir / "a.md"));
}

// A link moved into another folder still counts as the file it led to from
// the folder it left, also when its text is relative to that folder.
TEST(FsTest, MovedLinkCountsAsTheFileItLedTo) {
    TempDir dir;
    fs::create_directories(dir / "pending/aside");
    put_file(dir / "target.md", "text\n");
    // The link text is relative to pending, so from aside the same text would lead somewhere else.
    fs::create_symlink("../target.md", dir / "pending/a.md");
    UniqueFd pending(::open((dir / "pending").c_str(), O_RDONLY | O_DIRECTORY));
    UniqueFd aside(::open((dir / "pending/aside").c_str(), O_RDONLY | O_DIRECTORY));
    struct stat was {};
    // stat follows the link, so was holds target.md's inode.
    ASSERT_EQ(::stat((dir / "pending/a.md").c_str(), &was), 0);
    EXPECT_FALSE(move_same_file_at(pending.get(), "a.md", was, aside.get()));
    EXPECT_TRUE(fs::is_symlink(dir / "pending/aside/a.md"));
    struct stat st {};
    // Opens the link now in aside as it led from pending; a matching inode shows it still counts
    // as target.md.
    UniqueFd fd(open_regular_from_at(aside.get(), "a.md", pending.get(), st));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(st.st_ino, was.st_ino);
}

}  // namespace
}  // namespace hollin
