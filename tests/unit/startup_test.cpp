#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <functional>

#include "app/commands.h"
#include "i18n/lang.h"
#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/timefmt.h"
#include "run/current_run.h"
#include "sheet_races.h"
#include "shell_fixture.h"
#include "ws/sheets.h"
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

// The files beside the settings file whose names begin with its own plus
// ".broken-".
std::vector<fs::path> kept_beside(const fs::path& settings) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(settings.parent_path())) {
        if (e.path().filename().string().rfind(settings.filename().string() + ".broken-", 0) == 0)
            found.push_back(e.path());
    }
    return found;
}

TEST(StartUp, UnreadableSettingsAreMovedAsideBeforeTheDefaultsAreWritten) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool moved;  // false: read as it is
    };
    const std::string good = "{\"root\": \"/w\", \"paused\": true}";
    const Case cases[] = {
        {"trailing comma",
         [](const fs::path& p) { put_file(p, "{\"root\": \"/w\", \"paused\": true,}"); }, true},
        {"missing field", [](const fs::path& p) { put_file(p, "{\"root\": \"/elsewhere\"}"); },
         true},
        {"not UTF-8",
         [](const fs::path& p) { put_file(p, "{\"root\": \"\xff\", \"paused\": true}"); }, true},
        {"folder",
         [](const fs::path& p) {
             fs::create_directories(p);
             put_file(p / "inside", "kept");
         },
         true},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, true},
        {"dangling link",
         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }, true},
        // Mode 000 keeps out everyone but the superuser, who reads it as usual.
        {"mode 000",
         [&](const fs::path& p) {
             put_file(p, good);
             fs::permissions(p, fs::perms::none);
         },
         ::geteuid() != 0},
    };
    for (const Case& c : cases) {
        ShellEnv env;
        fs::create_directories(env.settings.parent_path());
        c.make(env.settings);
        std::string bytes;
        if (fs::is_regular_file(env.settings) && ::access(env.settings.c_str(), R_OK) == 0)
            bytes = get_file(env.settings);
        App app = start_up();
        std::vector<fs::path> kept = kept_beside(env.settings);
        if (!c.moved) {
            EXPECT_TRUE(kept.empty()) << c.what;
            EXPECT_TRUE(app.lock()->paused) << c.what;
            EXPECT_TRUE(app.lock()->notices.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(kept.size(), 1u) << c.what;
        // Named by the local date and time of the start.
        std::string name = kept[0].filename().string();
        EXPECT_EQ(name.size(), std::string("settings.json.broken-20260315-090000").size()) << name;
        if (!bytes.empty()) {
            EXPECT_EQ(get_file(kept[0]), bytes) << c.what;
        }
        if (std::string(c.what) == "folder") {
            EXPECT_EQ(get_file(kept[0] / "inside"), "kept");
        }
        // The defaults are in use and written in its place.
        EXPECT_EQ(app.lock()->root, env.home / ".hollin") << c.what;
        EXPECT_FALSE(app.lock()->paused) << c.what;
        EXPECT_EQ(get_file(env.settings), render_settings(env.home / ".hollin", false, false, ""))
            << c.what;
        // The page is told once where the file went.
        auto notices = app.lock()->notices;
        ASSERT_EQ(notices.size(), 1u) << c.what;
        EXPECT_NE(notices[0].find("原文件已移到「" + kept[0].string() + "」"), std::string::npos)
            << notices[0];
    }
}

// The notice of a file that could not be read names the line and the column
// where reading stopped, in the person's language, and where the file went;
// nothing of the reader's own wording reaches it.
TEST(StartUp, BrokenSettingsNoticeSaysTheLineAndColumnInEachLanguage) {
    struct Case {
        const char* what;
        std::string text;
        const char* line;
        const char* column;
    };
    const std::vector<Case> cases = {
        {"trailing comma", "{\n  \"root\": \"/w\",\n  \"paused\": true,\n}", "4", "1"},
        {"cut short", "{\n  \"root\": \"/工作区\",\n  \"paused\": tr", "3", "15"},
        {"not UTF-8", "{\n  \"root\": \"/w\xff\",\n  \"paused\": true\n}", "2", "14"},
    };
    for (const Case& c : cases) {
        ShellEnv env;
        put_file(env.settings, c.text);
        StartSettings start = load_start_settings(std::time(nullptr));
        ASSERT_TRUE(start.moved_to) << c.what;
        for (const char* lang : {"zh", "en", "ja"}) {
            apply_lang(lang);
            std::string notice = settings_notice(start);
            EXPECT_EQ(notice, tr_args("设置文件第 {line} 行第 {column} "
                                      "列读不了，原文件已移到「{path}」，现用默认设置",
                                      {{"line", c.line},
                                       {"column", c.column},
                                       {"path", start.moved_to->string()}}))
                << c.what << " " << lang;
            EXPECT_EQ(notice.find("exception"), std::string::npos) << notice;
            EXPECT_EQ(notice.find("UTF-8"), std::string::npos) << notice;
        }
        apply_lang("zh");
    }
}

TEST(StartUp, SettingsThatCannotBeMovedAsideAreNeverWrittenOver) {
    ShellEnv env;
    const std::string broken = "{\"root\": \"/w\", \"paused\": true,}";
    put_file(env.settings, broken);
    // Every name the file could be moved to in the next seconds is taken.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 10; ++t) {
        std::string base =
            env.settings.string() + ".broken-" + format_local_time(t, "%Y%m%d-%H%M%S");
        put_file(base, "taken");
        for (int i = 2; i <= 100; ++i) put_file(base + "-" + std::to_string(i), "taken");
    }

    StartSettings start = load_start_settings(now);
    EXPECT_FALSE(start.moved_to.has_value());
    EXPECT_EQ(start.move_error, "File exists");
    EXPECT_FALSE(start.unreadable.empty());
    EXPECT_EQ(get_file(env.settings), broken);

    // A start: the defaults, the file kept as it is through every later
    // save, and the person told.
    App app = start_up();
    EXPECT_TRUE(app.lock()->keep_settings_file);
    EXPECT_FALSE(app.lock()->paused);
    EXPECT_EQ(get_file(env.settings), broken);
    auto table = make_commands(app, ShellServices{});
    ASSERT_TRUE(run_command(table.at("set_paused"), "set_paused", Json{{"paused", true}}).ok());
    EXPECT_EQ(get_file(env.settings), broken);
    auto notices = app.lock()->notices;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Hollin 不会覆盖这个文件"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(env.settings.string()), std::string::npos) << notices[0];
    apply_lang("en");
    EXPECT_NE(settings_notice(start).find("won't write over the file"), std::string::npos);
    apply_lang("zh");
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

// A decision on the sheet "s.md" of the task "nightly" in the workspace at
// `root`, by a program killed as it entered its `step`-th change of a folder;
// whether the decision had ended by then.
Crash killed_decision(const fs::path& root, int step) {
    fs::remove_all(root / "确认");
    EXPECT_TRUE(init_workspace(root).ok());
    put_file(root / "确认/待确认/s.md", "---\n任务: nightly\n---\n正文\n");
    return crash_at(
        step, [&] { (void)answer_sheet(root, "confirm", "s.md", "同意做", ""); }, [] {});
}

// The first step at which a killed decision had given the decided copy its
// name; 0 when tracing is not allowed here.
int step_naming_the_decided_copy(const fs::path& root) {
    for (int step = 1; step < 100; ++step) {
        const Crash crash = killed_decision(root, step);
        if (!crash.traced || crash.ended) return 0;
        if (path_exists(root / "确认/已确认/s.md")) return step;
    }
    return 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    list_dir(folder, names);
    return names;
}

// The program was killed as it decided a sheet: the moment the decided copy
// took its name, and the step before. The next start finds the sheet decided
// once or pending, never both, and queues its task once where it completed
// the decision.
TEST(StartUp, DecisionOfAKilledProgramIsCompletedOrUndone) {
    ShellEnv env;
    ASSERT_TRUE(init_workspace(env.root).ok());
    const std::string id = store_nightly_task(env.root);
    put_file(env.settings,
             "{\"root\": \"" + env.root.string() + "\", \"paused\": true, \"lang\": \"\"}");
    const int named = step_naming_the_decided_copy(env.root);
    if (named == 0) GTEST_SKIP() << "no tracing of a child here";
    ASSERT_GT(named, 1);
    for (const bool decided : {true, false}) {
        SCOPED_TRACE(decided ? "killed once the decided copy had its name" : "killed before");
        ASSERT_FALSE(killed_decision(env.root, decided ? named : named - 1).ended);
        App app = start_up();
        using Names = std::vector<std::string>;
        EXPECT_EQ(names_in(env.root / "确认/待确认"), decided ? Names{} : Names{"s.md"});
        EXPECT_EQ(names_in(env.root / "确认/已确认"), decided ? Names{"s.md"} : Names{});
        const std::deque<std::string> queued = app.lock()->queue;
        EXPECT_EQ(queued, decided ? std::deque<std::string>{id} : std::deque<std::string>{});
    }
}

// The same when the program switches to a workspace where a decision was
// killed: the workspace it now holds is set right, and the task queued there.
TEST(StartUp, DecisionOfAKilledProgramIsCompletedWhenItsWorkspaceIsChosen) {
    ShellEnv env;
    const fs::path other = env.dir / "other";
    ASSERT_TRUE(init_workspace(other).ok());
    const std::string id = store_nightly_task(other);
    const int named = step_naming_the_decided_copy(other);
    if (named == 0) GTEST_SKIP() << "no tracing of a child here";
    ASSERT_FALSE(killed_decision(other, named).ended);
    put_file(env.settings,
             "{\"root\": \"" + env.root.string() + "\", \"paused\": true, \"lang\": \"\"}");
    App app = start_up();
    ASSERT_TRUE(set_root(app, other.string()));
    EXPECT_TRUE(names_in(other / "确认/待确认").empty());
    EXPECT_EQ(names_in(other / "确认/已确认"), std::vector<std::string>{"s.md"});
    EXPECT_EQ(app.lock()->queue, std::deque<std::string>{id});
}

}  // namespace
}  // namespace hollin
