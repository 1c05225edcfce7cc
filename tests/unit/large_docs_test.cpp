// Documents larger than any reader takes in whole: still listed by name with
// a line saying they are too large to show, deleted, restored and answered
// without losing a byte, and never grown past the bound by a discussion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/timefmt.h"
#include "ws/discussion.h"
#include "ws/doc.h"
#include "ws/projects.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws/trash.h"
#include "ws/workspace.h"
#include "ws_test_util.h"

namespace hollin {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// One mebibyte, 1 << 20 = 1048576 bytes; it caps the write chunk and sizes the comparison buffers,
// and 17 * kMib puts a document just past the 16 MiB bound that the messages name.
constexpr std::size_t kMib = std::size_t{1} << 20;

// Writes `head` and then `body_bytes` bytes of a repeating line, a MiB at a
// time, so that the test itself holds none of it whole.
void write_big(const fs::path& path, const std::string& head, std::size_t body_bytes) {
    // The parent folders are made first, so the write works whether or not init_workspace already
    // made that kind's folder.
    fs::create_directories(path.parent_path());
    // Truncating matters when a file is written twice, as the discussion test does with the same
    // sheet; otherwise old bytes would stay past the new end.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    std::string line = "Line of the long report, kept byte for byte.\n";
    // The chunk holds only whole 45-byte lines and stays at or under kMib: 23301 lines make
    // 1048545 bytes.
    std::string chunk;
    while (chunk.size() + line.size() <= kMib) chunk += line;
    // Each pass writes a full chunk or whatever is left. For 17 * kMib = 17825792 bytes that is 17
    // chunks (17825265 bytes) and then 527 bytes, so the body ends partway through a line.
    for (std::size_t left = body_bytes; left > 0;) {
        std::size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The first `n` bytes of a file.
std::string get_file_head(const fs::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    // The string is cut to what was actually read, so a file shorter than n gives its real bytes
    // rather than trailing NULs.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The bytes of a file from `from` on, compared a MiB at a time.
bool same_bytes(const fs::path& a, std::size_t a_from, const fs::path& b, std::size_t b_from) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    // The two start offsets may differ, so a body can be compared after headers of different
    // lengths, such as a new header in the answered sheet and the old one in the copy.
    x.seekg(static_cast<std::streamoff>(a_from));
    y.seekg(static_cast<std::streamoff>(b_from));
    std::string bx(kMib, '\0');
    std::string by(kMib, '\0');
    for (;;) {
        x.read(bx.data(), kMib);
        y.read(by.data(), kMib);
        // Unequal counts mean one file still has bytes where the other has ended, so the lengths
        // after the offsets differ.
        if (x.gcount() != y.gcount()) return false;
        if (bx.compare(0, x.gcount(), by, 0, y.gcount()) != 0) return false;
        // Both reads came back empty together, so every earlier block matched and both files ended
        // at the same point.
        if (x.gcount() == 0) return true;
    }
}

// Each test gets its own TempDir workspace, so files written by one test never show up in another
// test's listings or trash.
class LargeDocs : public ::testing::Test {
  protected:
    void SetUp() override {
        use_chinese();
        ASSERT_TRUE(init_workspace(dir.path()));
    }
    TempDir dir;
};

// name is what move_to_trash is given, folder is where the document is written under the
// workspace, and id is the value put in its ID header line.
struct Kind {
    const char* name;
    const char* folder;
    const char* id;
};

class LargeStoredDoc : public LargeDocs, public ::testing::WithParamInterface<Kind> {};

// The same steps run once for tasks and once for projects; the task flag chooses between
// load_tasks/store_task and load_projects/store_project.
TEST_P(LargeStoredDoc, IsListedDeletedAndRestoredWhole) {
    const Kind& k = GetParam();
    const bool task = std::string(k.name) == "task";
    const fs::path doc = dir / (std::string(k.folder) + "/大报告.md");
    // The file is the header block plus 17825792 body bytes, which is past the bound, so only its
    // header block is read.
    write_big(doc, "---\nID: " + std::string(k.id) + "\n---\n", 17 * kMib);
    const auto size = fs::file_size(doc);
    const fs::path copy = dir / "copy.md";
    fs::copy_file(doc, copy);

    // Listed by name and id, with the line instead of the body.
    auto listed = [&]() -> std::optional<std::pair<std::string, std::string>> {
        // The lambda loads again on every call, so each use reflects the files on disk at that
        // moment; it returns nullopt when no entry carries the id.
        if (task) {
            for (const Task& t : load_tasks(dir.path()))
                if (t.id == k.id) return std::make_pair(t.name, t.body);
        } else {
            for (const Project& p : load_projects(dir.path()))
                if (p.id == k.id) return std::make_pair(p.name, p.body);
        }
        return std::nullopt;
    };
    auto row = listed();
    ASSERT_TRUE(row) << "a document over the bound is still listed";
    EXPECT_EQ(row->first, "大报告");
    EXPECT_EQ(row->second, too_large_line(size));
    EXPECT_NE(row->second.find("17.0 MiB"), std::string::npos) << row->second;
    // rfind(..., 0) == 0 checks that the text starts with the given words; the line is built each
    // time it is listed, in the language current then.
    apply_lang("en");
    EXPECT_EQ(listed()->second.rfind("This document is 17.0 MiB, over 16 MiB", 0), 0u)
        << "the line follows the language of the moment";
    use_chinese();

    // Saving it from the page would write the line over the body: refused.
    Result<std::string> saved = fail("not saved");
    if (task) {
        Task t;
        t.id = k.id;
        t.name = "大报告";
        // The body sent back is the too-large line, the same as a page would send after showing
        // it.
        t.body = row->second;
        saved = store_task(dir.path(), t);
    } else {
        saved = store_project(dir.path(), k.id, "大报告", row->second);
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), too_large_to_change());
    // An unchanged size shows the refused save did not touch the file.
    EXPECT_EQ(fs::file_size(doc), size);

    // Deleted: into the trash, listed there with the line.
    ASSERT_TRUE(move_to_trash(dir.path(), k.name, k.id)) << "found by its header block";
    EXPECT_FALSE(fs::exists(doc));
    // listed() is now nullopt, because the id no longer appears in any loaded entry.
    EXPECT_FALSE(listed());
    std::vector<TrashItem> trash = load_trash(dir.path());
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].name, "大报告");
    EXPECT_EQ(trash[0].body, too_large_line(size));

    // Restored: the same bytes under the same name, listed again.
    auto restored = restore_item(dir.path(), trash[0].id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, "大报告");
    ASSERT_EQ(fs::file_size(doc), size);
    // The whole restored file, from byte 0, must match the copy taken before deletion.
    EXPECT_TRUE(same_bytes(doc, 0, copy, 0));
    EXPECT_TRUE(listed());
}

// Without an id of its own it gets none written into it: the one it is
// listed with stays the same from load to load and finds it to delete it.
TEST_P(LargeStoredDoc, WithoutAnIdIsListedAlikeEachTimeAndDeletedByThatId) {
    const Kind& k = GetParam();
    const bool task = std::string(k.name) == "task";
    const fs::path doc = dir / (std::string(k.folder) + "/无编号.md");
    // The header block has a field but no ID line, so the loader has no stored id to use.
    write_big(doc, "---\n备注: 没有编号\n---\n", 17 * kMib);
    const auto size = fs::file_size(doc);
    auto listed_id = [&]() -> std::string {
        if (task) {
            for (const Task& t : load_tasks(dir.path()))
                if (t.name == "无编号") return t.id;
        } else {
            for (const Project& p : load_projects(dir.path()))
                if (p.name == "无编号") return p.id;
        }
        return "";
    };
    // The id is checked for being usable, then for staying the same on a second load, while the
    // file size shows nothing was written to it.
    const std::string id = listed_id();
    ASSERT_TRUE(usable_id(id)) << id;
    EXPECT_EQ(listed_id(), id);
    EXPECT_EQ(fs::file_size(doc), size) << "nothing written into it";

    ASSERT_TRUE(move_to_trash(dir.path(), k.name, id));
    EXPECT_FALSE(fs::exists(doc));
    // An empty string means no entry named 无编号 was found after deletion.
    EXPECT_EQ(listed_id(), "");
    std::vector<TrashItem> trash = load_trash(dir.path());
    ASSERT_EQ(trash.size(), 1u);
    ASSERT_TRUE(restore_item(dir.path(), trash[0].id));
    EXPECT_EQ(fs::file_size(doc), size);
    // After restore, the listed id is the same as before deletion.
    EXPECT_EQ(listed_id(), id);
}

// The name generator gives each instance its param.name, task or project, as a suffix.
INSTANTIATE_TEST_SUITE_P(Kinds, LargeStoredDoc,
                         ::testing::Values(Kind{"task", "任务", "t-0000b16a"},
                                           Kind{"project", "项目", "p-0000b16a"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LargeDocs, TaskTooLargeIsNeitherRewrittenNorGivenAStoredIdItCannotKeep) {
    // No id in its block: a readable task would get one written into it,
    // which here would need the whole body in memory.
    const fs::path doc = dir / "任务/无编号.md";
    // The schedule is in the header block, so it is read even though the body is too large.
    write_big(doc, "---\n定时: 每 5 分钟\n---\n", 17 * kMib);
    // The modification time is kept so the test can show the loader did not rewrite the file to
    // store an id.
    const auto stamp = fs::last_write_time(doc);
    std::vector<Task> tasks = load_tasks(dir.path());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name, "无编号");
    EXPECT_EQ(tasks[0].schedule, "每 5 分钟");
    EXPECT_TRUE(tasks[0].too_large);
    EXPECT_TRUE(tasks[0].id_unsaved);
    EXPECT_EQ(fs::last_write_time(doc), stamp);
}

TEST_F(LargeDocs, SheetTooLargeIsListedAndAnsweredWithoutReadingItWhole) {
    const fs::path pending = dir / "确认/待确认/big.md";
    // The head ends with an empty line after the header block; it counts toward head.size() in the
    // size arithmetic below.
    const std::string head = "---\n任务: nightly\n标题: 大单子\n结果: 旧的\n---\n\n";
    write_big(pending, head, 17 * kMib);
    const auto size = fs::file_size(pending);
    const fs::path copy = dir / "copy.md";
    fs::copy_file(pending, copy);

    EXPECT_EQ(count_sheets(dir.path(), "confirm"), 1u);
    std::vector<Sheet> sheets = load_sheets(dir.path(), "confirm");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].file, "big.md");
    EXPECT_EQ(sheets[0].title, "大单子");
    EXPECT_EQ(sheets[0].task, "nightly");
    EXPECT_EQ(sheets[0].body, too_large_line(size));
    // The one JSON entry must equal sheet_to_json of the loaded sheet, so the list shows the same
    // too-large line.
    Json listed = Json::parse(pending_sheets_json(dir.path(), "confirm", true));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], sheet_to_json(sheets[0]));

    // The peak is reset just before answer_sheet, so growth covers only the answer; 8 MiB is less
    // than half of the 17 MiB body.
    const long before = reset_peak_rss_kib();
    // The arguments are workspace, kind, file, result, note and time 0; the value returned is the
    // sheet's task, nightly.
    auto ref = answer_sheet(dir.path(), "confirm", "big.md", "同意做", "快做", 0);
    const long growth_kib = peak_rss_kib() - before;
    ASSERT_TRUE(ref) << ref.error();
    EXPECT_EQ(*ref, "nightly");
    EXPECT_LT(growth_kib, 8 * 1024) << "the sheet was held in memory";
    EXPECT_FALSE(fs::exists(pending));
    const fs::path done = dir / "确认/已确认/big.md";
    // The new header keeps 任务 and 标题, replaces the old 结果, and adds 备注 and 处理时间 formatted from
    // time 0.
    const std::string new_head =
        render_head({{"任务", "nightly"},
                     {"标题", "大单子"},
                     {"结果", "同意做"},
                     {"备注", "快做"},
                     {"处理时间", format_local_time(0, "%Y-%m-%d %H:%M")}});
    EXPECT_EQ(get_file_head(done, new_head.size()), new_head);
    // The header is swapped and the body is kept: new head + (old size − old head) bytes.
    EXPECT_EQ(fs::file_size(done), new_head.size() + size - head.size());
    EXPECT_TRUE(same_bytes(done, new_head.size(), copy, head.size())) << "the body, byte for byte";
    EXPECT_TRUE(load_sheets(dir.path(), "confirm").empty());
}

TEST_F(LargeDocs, SheetWithoutHeaderBlockKeepsAllOfItsTextWhenAnswered) {
    const fs::path pending = dir / "验收/待验收/plain.md";
    // This head has no header block, only some leading bytes and a heading line; all of it is
    // body.
    write_big(pending, "\xEF\xBB\xBF# 报告\n", 17 * kMib);
    const auto size = fs::file_size(pending);
    const fs::path copy = dir / "copy.md";
    fs::copy_file(pending, copy);
    ASSERT_EQ(load_sheets(dir.path(), "accept").size(), 1u);
    // With no 标题 field, the title comes from the file name without .md.
    EXPECT_EQ(load_sheets(dir.path(), "accept")[0].title, "plain");
    ASSERT_TRUE(answer_sheet(dir.path(), "accept", "plain.md", "通过", "", 0));
    const fs::path done = dir / "验收/已验收/plain.md";
    // Every original byte follows the new header, so the header's length is the size difference.
    const std::size_t head = fs::file_size(done) - size;
    EXPECT_EQ(
        get_file_head(done, head),
        render_head({{"结果", "通过"}, {"处理时间", format_local_time(0, "%Y-%m-%d %H:%M")}}));
    // The copy is compared from byte 0, so even the original first line is kept after the new
    // header.
    EXPECT_TRUE(same_bytes(done, head, copy, 0));
}

TEST_F(LargeDocs, SparseSheetStaysSparseWhenAnswered) {
    const fs::path pending = dir / "确认/待确认/sparse.md";
    put_file(pending, "---\n标题: 稀疏\n---\nstart\n");
    // 1 << 40 bytes, one TiB.
    const off_t tebibyte = off_t{1} << 40;
    // truncate extends the file with a hole, so almost none of that size has disk blocks.
    ASSERT_EQ(::truncate(pending.c_str(), tebibyte), 0);
    ASSERT_EQ(load_sheets(dir.path(), "confirm").size(), 1u);
    ASSERT_TRUE(answer_sheet(dir.path(), "confirm", "sparse.md", "不做", "", 0));
    const fs::path done = dir / "确认/已确认/sparse.md";
    struct stat st {};
    ASSERT_EQ(::stat(done.c_str(), &st), 0);
    const std::string new_head = render_head(
        {{"标题", "稀疏"}, {"结果", "不做"}, {"处理时间", format_local_time(0, "%Y-%m-%d %H:%M")}});
    const off_t old_head = static_cast<off_t>(std::string("---\n标题: 稀疏\n---\n").size());
    // Expected size: 2^40 − old header length + new header length.
    EXPECT_EQ(st.st_size, tebibyte - old_head + static_cast<off_t>(new_head.size()));
    // st_blocks counts 512-byte units; under 16 MiB allocated means the answered copy kept the
    // hole instead of writing zeros.
    EXPECT_LT(st.st_blocks * 512, 16 * static_cast<off_t>(kMib)) << "the holes were written out";
    // The 6 extra bytes are "start\n", the first body line written before truncation.
    EXPECT_EQ(get_file_head(done, new_head.size() + 6), new_head + "start\n");
}

TEST_F(LargeDocs, DiscussionEntryThatWouldPassTheBoundIsRefusedBeforeWriting) {
    const fs::path sheet = dir / "确认/待确认/s.md";
    // A 10 MiB body leaves room for a 5 MiB entry but not a 7 MiB one under the 16 MiB bound.
    write_big(sheet, "---\n标题: s\n---\n", 10 * kMib);
    const auto size = fs::file_size(sheet);
    // The expected refusal is built from the same message key, with s filled as 16 MiB.
    const std::string refusal = tr_args("写进去会让单子超过 {s}，所以没有写入", {{"s", "16 MiB"}});
    const std::string reply(7 * kMib, 'r');
    EXPECT_EQ(append_discussion(sheet, "AI", reply).error(), refusal);
    EXPECT_EQ(fs::file_size(sheet), size) << "nothing appended";
    // 10 MiB + 5 MiB plus the entry's own text stays below kMaxReadSize.
    ASSERT_TRUE(append_discussion(sheet, "AI", std::string(5 * kMib, 'r')));
    EXPECT_LT(fs::file_size(sheet), kMaxReadSize);
    EXPECT_EQ(load_sheets(dir.path(), "confirm")[0].too_large, 0u) << "still shown whole";

    // A sheet already past the bound (written by the agent) is refused too,
    // with the same words rather than the system's "File too large".
    write_big(sheet, "---\n标题: s\n---\n", 17 * kMib);
    EXPECT_EQ(append_discussion(sheet, "我", "hi").error(), refusal);
    // append_discussion_if_pending gives the same refusal as append_discussion.
    EXPECT_EQ(append_discussion_if_pending(sheet, "AI", "ok").error(), refusal);
}

}  // namespace
}  // namespace hollin
