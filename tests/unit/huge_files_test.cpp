// A sparse file can claim a terabyte without taking any disk space. One in
// any folder the program reads must be skipped like an unreadable file: the
// rest of the workspace still lists, the scheduler still queues the due task
// and the task still runs, in the usual time and memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "acct/account.h"
#include "app/run_listing.h"
#include "app/startup.h"
#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "run/journal.h"
#include "run/notifier.h"
#include "run/settings.h"
#include "run/worker.h"
#include "run_fixture.h"
#include "sched/schedule.h"
#include "ws/doc.h"
#include "ws/projects.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws/trash.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

constexpr off_t kTebibyte = off_t{1} << 40;

struct HugeFile {
    const char* name;
    // Where the file goes: under the workspace root, or (config) under the
    // configuration folder.
    const char* path;
    bool config = false;
};

class HugeFiles : public RunFixture, public ::testing::WithParamInterface<HugeFile> {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(init_workspace(root_).ok());
        Task due;
        due.name = "nightly";
        due.schedule = "每 1 分钟";
        due.body = "Check the issues.";
        due_id_ = store_task(root_, due).value();
        Task old;
        old.name = "old";
        ASSERT_TRUE(move_to_trash(root_, "task", store_task(root_, old).value()));
        put_file(root_ / "确认/待确认/ask.md", "---\n任务: nightly\n标题: Ask\n---\nBody\n");
        ASSERT_TRUE(prepare_config_dir().ok());
        put_file(root_ / "config/vantry/settings.json",
                 "{\"root\": \"" + root_.string() + "\", \"paused\": false}");
    }

    fs::path planted() const {
        return GetParam().config ? root_ / "config/vantry" / GetParam().path
                                 : root_ / GetParam().path;
    }

    std::string due_id_;
    ScopedEnv settings_env_{"VANTRY_SETTINGS", std::nullopt};
};

TEST_P(HugeFiles, AreSkippedAndTheRestOfTheWorkspaceWorks) {
    fs::path big = planted();
    fs::create_directories(big.parent_path());
    std::ofstream(big).close();
    ASSERT_EQ(::truncate(big.c_str(), kTebibyte), 0);
    const fs::path big_log = root_ / ".vantry/logs/huge.jsonl";
    if (big == big_log) {
        // The journal names the log, as a run's line does.
        hollin::Run r;
        r.id = 3;
        r.task_id = due_id_;
        r.task = "nightly";
        r.status = "ok";
        r.log = big_log.string();
        append_run(root_, r);
    }

    const long rss_before = status_kib("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();

    // What a start reads, then every listing the window asks for.
    StartSettings start = load_start_settings(std::time(nullptr));
    Settings settings = start.settings;
    if (GetParam().config && std::string(GetParam().path) == "settings.json") {
        EXPECT_FALSE(settings.root.has_value()) << "the defaults, as for an unreadable file";
        // Kept whole beside its old name, as any unreadable settings file is.
        ASSERT_TRUE(start.moved_to.has_value());
        big = *start.moved_to;
    } else {
        EXPECT_EQ(settings.root, std::optional<fs::path>(root_));
    }
    EXPECT_TRUE(load_accounts().empty());
    std::vector<hollin::Run> runs = load_runs(root_);
    hollin::Run unnamed;
    unnamed.id = 1;
    unnamed.task = "nightly";
    unnamed.status = "ok";
    runs.insert(runs.begin(), unnamed);
    repair_runs(root_, runs);  // reads the journal to fill the id in
    for (const hollin::Run& r : runs) (void)read_run_log_steps(root_, r.log);

    // A document too large to read is still listed, by name, with a line
    // saying so instead of its text.
    const std::string big_line = too_large_line(static_cast<std::uint64_t>(kTebibyte));
    const bool big_doc =
        is_md_name(big.filename().native()) && big.native().find(".vantry") == std::string::npos;
    const std::string big_name = stem_of(big);
    std::vector<Task> tasks = load_tasks(root_);
    std::vector<std::string> task_names;
    for (const Task& t : tasks) {
        task_names.push_back(t.name);
        EXPECT_EQ(t.too_large != 0, t.name == big_name) << t.name;
        if (t.too_large) {
            EXPECT_EQ(t.body, big_line);
        }
    }
    const bool big_task = big_doc && big.parent_path() == root_ / "任务";
    const std::vector<std::string> expected_tasks =
        big_task ? std::vector<std::string>{big_name, "nightly"}
                 : std::vector<std::string>{"nightly"};
    EXPECT_EQ(task_names, expected_tasks);
    std::vector<Project> projects = load_projects(root_);
    const bool big_project = big_doc && big.parent_path() == root_ / "项目";
    ASSERT_EQ(projects.size(), big_project ? 2u : 1u) << "the sample project";
    for (const Project& p : projects) {
        EXPECT_FALSE(p.body.empty());
        EXPECT_EQ(p.body == big_line, big_project && p.name == big_name);
    }
    const bool big_confirm = big_doc && big.parent_path() == root_ / "确认/待确认";
    const bool big_accept = big_doc && big.parent_path() == root_ / "验收/待验收";
    std::vector<Sheet> sheets = load_sheets(root_, "confirm");
    ASSERT_EQ(sheets.size(), big_confirm ? 2u : 1u);
    EXPECT_EQ(sheets.back().file, big_confirm ? "big.md" : "ask.md");
    if (big_confirm) {
        EXPECT_EQ(sheets.back().body, big_line);
    }
    EXPECT_EQ(load_sheets(root_, "accept").size(), big_accept ? 1u : 0u);
    EXPECT_EQ(count_sheets(root_, "accept"), big_accept ? 1u : 0u);
    bool old_listed = false;
    for (const TrashItem& item : load_trash(root_)) {
        if (item.name == "old") old_listed = !item.body.empty();
        if (item.name == "big") {
            EXPECT_EQ(item.body, big_line);
        }
    }
    EXPECT_TRUE(old_listed);
    EXPECT_TRUE(load_order(root_).empty() || GetParam().path != std::string(".vantry/order.json"));

    // The scheduler queues the due task, and it runs.
    tick_pass(app_, default_tick_deps());
    EXPECT_EQ(app_.lock()->queue, (std::deque<std::string>{due_id_}));
    scenario("result 0 finished\n");
    SilentNotifier notifier;
    ASSERT_TRUE(run_next_task(app_, notifier, options_));
    const hollin::Run last = app_.lock()->runs.back();
    EXPECT_EQ(last.task_id, due_id_);
    EXPECT_EQ(last.status, "ok");
    EXPECT_EQ(last.summary, "finished");

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak_growth_mib = (status_kib("VmHWM") - rss_before) / 1024;
    // Generous bounds for a shared machine: a whole read of the file would
    // need a terabyte, and reading it at all would take minutes.
    EXPECT_LT(seconds, 30.0);
    EXPECT_LT(peak_growth_mib, 256) << "peak memory grew by " << peak_growth_mib << " MiB";
    if (big == root_ / ".vantry/runs.jsonl") {
        EXPECT_GT(fs::file_size(big), static_cast<std::uintmax_t>(kTebibyte)) << "the run appended";
    } else {
        EXPECT_EQ(fs::file_size(big), static_cast<std::uintmax_t>(kTebibyte)) << "left as it was";
    }
}

// A task over the bound has no text to give the agent: the scheduler passes
// it over, and running it by hand fails with a message saying why, without
// starting the agent.
class TooLargeTask : public RunFixture {};

TEST_F(TooLargeTask, IsNotScheduledAndRunningItSaysWhy) {
    ASSERT_TRUE(init_workspace(root_).ok());
    const fs::path doc = root_ / "任务/big.md";
    put_file(doc, "---\nID: t-0000b16a\n定时: 每 1 分钟\n---\nDo it.\n");
    ASSERT_EQ(::truncate(doc.c_str(), static_cast<off_t>(kMaxReadSize) + 1), 0);
    tick_pass(app_, default_tick_deps());
    EXPECT_TRUE(app_.lock()->queue.empty());

    ASSERT_TRUE(enqueue_task(app_, "t-0000b16a"));
    SilentNotifier notifier;
    ASSERT_TRUE(run_next_task(app_, notifier, options_));
    const hollin::Run last = app_.lock()->runs.back();
    EXPECT_EQ(last.task, "big");
    EXPECT_EQ(last.status, "failed");
    EXPECT_EQ(last.summary,
              tr_args("任务文件超过 {s}，不能运行；请在文件夹里把它改小", {{"s", "16 MiB"}}));
    EXPECT_FALSE(fs::exists(dump() / "argv")) << "the agent was not started";
}

INSTANTIATE_TEST_SUITE_P(Table, HugeFiles,
                         ::testing::Values(HugeFile{"HiddenTaskDocument", "任务/.cache.md"},
                                           HugeFile{"TaskDocument", "任务/big.md"},
                                           HugeFile{"ProjectDocument", "项目/big.md"},
                                           HugeFile{"PendingConfirmSheet", "确认/待确认/big.md"},
                                           HugeFile{"PendingAcceptSheet", "验收/待验收/big.md"},
                                           HugeFile{"TrashDocument",
                                                    ".vantry/trash/任务/big__20250101000000.md"},
                                           HugeFile{"Order", ".vantry/order.json"},
                                           HugeFile{"Journal", ".vantry/runs.jsonl"},
                                           HugeFile{"RunLog", ".vantry/logs/huge.jsonl"},
                                           HugeFile{"SettingsFile", "settings.json", true},
                                           HugeFile{"AccountList", "accounts.json", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HugeFileReads, LargerThanTheBoundIsRefusedBeforeReading) {
    TempDir dir;
    const fs::path at = dir / "f";
    std::string text;
    put_file(at, std::string(kMaxReadSize, 'x'));
    EXPECT_FALSE(read_file(at, text));
    EXPECT_EQ(text.size(), kMaxReadSize) << "a file of exactly the bound is read";
    ASSERT_EQ(::truncate(at.c_str(), static_cast<off_t>(kMaxReadSize) + 1), 0);
    std::error_code ec = read_file(at, text);
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(read_text_file(at).error(), "File too large");
    EXPECT_FALSE(read_file(at, text, nullptr, kMaxReadSize + 1)) << "a reader may allow more";
}

TEST(HugeFileReads, AccountListTooLargeRefusesChangesInsteadOfErasingIt) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    ASSERT_TRUE(prepare_config_dir().ok());
    const fs::path list = accounts_path();
    std::ofstream(list).close();
    ASSERT_EQ(::truncate(list.c_str(), kTebibyte), 0);
    Result<std::vector<Account>> read = read_account_list();
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("File too large"), std::string::npos) << read.error();
    EXPECT_TRUE(load_accounts().empty());
    EXPECT_EQ(fs::file_size(list), static_cast<std::uintmax_t>(kTebibyte));
}

}  // namespace
}  // namespace hollin
