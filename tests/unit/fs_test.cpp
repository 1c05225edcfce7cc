#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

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
    ASSERT_TRUE(write_file(file, "new"));
    EXPECT_EQ(get_file(file), "new");
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entry_count(dir.path()), 1u) << "no temporary file left behind";
}

TEST(FsTest, FailedWriteLeavesOldFileIntact) {
    TempDir dir;
    fs::path file = dir / "a.md";
    put_file(file, "precious");
    {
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
    Status st = ok_status();
    {
        testing::ReadOnlyFolder read_only(dir.path());
        if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder read-only here";
        st = write_file(file, "replacement");
    }
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error() == "Permission denied" || st.error() == "Operation not permitted")
        << st.error();
    EXPECT_EQ(get_file(file), "precious");
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(FsTest, NewFileNeverReplacesOrFollowsLinks) {
    TempDir dir;
    put_file(dir / "taken.md", "first");
    EXPECT_EQ(write_file_new(dir / "taken.md", "second"), std::errc::file_exists);
    EXPECT_EQ(get_file(dir / "taken.md"), "first");

    fs::create_symlink(dir / "outside.md", dir / "link.md");
    EXPECT_EQ(write_file_new(dir / "link.md", "x"), std::errc::file_exists);
    EXPECT_FALSE(fs::exists(dir / "outside.md"));

    EXPECT_FALSE(write_file_new(dir / "fresh.md", "y"));
    EXPECT_EQ(get_file(dir / "fresh.md"), "y");
    EXPECT_EQ(entry_count(dir.path()), 3u);
}

TEST(FsTest, NewNameTakesFirstFreeCandidate) {
    TempDir dir;
    put_file(dir / "n0", "a");
    put_file(dir / "n1", "b");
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
    EXPECT_FALSE(rename_noreplace(dir / "a", dir / "c"));
    EXPECT_EQ(get_file(dir / "c"), "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FsTest, PathsWithNulAreRefused) {
    TempDir dir;
    std::string with_nul = (dir / "a").string() + std::string("\0b", 2);
    EXPECT_EQ(write_file_replace(with_nul, "x"), std::errc::invalid_argument);
    EXPECT_EQ(write_file_new(with_nul, "x"), std::errc::invalid_argument);
    std::string out;
    EXPECT_EQ(read_file(with_nul, out), std::errc::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FsTest, TextReadChecksUtf8) {
    TempDir dir;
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

}  // namespace
}  // namespace hollin
