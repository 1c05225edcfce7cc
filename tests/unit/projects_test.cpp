/*
 * Checks load_projects, store_project, find_project_file and project_to_json against real files
 * under 项目 in a temporary workspace, with the language set to Chinese before each test.
 * load_projects must give each file an id of p- followed by eight hex digits in an ID header and
 * write it back, so a second load returns the same id. It must also replace ids that are empty,
 * duplicated or unusable as file names. store_project creates, updates or renames the file named
 * after the project and refuses clashes and bad names. find_project_file matches only the first ID
 * header and must leave files unchanged.
 */
#include "ws/projects.h"

#include <gtest/gtest.h>

#include <regex>

#include "ws/doc.h"
#include "ws/workspace.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class ProjectsTest : public ::testing::Test {
  protected:
    // The error texts compared below are the Chinese messages, so the language is set before every
    // test.
    void SetUp() override { testing::use_chinese(); }
    TempDir dir;
};

TEST_F(ProjectsTest, SampleGetsIdOnFirstLoadAndKeepsIt) {
    ASSERT_TRUE(init_workspace(dir.path()));
    std::string sample = get_file(dir / "项目/示例项目.md");
    auto first = load_projects(dir.path());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::regex_match(first[0].id, std::regex("p-[0-9a-f]{8}")));
    EXPECT_EQ(first[0].name, "示例项目");
    EXPECT_EQ(first[0].body, sample);
    // The header block is prepended, and the original text follows it byte for byte.
    EXPECT_EQ(get_file(dir / "项目/示例项目.md"), "---\nID: " + first[0].id + "\n---\n" + sample);
    auto second = load_projects(dir.path());
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_EQ(second[0].body, sample);
}

TEST_F(ProjectsTest, IdsThatCannotNameAFileAreRepaired) {
    // Both ids contain a slash and so could not name a file; each gets a fresh id, and the next
    // load keeps it.
    put_file(dir / "项目/a.md", "---\nID: ../x\n---\nbody\n");
    put_file(dir / "项目/b.md", "---\nID: p/1\n---\nbody\n");
    auto projects = load_projects(dir.path());
    ASSERT_EQ(projects.size(), 2u);
    for (const Project& p : projects) {
        EXPECT_TRUE(std::regex_match(p.id, std::regex("p-[0-9a-f]{8}"))) << p.id;
        EXPECT_EQ(p.body, "body\n");
    }
    EXPECT_EQ(load_projects(dir.path())[0].id, projects[0].id);
}

TEST_F(ProjectsTest, HeaderBlockWithoutIdMovesIntoBody) {
    // With no ID header, the whole front-matter block counts as body. After the file is rewritten
    // with an ID header, the second load returns that body with a trailing line feed.
    const std::string old = "---\n负责人: x\n---\n说明";
    put_file(dir / "项目/a.md", old);
    auto first = load_projects(dir.path());
    EXPECT_EQ(first[0].body, old);
    auto second = load_projects(dir.path());
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_EQ(second[0].body, old + "\n");
}

TEST_F(ProjectsTest, EmptyFirstIdGetsNewIdEvenWithLaterOne) {
    // An empty first ID is replaced even though a later ID header holds a valid value, and the new
    // id is written where header_value finds it first.
    put_file(dir / "项目/a.md", "---\nID:\nID: p-00000001\n---\nb\n");
    auto projects = load_projects(dir.path());
    EXPECT_NE(projects[0].id, "");
    EXPECT_NE(projects[0].id, "p-00000001");
    EXPECT_EQ(header_value(parse_doc(get_file(dir / "项目/a.md")).headers, "ID"), projects[0].id);
}

// Of two files sharing an id, the one loaded first (a.md) keeps it. b.md gets a new id while its
// other header and body stay as they were.
TEST_F(ProjectsTest, DuplicatedIdIsRepairedInLaterFileKeepingItsText) {
    put_file(dir / "项目/a.md", "---\nID: p-0000000a\n---\noriginal\n");
    put_file(dir / "项目/b.md", "---\nID: p-0000000a\n负责人: x\n---\ncopy\n");
    auto projects = load_projects(dir.path());
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].id, "p-0000000a");
    EXPECT_NE(projects[1].id, "p-0000000a");
    EXPECT_EQ(projects[1].body, "copy\n");
    EXPECT_EQ(get_file(dir / "项目/b.md"),
              "---\nID: " + projects[1].id + "\n负责人: x\n---\ncopy\n");
    EXPECT_EQ(get_file(dir / "项目/a.md"), "---\nID: p-0000000a\n---\noriginal\n");
    EXPECT_EQ(load_projects(dir.path())[1].id, projects[1].id);
}

TEST_F(ProjectsTest, StoreCreatesUpdatesRenamesAndRefusesClashes) {
    fs::create_directories(dir / "项目");
    auto id = store_project(dir.path(), "", "官网", "site");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(get_file(dir / "项目/官网.md"), "---\nID: " + *id + "\n---\nsite\n");
    // Creating a second project with an existing name is refused with the same-name message.
    EXPECT_EQ(store_project(dir.path(), "", "官网", "x").error(), "已有同名项目");

    ASSERT_EQ(*store_project(dir.path(), *id, "官网", "site v2"), *id);
    EXPECT_EQ(get_file(dir / "项目/官网.md"), "---\nID: " + *id + "\n---\nsite v2\n");

    auto other = store_project(dir.path(), "", "后台", "admin");
    ASSERT_TRUE(other);
    // A rename onto an existing name is refused too, and both files stay as they were.
    EXPECT_EQ(store_project(dir.path(), *id, "后台", "x").error(), "已有同名项目");
    EXPECT_EQ(get_file(dir / "项目/后台.md"), "---\nID: " + *other + "\n---\nadmin\n");
    EXPECT_TRUE(fs::exists(dir / "项目/官网.md"));

    // A successful rename writes the new file and removes the old one, keeping the id.
    ASSERT_EQ(*store_project(dir.path(), *id, "主站", "renamed"), *id);
    EXPECT_FALSE(fs::exists(dir / "项目/官网.md"));
    EXPECT_EQ(find_project_file(dir.path(), *id), dir / "项目/主站.md");
}

TEST_F(ProjectsTest, UnknownIdCreatesFileCarryingIt) {
    fs::create_directories(dir / "项目");
    // An id that no file carries is kept as given, not replaced.
    ASSERT_EQ(*store_project(dir.path(), "p-12345678", "新", "b"), "p-12345678");
    EXPECT_EQ(find_project_file(dir.path(), "p-12345678"), dir / "项目/新.md");
}

TEST_F(ProjectsTest, NamesWithDotsAndRefusedNames) {
    fs::create_directories(dir / "项目");
    ASSERT_TRUE(store_project(dir.path(), "", "a.b", "x"));
    EXPECT_TRUE(fs::exists(dir / "项目/a.b.md"));
    EXPECT_EQ(load_projects(dir.path())[0].name, "a.b");
    // An empty name, a leading dot, a slash or a colon are all refused with the same message.
    for (const char* bad : {".x", "a/b", "a:b", ""}) {
        EXPECT_EQ(store_project(dir.path(), "", bad, "x").error(),
                  "名称不能为空，也不能包含 / \\ : 或以 . 开头")
            << bad;
    }
}

TEST_F(ProjectsTest, FindLooksOnlyAtFirstIdAndNeverWrites) {
    put_file(dir / "项目/a.md", "---\nID: p-1\nID: p-2\n---\n");
    put_file(dir / "项目/b.md", "no header");
    EXPECT_EQ(find_project_file(dir.path(), "p-1"), dir / "项目/a.md");
    // An ID that appears only as a later header is not found.
    EXPECT_FALSE(find_project_file(dir.path(), "p-2"));
    EXPECT_EQ(get_file(dir / "项目/b.md"), "no header");
}

TEST_F(ProjectsTest, JsonFormKeepsKeyOrder) {
    // The expected text fixes the key order as id, name, body.
    EXPECT_EQ(project_to_json({"p-1", "名", "b"}).dump(), R"({"id":"p-1","name":"名","body":"b"})");
}

}  // namespace
}  // namespace hollin
