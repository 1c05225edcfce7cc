#include "ws/trash.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "ws/doc.h"
#include "ws/projects.h"
#include "ws/tasks.h"
#include "ws/workspace.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class TrashTest : public ::testing::Test {
  protected:
    // This runs before every test, and the messages asserted below are the Chinese ones.
    void SetUp() override { testing::use_chinese(); }
    void task(const std::string& name, const std::string& id) {
        // Documents are found by the `ID:` line in their front matter, not by file name.
        put_file(dir / ("任务/" + name + ".md"), "---\nID: " + id + "\n---\n" + name + " body\n");
    }
    void project(const std::string& name, const std::string& id) {
        put_file(dir / ("项目/" + name + ".md"), "---\nID: " + id + "\n---\n" + name + "\n");
    }
    // Ids in the order `load_trash` lists them, so tests compare both the content and the order.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const TrashItem& item : load_trash(dir.path())) out.push_back(item.id);
        return out;
    }

    TempDir dir;
    const std::time_t when = local_moment(2025, 3, 7, 14, 5, 1);
};

TEST_F(TrashTest, DeleteMovesFileUnderStampedName) {
    task("日报", "t-0000000a");
    std::string content = get_file(dir / "任务/日报.md");
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000a", when));
    EXPECT_FALSE(fs::exists(dir / "任务/日报.md"));
    // The bytes are moved unchanged; only the name gains the stamp.
    EXPECT_EQ(get_file(dir / ".vantry/trash/任务/日报__20250307140501.md"), content);

    auto items = load_trash(dir.path());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "任务/日报__20250307140501.md");
    EXPECT_EQ(items[0].kind, "task");
    EXPECT_EQ(items[0].name, "日报");
    // The listed time drops the year and the seconds of the stamp.
    EXPECT_EQ(items[0].deleted, "03/07 14:05");
    EXPECT_EQ(items[0].body, content);
    // Keys come out in this fixed order, and the body's newlines are escaped as \n.
    EXPECT_EQ(trash_item_to_json(items[0]).dump(),
              R"({"id":"任务/日报__20250307140501.md","kind":"task","name":"日报",)"
              R"("deleted":"03/07 14:05","body":")" +
                  std::string("---\\nID: t-0000000a\\n---\\n日报 body\\n\"}"));
    EXPECT_TRUE(load_tasks(dir.path()).empty());
}

TEST_F(TrashTest, UnknownIdAndKindFallback) {
    project("官网", "p-0000000a");
    task("日报", "t-0000000a");
    // With kind "task" only task documents are searched, so a project's id is not found, and the
    // reverse also holds.
    EXPECT_EQ(move_to_trash(dir.path(), "task", "p-0000000a", when).error(), "找不到这个文件");
    EXPECT_EQ(move_to_trash(dir.path(), "project", "t-0000000a", when).error(), "找不到这个文件");
    ASSERT_TRUE(move_to_trash(dir.path(), "", "p-0000000a", when));  // any other kind: projects
    EXPECT_EQ(ids(), (std::vector<std::string>{"项目/官网__20250307140501.md"}));
}

TEST_F(TrashTest, SameNameTwiceInOneSecondKeepsBoth) {
    task("日报", "t-0000000a");
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000a", when));
    task("日报", "t-0000000b");
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000b", when));
    // The second delete in the same second would reuse the stamp 140501. It is pushed one second
    // on to 140502, and the later stamp lists first.
    EXPECT_EQ(ids(), (std::vector<std::string>{"任务/日报__20250307140502.md",
                                               "任务/日报__20250307140501.md"}));
    EXPECT_NE(get_file(dir / ".vantry/trash/任务/日报__20250307140501.md").find("t-0000000a"),
              std::string::npos);
    EXPECT_NE(get_file(dir / ".vantry/trash/任务/日报__20250307140502.md").find("t-0000000b"),
              std::string::npos);
}

TEST_F(TrashTest, ListingOrder) {
    task("a", "t-0000000a");
    project("p", "p-0000000a");
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000a", when));
    ASSERT_TRUE(move_to_trash(dir.path(), "project", "p-0000000a", when + 1));
    // Order follows the stamp, newest first, whatever the folder.
    EXPECT_EQ(ids(),
              (std::vector<std::string>{"项目/p__20250307140502.md", "任务/a__20250307140501.md"}));

    task("b", "t-0000000b");
    project("q", "p-0000000b");
    // `when - 100` is 100 seconds earlier: 14:05:01 becomes 14:03:21, hence the stamp 140321.
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000b", when - 100));
    ASSERT_TRUE(move_to_trash(dir.path(), "project", "p-0000000b", when - 100));
    put_file(dir / ".vantry/trash/任务/手放的.md", "x");
    auto items = load_trash(dir.path());
    std::vector<std::string> got;
    for (const auto& item : items) got.push_back(item.id);
    // A file without a readable stamp lists first, with an empty `deleted`.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "任务/手放的.md", "项目/p__20250307140502.md", "任务/a__20250307140501.md",
                       "任务/b__20250307140321.md", "项目/q__20250307140321.md"}));
    EXPECT_EQ(items[0].name, "手放的");
    EXPECT_EQ(items[0].deleted, "");
}

TEST_F(TrashTest, StampsThatDoNotRead) {
    // Impossible dates give an empty `deleted`: 30 February, month 13 and hour 25. A real leap day
    // (2024-02-29) is read. A stamp of 17 digits is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"x__20250307140501", "03/07 14:05"},
        {"x__20250230140501", ""},
        {"x__20240229000000", "02/29 00:00"},
        {"x__2025030714050", "03/07 14:05"},  // the last field may be one digit short
        {"x__202503071405011", ""},
        {"x__abc", ""},
        {"x__", ""},
        {"a__b__20250307140501", "03/07 14:05"},
        {"x__20251307140501", ""},
        {"x__20250307250501", ""},
    };
    for (const auto& [stem, deleted] : cases) {
        // The trash is cleared for each case, so exactly one item is listed.
        fs::remove_all(dir / ".vantry/trash");
        put_file(dir / (std::string(".vantry/trash/项目/") + stem + ".md"), "b");
        auto items = load_trash(dir.path());
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].deleted, deleted) << stem;
    }
    fs::remove_all(dir / ".vantry/trash");
    put_file(dir / ".vantry/trash/项目/a__b__20250307140501.md", "b");
    // The name is everything before the last "__", so "a__b" survives.
    EXPECT_EQ(load_trash(dir.path())[0].name, "a__b");
}

TEST_F(TrashTest, RestoreBringsBackNameAndId) {
    task("a__b", "t-0000000a");
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000a", when));
    fs::remove_all(dir / "任务");  // the live folder is created again
    auto name = restore_item(dir.path(), "任务/a__b__20250307140501.md");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "a__b");
    // The document returns under its name without the stamp and keeps its ID.
    EXPECT_EQ(find_task_file(dir.path(), "t-0000000a"), dir / "任务/a__b.md");
    EXPECT_TRUE(load_trash(dir.path()).empty());
}

TEST_F(TrashTest, RestoreNeverReplacesLiveDocument) {
    project("官网", "p-0000000a");
    ASSERT_TRUE(move_to_trash(dir.path(), "project", "p-0000000a", when));
    project("官网", "p-0000000b");
    const std::string id = "项目/官网__20250307140501.md";
    // Restoring refuses to overwrite a live document of the same name, and the item stays in the
    // trash.
    EXPECT_EQ(restore_item(dir.path(), id).error(), "已有同名的「官网」，先改名或删掉那个再恢复");
    EXPECT_EQ(find_project_file(dir.path(), "p-0000000b"), dir / "项目/官网.md");
    EXPECT_EQ(ids(), (std::vector<std::string>{id}));

    // Once the live document has a different name, the same id restores.
    fs::rename(dir / "项目/官网.md", dir / "项目/主站.md");
    ASSERT_EQ(*restore_item(dir.path(), id), "官网");
    EXPECT_EQ(find_project_file(dir.path(), "p-0000000a"), dir / "项目/官网.md");
}

TEST_F(TrashTest, InvalidIdsAreRefused) {
    for (const std::string& id : std::vector<std::string>{
             "任务", "other/a.md", "/a.md", "任务/.a.md", "任务/..", "任务/a/b.md", "任务/a\\b.md",
             "任务/", "项目/", std::string("任务/a\0.md", 12), "任务x/a.md"}) {
        EXPECT_EQ(trash_item_path(dir.path(), id).error(), "不对") << id;
        EXPECT_EQ(restore_item(dir.path(), id).error(), "不对") << id;
        EXPECT_EQ(purge_trash_item(dir.path(), id).error(), "不对") << id;
    }
    // A valid id maps to a path even though no such file exists here.
    EXPECT_EQ(*trash_item_path(dir.path(), "项目/a.md"), dir / ".vantry/trash/项目/a.md");
}

TEST_F(TrashTest, Purge) {
    // An empty id purges the whole trash, and it succeeds when there is none.
    EXPECT_TRUE(purge_trash_item(dir.path(), ""));  // no trash folder yet
    task("a", "t-0000000a");
    task("b", "t-0000000b");
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000a", when));
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000b", when));
    ASSERT_TRUE(purge_trash_item(dir.path(), "任务/a__20250307140501.md"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"任务/b__20250307140501.md"}));
    // A missing item reports the system's error text.
    EXPECT_EQ(purge_trash_item(dir.path(), "任务/a__20250307140501.md").error(),
              "No such file or directory");
    ASSERT_TRUE(purge_trash_item(dir.path(), ""));
    // Purging everything removes the trash folder itself.
    EXPECT_FALSE(fs::exists(dir / ".vantry/trash"));
    EXPECT_TRUE(purge_trash_item(dir.path(), ""));
}

// Names that another program gave, longer than a saved name may be: the
// trash file carries the name cut where a character ends, and restoring
// gives the whole name back.
TEST_F(TrashTest, NameWithoutRoomForTheSuffixIsCutAndRestoredWhole) {
    struct Case {
        const char* what;
        std::string name;
    };
    std::string han;  // 84 three-byte characters: 252 bytes
    while (han.size() < 252) han += "报";
    // "a" plus 249 bytes makes 250 bytes, so the three-byte characters no longer end on the same
    // offsets as in `han`.
    std::string mixed = "a" + han.substr(0, 249);  // cut falls inside a character
    const std::vector<Case> cases = {
        {"252 bytes of three-byte characters", han},
        {"a cut that would split a character", mixed},
        {"ASCII up to the file name limit", std::string(252, 'n')},
        {"just past the room", std::string(kMaxNameBytes + 1, 'm')},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A distinct id for each case: t-0000a250, t-0000a251, and so on.
        const std::string id = "t-0000a2" + std::to_string(50 + n++);
        // The live file name (name + ".md") must itself fit the 255-byte limit, or the document
        // could not be written.
        ASSERT_LE(c.name.size() + 3, 255u);
        const fs::path doc = dir / ("任务/" + c.name + ".md");
        put_file(doc, "---\nID: " + id + "\n---\nbody\n");
        const std::string content = get_file(doc);

        ASSERT_TRUE(move_to_trash(dir.path(), "task", id, when));
        EXPECT_FALSE(fs::exists(doc));
        std::vector<TrashItem> items = load_trash(dir.path());
        ASSERT_EQ(items.size(), 1u);
        const std::string file = items[0].id.substr(std::string("任务/").size());
        EXPECT_LE(file.size(), 255u);
        EXPECT_TRUE(is_valid_utf8(file)) << "cut at a character boundary";
        EXPECT_TRUE(file.ends_with("__20250307140501.md"));
        // The stamp suffix "__20250307140501.md" is 19 bytes. What stays before it must be a
        // prefix of the whole name, at most 255 − 19 = 236 bytes.
        EXPECT_TRUE(c.name.starts_with(file.substr(0, file.size() - 19)));
        // The stored file holds only the cut name, yet the listing shows the whole one.
        EXPECT_EQ(items[0].name, c.name) << "listed under its whole name";
        EXPECT_EQ(items[0].deleted, "03/07 14:05");
        EXPECT_EQ(items[0].body, content);

        auto restored = restore_item(dir.path(), items[0].id);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(*restored, c.name);
        EXPECT_EQ(get_file(doc), content);
        EXPECT_TRUE(load_trash(dir.path()).empty());
        EXPECT_TRUE(fs::is_empty(dir / ".vantry/trash/任务")) << "nothing left behind";
        fs::remove(doc);
    }
}

TEST_F(TrashTest, LongNameDeletedTwiceInOneSecondKeepsBothWholeNames) {
    // Both names (240 and 241 bytes) plus the 19-byte suffix exceed 255 bytes, so both are cut,
    // yet each must keep its own whole name.
    const std::string a(240, 'x');
    const std::string b = a + "b";
    put_file(dir / ("任务/" + a + ".md"), "---\nID: t-0000000a\n---\na\n");
    put_file(dir / ("任务/" + b + ".md"), "---\nID: t-0000000b\n---\nb\n");
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000a", when));
    ASSERT_TRUE(move_to_trash(dir.path(), "task", "t-0000000b", when));
    std::vector<std::string> names;
    for (const TrashItem& item : load_trash(dir.path())) names.push_back(item.name);
    // `b` was deleted second, so it lists first.
    EXPECT_EQ(names, (std::vector<std::string>{b, a}));
    for (const TrashItem& item : load_trash(dir.path()))
        ASSERT_TRUE(restore_item(dir.path(), item.id));
    EXPECT_EQ(get_file(dir / ("任务/" + a + ".md")), "---\nID: t-0000000a\n---\na\n");
    EXPECT_EQ(get_file(dir / ("任务/" + b + ".md")), "---\nID: t-0000000b\n---\nb\n");
}

TEST_F(TrashTest, PurgingALongNameRemovesWhatItKeptBeside) {
    // 250 bytes plus the suffix exceed the limit, so the name is cut and the whole name is kept
    // next to the item.
    const std::string name(250, 'p');
    put_file(dir / ("项目/" + name + ".md"), "---\nID: p-0000000a\n---\nx\n");
    ASSERT_TRUE(move_to_trash(dir.path(), "project", "p-0000000a", when));
    ASSERT_EQ(ids().size(), 1u);
    ASSERT_TRUE(purge_trash_item(dir.path(), ids()[0]));
    // Purging must remove the item together with the whole name kept for it.
    EXPECT_TRUE(fs::is_empty(dir / ".vantry/trash/项目"));
}

}  // namespace
}  // namespace hollin
