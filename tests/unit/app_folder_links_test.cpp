// Links planted at the program's own folder (`.vantry`) or at a folder
// under it: whatever the program does next (a run, emptying the trash, a
// start), nothing outside the workspace is read, written or deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "app/run_listing.h"
#include "app/startup.h"
#include "i18n/messages.h"
#include "run/journal.h"
#include "run_fixture.h"
#include "shell_fixture.h"
#include "ws/tasks.h"
#include "ws/trash.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

// Every entry under `folder` with its type, mode and content (a link's
// target), so that any change below it shows.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Each value is the mode in decimal followed by the content, and entries are keyed by path
    // relative to the folder, so two snapshots compare equal only if nothing changed.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The default recursive iterator does not descend through directory links, and an error simply
    // ends the walk.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // lstat describes a link itself rather than its target, so a link that was swapped or
        // retargeted still shows.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) what += get_file(it->path());
        if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path(), ec).string();
        out[fs::relative(it->path(), folder).string()] = what;
    }
    return out;
}

// A process id that is surely not running: a child already reaped.
pid_t gone_pid() {
    // The child exits at once and the parent reaps it, so the returned id belongs to no running
    // process.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A folder outside the workspace that looks like a `.vantry`, with a file
// in each place the program writes to, reads or empties.
void fill_victim(const fs::path& v) {
    put_file(v / "settings.json", "victim settings");
    put_file(v / "runs.jsonl", "victim journal\n");
    put_file(v / "order.json", "[\"victim\"]");
    put_file(v / "logs/victim.jsonl", "victim log");
    put_file(v / "tmp/victim.key", "victim key");
    fs::create_directories(v / "tmp/run-1-1");
    put_file(v / "tmp/run-1-1/id_key", "victim run folder");
    put_file(v / "trash/任务/victim__20250101000000.md", "victim trash");
    // The name carries the reaped id, the shape of a temp file left by a process that is gone, so
    // leftover clean-up would pick it up if it ever reached the victim.
    put_file(v / ("." + std::string("order.json.tmp-") + std::to_string(gone_pid()) + "-0"),
             "victim temp file");
    put_file(v / "trash/任务/victim.key", "x");
    ::chmod((v / "logs").c_str(), 0755);
}

// Builds the expected refusal text, with {path} filled by the relative step that is a link, as the
// tests pass it.
std::string link_text(const std::string& step) {
    return tr_args("「{path}」不是真正的文件夹（可能是链接），Hollin 不经由它读写",
                   {{"path", step}});
}

// The parameter is the path, relative to the workspace root, that gets replaced by a link to the
// victim.
class AppFolderLink : public RunFixture, public ::testing::WithParamInterface<const char*> {
  protected:
    // Replaces the folder `rel` of the workspace by a link to the victim.
    void plant() {
        fill_victim(victim_.path());
        fs::create_directories(root_ / "任务");
        fs::path at = root_ / GetParam();
        // Any real folder already at that place is removed first, since create_symlink fails on an
        // existing path.
        fs::remove_all(at);
        fs::create_directories(at.parent_path());
        fs::create_symlink(victim_.path(), at);
        // The snapshot is taken only after planting, so every later change to the victim shows in
        // expect_victim_intact.
        before_ = snapshot(victim_.path());
    }
    void expect_victim_intact() { EXPECT_EQ(snapshot(victim_.path()), before_); }

    TempDir victim_{"hollin-victim"};
    std::map<std::string, std::string> before_;
};

TEST_P(AppFolderLink, RunLeavesTheVictimIntact) {
    plant();
    scenario("result 0 ok\nexit 0\n");
    RunOutcome out = run(task());
    expect_victim_intact();
    // Only .vantry and .vantry/logs make the run fail up front; for the other links only the
    // victim's state is checked.
    if (std::string(GetParam()) == ".vantry" || std::string(GetParam()) == ".vantry/logs") {
        // Without its own folder the run cannot keep a log: it fails with the
        // reason before anything starts.
        EXPECT_EQ(out.status, "failed");
        EXPECT_NE(out.summary.find(link_text(GetParam())), std::string::npos) << out.summary;
        EXPECT_FALSE(fs::exists(dump() / "pid"));
    }
    // A journal write with an empty run must not reach the victim's runs.jsonl either.
    append_run(root_, hollin::Run{});
    expect_victim_intact();
}

TEST_P(AppFolderLink, EmptyingTheTrashLeavesTheVictimIntact) {
    plant();
    // An empty name is passed; for a linked .vantry or trash folder the refusal is the link text
    // itself.
    Status purged = purge_trash_item(root_, "");
    std::string at = GetParam();
    if (at == ".vantry" || at == ".vantry/trash") {
        ASSERT_FALSE(purged);
        EXPECT_EQ(purged.error(), link_text(at));
    }
    (void)purge_trash_item(root_, "任务/victim__20250101000000.md");
    EXPECT_TRUE(load_trash(root_).empty()) << "the victim's trash is not listed";
    expect_victim_intact();
}

TEST_P(AppFolderLink, DeletingAndRestoringLeaveTheVictimIntact) {
    plant();
    Task t;
    t.name = "日报";
    std::string id = store_task(root_, t).value();
    // For a linked trash the move is refused, and the task document stays in place.
    Status moved = move_to_trash(root_, "task", id);
    std::string at = GetParam();
    if (at.starts_with(".vantry/trash") || at == ".vantry") {
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), link_text(at));
        EXPECT_TRUE(fs::exists(root_ / "任务/日报.md")) << "the task stays where it was";
    }
    (void)restore_item(root_, "任务/victim__20250101000000.md");
    expect_victim_intact();
}

TEST_P(AppFolderLink, StartingAndReorderingLeaveTheVictimIntact) {
    plant();
    Task t;
    t.name = "nightly";
    ASSERT_TRUE(store_task(root_, t));
    std::string at = GetParam();
    // init_workspace refuses a linked .vantry or logs folder, but the calls below still run so
    // that each can be checked against the victim.
    Status init = init_workspace(root_);
    if (at == ".vantry" || at == ".vantry/logs") {
        ASSERT_FALSE(init);
        EXPECT_EQ(init.error(), link_text(at));
    }
    // The victim holds a temp file named after a dead process; it must survive this clean-up.
    remove_leftover_temp_files(root_);
    std::vector<hollin::Run> runs = load_runs(root_);
    if (at == ".vantry") {
        EXPECT_TRUE(runs.empty()) << "the victim's journal is not read";
    }
    hollin::Run r;
    r.id = 1;
    r.task = "nightly";
    r.status = "ok";
    runs.push_back(r);
    // Repair is given the loaded runs plus one new one, which would prompt a write if the journal
    // were reachable.
    repair_runs(root_, runs);
    if (at == ".vantry") {
        EXPECT_TRUE(load_order(root_).empty());
        EXPECT_FALSE(store_order(root_, {"nightly"}));
    }
    close_logs_folder(root_);
    // Scratch is emptied only when its folder can be opened.
    if (auto scratch = open_app_folder(root_, kScratchDir, false)) empty_scratch(scratch->get());
    expect_victim_intact();
    EXPECT_EQ(load_tasks(root_).size(), 1u) << "the documents still work";
}

// Test names allow only letters, digits and underscores, so every other byte becomes '_' and the
// index is appended: ".vantry" gives "_vantry0".
INSTANTIATE_TEST_SUITE_P(Table, AppFolderLink,
                         ::testing::Values(".vantry", ".vantry/trash", ".vantry/trash/任务",
                                           ".vantry/logs", ".vantry/tmp"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::string out;
                             for (char c : name)
                                 out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return out + std::to_string(info.index);
                         });

// A full start-up with .vantry linked away: no runs are loaded, the task documents still load, and
// the victim is unchanged.
TEST(AppFolderLinkStart, StartUpWithALinkedProgramFolderTouchesNothingOutside) {
    ShellEnv env;
    TempDir victim("hollin-victim");
    fill_victim(victim.path());
    auto before = snapshot(victim.path());
    fs::create_symlink(victim.path(), env.root / ".vantry");
    put_file(env.root / "任务/a.md", "---\nID: t-1\n---\nbody\n");
    // The settings point at this workspace, unpaused, so start-up goes on to work in it.
    put_file(env.settings, "{\"root\": \"" + env.root.string() + "\", \"paused\": false}");
    App app = start_up();
    EXPECT_TRUE(app.lock()->runs.empty());
    EXPECT_EQ(load_tasks(env.root).size(), 1u);
    EXPECT_EQ(snapshot(victim.path()), before);
}

// The link rule covers only the program's own folder: a linked document folder is accepted, and a
// stored task lands in the link's target.
TEST(AppFolderLinkStart, DocumentFoldersMayBeLinks) {
    TempRoot root;
    TempDir elsewhere("hollin-docs");
    fs::create_symlink(elsewhere.path(), root / "任务");
    ASSERT_TRUE(init_workspace(root.path()));
    Task t;
    t.name = "kept elsewhere";
    ASSERT_TRUE(store_task(root.path(), t));
    EXPECT_TRUE(fs::exists(elsewhere / "kept elsewhere.md"));
    EXPECT_EQ(load_tasks(root.path()).size(), 1u);
}

}  // namespace
}  // namespace hollin
