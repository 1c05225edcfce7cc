#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "i18n/lang.h"
#include "i18n/messages.h"
#include "run/current_run.h"
#include "shell_fixture.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

Settings saved_settings(const ShellEnv& env) {
    Result<Settings> s = parse_settings(get_file(env.settings));
    EXPECT_TRUE(s.ok()) << get_file(env.settings);
    return s.ok() ? *s : Settings{};
}

// The task "nightly", stored in the workspace at root; its id.
std::string store_nightly_task(const fs::path& root) {
    Task t;
    t.name = "nightly";
    t.schedule = "每天 09:00";
    return store_task(root, t).value();
}

// A run of "nightly" the day before that ended well, recorded without its
// task's id.
hollin::Run earlier_nightly_run() {
    hollin::Run old;
    old.id = 1;
    old.task = "nightly";
    old.start = "2026-03-14T08:00:00+01:00";
    old.end = "2026-03-14T08:01:00+01:00";
    old.status = "ok";
    return old;
}

TEST(StartUp, WithoutSettingsFileUsesHollinInHomeAndWritesTheFile) {
    ShellEnv env;
    App app = start_up();
    fs::path root = env.home / ".hollin";
    EXPECT_EQ(app.lock()->root, root);
    EXPECT_TRUE(fs::is_directory(root / "任务"));
    EXPECT_TRUE(fs::is_directory(root / ".vantry/logs"));
    Settings s = saved_settings(env);
    EXPECT_EQ(s.root, std::optional<fs::path>(root));
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(s.accept);
    EXPECT_EQ(s.lang, "");
    EXPECT_EQ(get_file(env.settings), render_settings(root, false, false, ""));
}

TEST(StartUp, UnknownLanguageIsWrittenBackEmptyAndSettingsApplied) {
    ShellEnv env;
    put_file(env.settings, "{\"root\": \"" + env.root.string() +
                               "\", \"paused\": true, \"accept\": true, \"lang\": \"fr\", "
                               "\"extra\": [1]}");
    App app = start_up();
    EXPECT_EQ(app.lock()->root, env.root);
    EXPECT_TRUE(app.lock()->paused);
    EXPECT_TRUE(ACCEPT_ON.load());
    EXPECT_EQ(current_lang_pref(), "");
    EXPECT_EQ(get_file(env.settings), render_settings(env.root, true, true, ""));
    ACCEPT_ON = false;
}

TEST(StartUp, BrokenSettingsFileGivesDefaultsAndIsReplaced) {
    ShellEnv env;
    put_file(env.settings, "{\"root\": \"/elsewhere\"}");  // "paused" is required
    App app = start_up();
    EXPECT_EQ(app.lock()->root, env.home / ".hollin");
    EXPECT_FALSE(app.lock()->paused);
    EXPECT_EQ(get_file(env.settings), render_settings(env.home / ".hollin", false, false, ""));
}

TEST(StartUp, RelativeRootIsTakenFromHomeAndStoredAbsolute) {
    struct Case {
        const char* stored;
        const char* under_home;  // the root, relative to the home folder
    };
    const Case cases[] = {{"", ""}, {"ws", "ws"}, {"./a/../ws/b", "ws/b"}};
    for (const Case& c : cases) {
        ShellEnv env;
        fs::path old = fs::current_path();
        fs::current_path(env.dir);  // never the current folder
        put_file(env.settings, std::string("{\"root\": \"") + c.stored + "\", \"paused\": false}");
        App app = start_up();
        fs::current_path(old);
        fs::path want = std::string(c.under_home).empty() ? env.home : env.home / c.under_home;
        EXPECT_EQ(app.lock()->root, want) << c.stored;
        EXPECT_TRUE(fs::is_directory(want / "任务")) << c.stored;
        EXPECT_FALSE(fs::exists(env.dir / "任务")) << c.stored;
        EXPECT_EQ(get_file(env.settings), render_settings(want, false, false, "")) << c.stored;
    }
}

TEST(StartUp, DeeplyNestedStoredRecordsAreSkipped) {
    ShellEnv env;
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    put_file(env.settings,
             "{\"root\": \"" + env.root.string() + "\", \"x\": " + deep + ", \"paused\": true}");
    put_file(
        env.home / ".hollin/.vantry/runs.jsonl",
        R"({"id":1,"task":"a","start":"s","end":null,"status":"ok","summary":"","log":"","x":)" +
            deep + R"(,"y":1})" + "\n" +
            R"({"id":2,"task":"b","start":"s","end":null,"status":"ok","summary":"","log":""})" +
            "\n");
    put_file(env.home / ".hollin/.vantry/order.json", "[" + deep + ",\"a\"]");
    App app = start_up();
    EXPECT_EQ(app.lock()->root, env.home / ".hollin");  // the settings counted as absent
    EXPECT_FALSE(app.lock()->paused);
    ASSERT_EQ(app.lock()->runs.size(), 1u);
    EXPECT_EQ(app.lock()->runs[0].id, 2u);
}

TEST(StartUp, RemovesTempFilesLeftByACrash) {
    ShellEnv env;
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path root = env.home / ".hollin";
    const fs::path stale = root / "任务" / (".a.md.tmp-" + std::to_string(child) + "-0");
    put_file(stale, "half a document");
    put_file(root / "任务/a.md", "---\nID: t-1\n---\nbody\n");
    App app = start_up();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(root / "任务/a.md"));
}

TEST(StartUp, JournalIsRepairedAndInterruptedRunsMarkedInMemoryOnly) {
    ShellEnv env;
    apply_lang("en");
    ASSERT_TRUE(init_workspace(env.root).ok());
    std::string id = store_nightly_task(env.root);
    hollin::Run old = earlier_nightly_run();
    hollin::Run cut = old;
    cut.id = 2;
    cut.task_id = id;
    cut.end.reset();
    cut.status = "running";
    std::string journal = run_to_json(old) + "\n" + run_to_json(cut) + "\n";
    put_file(journal_path(env.root), journal);
    put_file(env.settings,
             "{\"root\": \"" + env.root.string() + "\", \"paused\": false, \"lang\": \"en\"}");

    App app = start_up();
    auto st = app.lock();
    ASSERT_EQ(st->runs.size(), 2u);
    EXPECT_EQ(st->runs[0].task_id, id);
    EXPECT_EQ(st->runs[1].status, "stopped");
    EXPECT_EQ(st->runs[1].summary, tr("Hollin 退出时中断了这次运行，下次定时会重新处理"));
    EXPECT_NE(st->runs[1].summary, "Hollin 退出时中断了这次运行，下次定时会重新处理");
    EXPECT_FALSE(st->runs[1].end.has_value());
    // The journal got the filled id, but still says "running".
    hollin::Run repaired = old;
    repaired.task_id = id;
    EXPECT_EQ(get_file(journal_path(env.root)),
              run_to_json(repaired) + "\n" + run_to_json(cut) + "\n");
    apply_lang("zh");
}

// The program was killed during a run: the run's record is still in the
// workspace. The start journals it as interrupted, after the runs already
// there and through the repair of the journal.
TEST(StartUp, RunOfAKilledProgramIsJournaledAsInterrupted) {
    ShellEnv env;
    ASSERT_TRUE(init_workspace(env.root).ok());
    std::string id = store_nightly_task(env.root);
    hollin::Run old = earlier_nightly_run();
    put_file(journal_path(env.root), run_to_json(old) + "\n");
    hollin::Run cut;
    cut.id = 2;
    cut.task_id = id;
    cut.task = "nightly";
    cut.start = "2026-03-15T09:00:00+01:00";
    cut.status = "running";
    cut.log = (env.root / kLogsDir / "20260315-090000-x.jsonl").string();
    ASSERT_TRUE(record_current_run(env.root, cut).valid());  // then the program was killed
    put_file(env.settings,
             "{\"root\": \"" + env.root.string() + "\", \"paused\": false, \"lang\": \"\"}");

    App app = start_up();
    std::vector<hollin::Run> journal = load_runs(env.root);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].task_id, id);  // repaired
    EXPECT_EQ(journal[1].id, 2u);
    EXPECT_EQ(journal[1].task_id, id);
    EXPECT_EQ(journal[1].status, "stopped");
    EXPECT_EQ(journal[1].summary, "Hollin 退出时中断了这次运行，下次定时会重新处理");
    EXPECT_TRUE(journal[1].end.has_value());
    EXPECT_EQ(app.lock()->runs, journal);
    EXPECT_FALSE(fs::exists(env.root / kAppDir / kCurrentRunName));

    // The next start finds nothing more to add.
    App again = start_up();
    EXPECT_EQ(load_runs(env.root), journal);
}

TEST(StartUp, ClaudeIsLookedUpInPath) {
    ShellEnv env;
    fs::path bin = env.dir / "bin";
    put_file(bin / "claude", "#!/bin/sh\n");
    fs::permissions(bin / "claude", fs::perms::owner_all);
    App app = [&] {
        ScopedEnv path("PATH", bin.string());
        return start_up();
    }();
    EXPECT_EQ(app.lock()->claude, std::optional<fs::path>(bin / "claude"));
    EXPECT_EQ(app.lock()->path_env, bin.string());
}

}  // namespace
}  // namespace hollin
