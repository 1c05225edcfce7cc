/*
 * Tests that init_workspace makes the workspace folders and the sample project, and that the
 * loaders and the temp-file cleanup behave on odd workspace contents. Each test works in its own
 * TempDir. Tests that depend on message language switch to Chinese first, because folder names and
 * sample text follow the language. The sample is written only while the projects folder has no
 * entry at all. A failing folder stops init before the folders after it are made.
 */
#include "ws/workspace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ws/doc.h"
#include "ws/projects.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The exact sample project text expected under Chinese messages; tests compare whole files against
// it.
const char* kSample =
    "这里用自然语言写你的项目：代码在哪（本地路径或 git/svn 地址，没有就 "
    "clone）、项目之间什么关系。\n"
    "各项目怎么测试、发版看仓库里的 README 和脚本。\n"
    "不要改 .github/ 和签名相关的文件。\n";

TEST(WorkspaceTest, InitCreatesFoldersAndSampleOnce) {
    testing::use_chinese();
    TempDir dir;
    ASSERT_TRUE(init_workspace(dir.path()));
    for (const char* folder : {"项目", "任务", ".vantry/logs", "确认/待确认", "确认/已确认",
                               "验收/待验收", "验收/已验收"}) {
        EXPECT_TRUE(fs::is_directory(dir / folder)) << folder;
    }
    EXPECT_EQ(get_file(dir / "项目/示例项目.md"), kSample);
    EXPECT_EQ(list_md_files(dir / "项目").size(), 1u);

    // The second init must leave the edited sample alone: the folder is no longer empty, so
    // nothing is written.
    put_file(dir / "项目/示例项目.md", "edited");
    ASSERT_TRUE(init_workspace(dir.path()));
    EXPECT_EQ(get_file(dir / "项目/示例项目.md"), "edited");
}

// Any entry counts, even a non-.md file or an empty subfolder, so neither workspace gets a sample.
TEST(WorkspaceTest, AnyEntryInProjectsFolderPreventsSample) {
    TempDir with_txt, with_folder;
    put_file(with_txt / "项目/notes.txt", "n");
    fs::create_directories(with_folder / "项目/empty");
    for (const TempDir* dir : {&with_txt, &with_folder}) {
        ASSERT_TRUE(init_workspace(dir->path()));
        EXPECT_FALSE(fs::exists(dir->path() / "项目/示例项目.md"));
    }
}

TEST(WorkspaceTest, SampleReturnsWhenProjectsFolderIsEmptiedAgain) {
    testing::use_chinese();
    TempDir dir;
    ASSERT_TRUE(init_workspace(dir.path()));
    fs::remove(dir / "项目/示例项目.md");
    ASSERT_TRUE(init_workspace(dir.path()));
    EXPECT_EQ(get_file(dir / "项目/示例项目.md"), kSample);
}

TEST(WorkspaceTest, SampleFollowsMessageLanguage) {
    TempDir dir;
    apply_lang("en");
    Status st = init_workspace(dir.path());
    std::vector<fs::path> files = list_md_files(dir / "项目");
    // Chinese is restored before any ASSERT can return early, so a failure here doesn't leave
    // English for later tests.
    testing::use_chinese();
    ASSERT_TRUE(st);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "Example project.md");
    EXPECT_EQ(get_file(files[0]).rfind("Describe your projects here", 0), 0u);
}

TEST(WorkspaceTest, RootThatIsAFileFailsWithSystemText) {
    TempDir dir;
    put_file(dir / "file", "x");
    Status st = init_workspace(dir / "file");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Not a directory");
}

// The folders are made in order. `项目` and `任务` come before `.vantry` and exist; `确认` comes after
// and is never made. The sample is not written either.
TEST(WorkspaceTest, StopsAtFirstFolderThatFails) {
    TempDir dir;
    put_file(dir / ".vantry", "a file where a folder belongs");
    Status st = init_workspace(dir.path());
    ASSERT_FALSE(st);
    EXPECT_TRUE(fs::is_directory(dir / "项目"));
    EXPECT_TRUE(fs::is_directory(dir / "任务"));
    EXPECT_FALSE(fs::exists(dir / "确认"));
    EXPECT_FALSE(fs::exists(dir / "项目/示例项目.md"));
}

TEST(WorkspaceTest, EntriesThatAreNotRegularFilesAreSkippedWithoutBlocking) {
    testing::use_chinese();
    TempDir dir;
    ASSERT_TRUE(init_workspace(dir.path()));
    std::vector<fs::path> fifos;
    for (const char* folder : {"任务", "项目", "确认/待确认"}) {
        auto planted = plant_hostile_entries(dir / folder);
        fifos.insert(fifos.end(), planted.begin(), planted.end());
        put_file(dir / folder / "ok.md", "---\nID: x-1\n---\nbody\n");
    }
    std::vector<Task> tasks;
    std::vector<Project> projects;
    std::vector<Sheet> sheets;
    // The loads must finish within ten seconds, which they would not if a read blocked on a
    // planted pipe.
    ASSERT_TRUE(finishes_within(
        [&] {
            tasks = load_tasks(dir.path());
            projects = load_projects(dir.path());
            sheets = load_sheets(dir.path(), "confirm");
        },
        std::chrono::seconds(10), fifos));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name, "ok");
    std::vector<std::string> project_names;
    for (const Project& p : projects) project_names.push_back(p.name);
    // The sample project made by init is listed alongside `ok`. The planted entries are not.
    EXPECT_EQ(project_names, (std::vector<std::string>{"ok", "示例项目"}));
    ASSERT_EQ(sheets.size(), 1u);
    // Nothing planted was replaced by a written document.
    EXPECT_TRUE(fs::is_symlink(dir / "任务/z.md"));
    EXPECT_TRUE(fs::is_fifo(dir / "任务/x.md"));
}

TEST(WorkspaceTest, LeftoverTempFilesOfWholeFileWritesAreRemoved) {
    TempDir dir;
    ASSERT_TRUE(init_workspace(dir.path()));
    // The child ends at once, so the temp name below carries the pid of a process that is no
    // longer running.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string stale = ".a.md.tmp-" + std::to_string(child) + "-3";
    // These include `.vantry` and a nested trash folder, so removal must reach beyond the document
    // folders.
    const char* folders[] = {"任务",        "项目",    "确认/待确认",
                             "验收/已验收", ".vantry", ".vantry/trash/任务"};
    for (const char* folder : folders) {
        put_file(dir / folder / stale, std::string(1000, 'x'));
        put_file(dir / folder / "keep.md", "doc");
    }
    remove_leftover_temp_files(dir.path());
    for (const char* folder : folders) {
        EXPECT_FALSE(fs::exists(dir / folder / stale)) << folder;
        EXPECT_TRUE(fs::exists(dir / folder / "keep.md")) << folder;
    }
}

}  // namespace
}  // namespace hollin
