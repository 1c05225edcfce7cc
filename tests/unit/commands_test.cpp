/*
 * Tests the table of commands the page calls. Each test starts from a fresh workspace with an
 * in-memory credential store and a shell whose install_menu records every menu, then builds the
 * table with make_commands. call runs a command with its arguments re-read from text by the strict
 * reader, as the window does. ok and err expect success or failure, and spawned runs a command
 * through a Dispatcher whose posted work is drained on the test thread. The tests cover argument
 * checks, stored effects on tasks, projects, trash, settings and accounts, windowed listings, and
 * how a workspace switch interacts with queued runs and with decisions read in the earlier
 * workspace.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "acct/credential_store.h"
#include "app/overview.h"
#include "app/startup.h"
#include "i18n/lang.h"
#include "i18n/messages.h"
#include "platform/json_record.h"
#include "platform/process.h"
#include "run/notifier.h"
#include "run/settings.h"
#include "run/worker.h"
#include "sched/schedule.h"
#include "shell_fixture.h"
#include "small_fs.h"
#include "ws/doc.h"
#include "ws/doc_cache.h"
#include "ws/projects.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

using namespace hollin::testing;

// The language, the credential store and ACCEPT_ON are process-wide. So SetUp and TearDown both
// set them, to keep one test from leaking into the next.
class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set first, so every tr() an expectation compares against yields the zh text the commands
        // answer with.
        apply_lang("zh");
        ASSERT_TRUE(init_workspace(env.root).ok());
        store = std::make_shared<MemoryCredentialStore>();
        // Installed before make_app, so the app and its account commands use the in-memory store.
        set_credential_store(store);
        app = env.make_app();
        ShellServices shell;
        // Records each menu built. When menu_error is set it fails with that text, which lets a
        // test see how set_lang reports a menu failure.
        shell.install_menu = [this](const AppMenu& m) -> Status {
            menus.push_back(m);
            if (menu_error) return fail(*menu_error);
            return ok_status();
        };
        table = make_commands(app, shell);
    }
    void TearDown() override {
        set_credential_store(nullptr);
        ACCEPT_ON = false;
        apply_lang("zh");
    }

    // Runs a command's body in the call, also one that the dispatcher would
    // run on a thread of its own.
    Result<Json> call(const std::string& name, const Json& args = Json::object()) {
        auto it = table.find(name);
        EXPECT_NE(it, table.end()) << name;
        // Through text and the window's reader, as the page's payload
        // arrives: non-negative numbers are then unsigned, and a key given
        // twice stays twice.
        return run_command(it->second, name, *parse_json_strict(args.dump()));
    }
    // On failure returns the string "(failed)", so the caller's comparisons fail visibly instead
    // of reading an error as a value.
    Json ok(const std::string& name, const Json& args = Json::object()) {
        Result<Json> r = call(name, args);
        EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? *r : Json("(failed)");
    }
    // On an unexpected success returns an empty string, which any comparison with an expected
    // error text then fails.
    std::string err(const std::string& name, const Json& args = Json::object()) {
        Result<Json> r = call(name, args);
        EXPECT_FALSE(r.ok()) << name << " answered " << (r.ok() ? r->dump() : "");
        return r.ok() ? std::string() : r.error();
    }
    // Runs decide or discuss on their own thread, as the dispatcher does.
    Result<Json> spawned(const std::string& name, const Json& args) {
        // The post function only queues closures under mu. The loop below runs them on this
        // thread, so the command's own-thread part and its reply happen before this returns.
        std::mutex mu;
        std::deque<std::function<void()>> posted;
        Dispatcher d(table, [&](std::function<void()> fn) {
            std::lock_guard lk(mu);
            posted.push_back(std::move(fn));
        });
        std::optional<Result<Json>> answer;
        // Unlike call, the arguments are re-read with Json::parse; the reply arrives as text and
        // is parsed back into Json.
        EXPECT_TRUE(d.dispatch(name, Json::parse(args.dump()), [&](Result<std::string> r) {
            if (r)
                answer = Json::parse(*r);
            else
                answer = Result<Json>(fail(r.error()));
        }));
        // At most 2000 rounds, sleeping 5 ms when nothing is posted: about ten seconds before
        // giving up with "no answer".
        for (int i = 0; i < 2000 && !answer; ++i) {
            std::function<void()> fn;
            {
                std::lock_guard lk(mu);
                if (!posted.empty()) {
                    fn = std::move(posted.front());
                    posted.pop_front();
                }
            }
            if (fn)
                fn();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(answer.has_value());
        return answer ? *answer : Result<Json>(fail("no answer"));
    }
    // Saves a task through the command itself and returns its id, or an empty string if the answer
    // is not a string.
    std::string new_task(const std::string& name, const std::string& schedule = "每天 09:00") {
        Json task = {{"name", name},      {"schedule", schedule},
                     {"enabled", true},   {"projects", Json::array()},
                     {"timeout_min", 30}, {"body", "do it"}};
        Json id = ok("save_task", {{"task", task}});
        return id.is_string() ? id.get<std::string>() : std::string();
    }
    void sheet(const std::string& kind_dir, const std::string& file, const std::string& task_ref) {
        // With a reference, the sheet gets a header whose 任务 line names the task (by id or by
        // name); without one it is body only.
        std::string text = task_ref.empty() ? "body\n" : "---\n任务: " + task_ref + "\n---\nbody\n";
        put_file(env.root / kind_dir / file, text);
    }
    // A copy taken under the state lock, so later comparisons do not hold the lock.
    std::deque<std::string> queue() { return app.lock()->queue; }

    ShellEnv env;
    App app;
    CommandTable table;
    std::shared_ptr<MemoryCredentialStore> store;
    std::vector<AppMenu> menus;
    std::optional<std::string> menu_error;
};

// Those that may wait long (an agent, the Secret Service, every document of a
// large workspace) answer from a thread of their own.
TEST_F(CommandsTest, AllTwentySixCommandsAndWhichRunOnAThreadOfTheirOwn) {
    // 26 names in all. The ones expected to run on their own thread are decide, discuss,
    // save_account, delete_account, run_steps, overview, and every list_ command except
    // list_accounts.
    const std::vector<std::string> names = {
        "overview",      "list_tasks",     "list_pending",  "list_runs",      "run_steps",
        "list_projects", "list_trash",     "list_accounts", "save_task",      "set_enabled",
        "delete_item",   "set_task_order", "run_now",       "stop",           "save_project",
        "restore_trash", "purge_trash",    "save_account",  "delete_account", "set_paused",
        "set_accept",    "set_lang",       "set_root",      "open_path",      "decide",
        "discuss"};
    EXPECT_EQ(table.size(), 26u);
    for (const std::string& n : names) {
        ASSERT_NE(table.find(n), table.end()) << n;
        const bool spawned = n == "decide" || n == "discuss" || n == "save_account" ||
                             n == "delete_account" || n == "run_steps" || n == "overview" ||
                             (n.starts_with("list_") && n != "list_accounts");
        EXPECT_EQ(table.at(n).spawned, spawned) << n;
    }
}

TEST_F(CommandsTest, SaveTaskChecksScheduleAndRenamesRuns) {
    // An unparseable schedule is refused with exactly parse_schedule's error text, and no task
    // file is written.
    std::string bad = err("save_task", {{"task",
                                         {{"name", "x"},
                                          {"schedule", "sometimes"},
                                          {"enabled", true},
                                          {"projects", Json::array()},
                                          {"timeout_min", 5},
                                          {"body", ""}}}});
    EXPECT_EQ(bad, parse_schedule("sometimes").error());
    EXPECT_NE(bad.find("sometimes"), std::string::npos);
    EXPECT_FALSE(fs::exists(env.root / "任务/x.md"));

    std::string id = new_task("first");
    // Ten characters, the length of ids such as "t-12345678" used elsewhere here.
    ASSERT_EQ(id.size(), 10u);
    hollin::Run r;
    // A run recorded under the old name shows that a rename also rewrites the task name of the
    // runs already kept.
    r.id = 1;
    r.task_id = id;
    r.task = "first";
    r.status = "ok";
    app.lock()->runs.push_back(r);
    Json renamed = {{"id", id},
                    {"name", "second"},
                    {"schedule", "每 5 分钟"},
                    {"enabled", false},
                    {"projects", Json::array()},
                    {"timeout_min", 0},
                    {"mode", "auto"},
                    {"body", "b"}};
    // Saving with the existing id answers the same id. The old file is gone, and disabling shows
    // up as state "off".
    EXPECT_EQ(ok("save_task", {{"task", renamed}}), Json(id));
    EXPECT_EQ(app.lock()->runs[0].task, "second");
    EXPECT_FALSE(fs::exists(env.root / "任务/first.md"));
    Json rows = ok("list_tasks");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "second");
    EXPECT_EQ(rows[0]["state"], "off");
    EXPECT_EQ(rows[0]["mode"], "auto");

    // The array form and the argument checks of the record.
    Json arr = Json::array({"", "third", "每天 10:00", true, Json::array(), 60, "confirm", ""});
    EXPECT_TRUE(ok("save_task", {{"task", arr}}).is_string());
    // timeout_min follows the unsigned-count rule: -1, 1.5 and "60" are refused, and the error
    // names save_task and the "task" argument.
    for (Json tm : {Json(-1), Json(1.5), Json("60")}) {
        Json t = {{"name", "y"},       {"schedule", "每天 09:00"},
                  {"enabled", true},   {"projects", Json::array()},
                  {"timeout_min", tm}, {"body", ""}};
        std::string e = err("save_task", {{"task", t}});
        EXPECT_NE(e.find("save_task"), std::string::npos) << e;
        EXPECT_NE(e.find("\"task\""), std::string::npos) << e;
    }
}

TEST_F(CommandsTest, TaskStoreErrorsReachThePage) {
    new_task("same");
    Json dup = {{"name", "same"},   {"schedule", "每天 09:00"},
                {"enabled", true},  {"projects", Json::array()},
                {"timeout_min", 1}, {"body", ""}};
    // Refusals from the task store reach the page as their translated text, unwrapped.
    EXPECT_EQ(err("save_task", {{"task", dup}}), tr("已有同名任务"));
    Json slash = dup;
    slash["name"] = "a/b";
    EXPECT_EQ(err("save_task", {{"task", slash}}),
              tr("名称不能为空，也不能包含 / \\ : 或以 . 开头"));
    EXPECT_EQ(err("set_enabled", {{"id", "t-00000000"}, {"enabled", true}}), tr("任务不见了"));
    // set_enabled also finds a task when given its name in place of an id.
    EXPECT_TRUE(ok("set_enabled", {{"id", "same"}, {"enabled", false}}).is_null());
    EXPECT_EQ(ok("list_tasks")[0]["enabled"], false);
}

TEST_F(CommandsTest, TrashRoundTrip) {
    std::string id = new_task("gone");
    // An id that names no task is refused before anything is moved.
    EXPECT_EQ(err("delete_item", {{"kind", "task"}, {"id", "t-ffffffff"}}), tr("找不到这个文件"));
    EXPECT_TRUE(ok("delete_item", {{"kind", "task"}, {"id", id}}).is_null());
    Json trash = ok("list_trash");
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0]["kind"], "task");
    // Restoring answers the restored task's name.
    EXPECT_EQ(ok("restore_trash", {{"id", trash[0]["id"]}}), Json("gone"));
    EXPECT_EQ(err("restore_trash", {{"id", "nonsense"}}), tr("不对"));
    EXPECT_EQ(err("purge_trash", {{"id", "nonsense"}}), tr("不对"));
    ok("delete_item", {{"kind", "task"}, {"id", id}});
    // An empty id purges the whole trash, as the empty listing after it shows.
    EXPECT_TRUE(ok("purge_trash", {{"id", ""}}).is_null());
    EXPECT_EQ(ok("list_trash"), Json::array());
}

TEST_F(CommandsTest, ProjectsWithAbsentNullOrEmptyIdAreNew) {
    // The workspace may already hold projects after init, so counts are taken relative to this
    // base.
    Json base = ok("list_projects");
    std::set<std::string> ids;
    int n = 0;
    for (Json args :
         {Json{{"name", "p1"}, {"body", "a"}}, Json{{"id", nullptr}, {"name", "p2"}, {"body", "b"}},
          Json{{"id", ""}, {"name", "p3"}, {"body", "c"}}}) {
        // Absent, null and empty ids all create new projects, each with a distinct id.
        Json id = ok("save_project", args);
        ASSERT_TRUE(id.is_string());
        ids.insert(id.get<std::string>());
        ++n;
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ok("list_projects").size(), base.size() + 3);
    EXPECT_EQ(err("save_project", {{"name", "p1"}, {"body", ""}}), tr("已有同名项目"));
    // A non-string id is an argument error that names "id".
    EXPECT_NE(err("save_project", {{"id", 5}, {"name", "p9"}, {"body", ""}}).find("\"id\""),
              std::string::npos);
}

TEST_F(CommandsTest, RunNowAndStop) {
    std::string a = new_task("a");
    std::string b = new_task("b");
    // true means newly queued, false means already queued or running. An unknown id such as
    // "t-nothing" is queued without a check.
    EXPECT_EQ(ok("run_now", {{"id", a}}), Json(true));
    EXPECT_EQ(ok("run_now", {{"id", a}}), Json(false));
    EXPECT_EQ(ok("run_now", {{"id", "t-nothing"}}), Json(true));
    {
        // b is made the current running run, so asking for it again answers false and nothing is
        // added.
        auto st = app.lock();
        hollin::Run r;
        r.id = 9;
        r.task_id = b;
        r.status = "running";
        st->runs.push_back(r);
        st->current = 9;
    }
    EXPECT_EQ(ok("run_now", {{"id", b}}), Json(false));
    EXPECT_EQ(queue(), (std::deque<std::string>{a, "t-nothing"}));

    // A stop wakes the run waiting now and is not kept for a later one.
    EXPECT_TRUE(ok("stop").is_null());
    // The stop before was issued with no waiter, so a waiter armed after it is not ready.
    auto later = app.stop_signal->arm();
    EXPECT_FALSE(later.ready());
    auto waiting = app.stop_signal->arm();
    ok("stop");
    EXPECT_TRUE(waiting.ready());
}

TEST_F(CommandsTest, SettingsSwitchesAreSaved) {
    EXPECT_TRUE(ok("set_paused", {{"paused", true}}).is_null());
    EXPECT_TRUE(app.lock()->paused);
    // render_settings takes root, paused, accept and language in that order, as its uses here
    // show; the file must equal its output exactly.
    EXPECT_EQ(get_file(env.settings), render_settings(env.root, true, false, "zh"));
    EXPECT_TRUE(ok("set_accept", {{"on", true}}).is_null());
    EXPECT_TRUE(ACCEPT_ON.load());
    EXPECT_EQ(get_file(env.settings), render_settings(env.root, true, true, "zh"));
    // A number where a boolean belongs is refused with an error naming the command; a string is
    // refused naming "on".
    EXPECT_NE(err("set_paused", {{"paused", 1}}).find("set_paused"), std::string::npos);
    EXPECT_NE(err("set_accept", {{"on", "true"}}).find("\"on\""), std::string::npos);
}

TEST_F(CommandsTest, SetLangAppliesSavesAndRebuildsTheMenu) {
    EXPECT_TRUE(ok("set_lang", {{"lang", "en"}}).is_null());
    EXPECT_EQ(current_lang(), "en");
    EXPECT_EQ(get_file(env.settings), render_settings(env.root, false, false, "en"));
    ASSERT_EQ(menus.size(), 1u);
    // The rebuilt menu is in the new language: its second submenu is titled "Edit".
    EXPECT_EQ(menus[0].submenus[1].title, "Edit");
    EXPECT_EQ(ok("overview")["lang_pref"], "en");

    ok("set_lang", {{"lang", "fr"}});
    // An unknown language is stored as an empty preference, and the menu is still rebuilt.
    EXPECT_EQ(current_lang_pref(), "");
    EXPECT_EQ(get_file(env.settings), render_settings(env.root, false, false, ""));
    EXPECT_EQ(menus.size(), 2u);

    menu_error = "menu bar is gone";
    // A menu failure is the answer, yet the language was already applied and saved before the menu
    // was built.
    EXPECT_EQ(err("set_lang", {{"lang", "ja"}}), "menu bar is gone");
    EXPECT_EQ(current_lang(), "ja");
    EXPECT_EQ(get_file(env.settings), render_settings(env.root, false, false, "ja"));
}

// The settings file's folder on a file system that is full: every change of
// a setting is refused with what failed, and the setting stays as it was, in
// this run, on the page and at the next start.
class SettingsOnFullDisk : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // Puts a small file system under the settings folder, and skips the test where one cannot
        // be made.
        disk = std::make_unique<SmallFileSystem>(env.settings.parent_path());
        if (!disk->error.empty()) GTEST_SKIP() << disk->error;
        // The settings file is written once while there is room, so there is a saved version to
        // compare with after the disk fills.
        ASSERT_TRUE(ok("set_paused", {{"paused", false}}).is_null());
        ASSERT_TRUE(disk->fill());
    }
    std::unique_ptr<SmallFileSystem> disk;
};

TEST_F(SettingsOnFullDisk, ChangesAreRefusedAndTheOldSettingsStay) {
    const std::string saved = get_file(env.settings);
    ASSERT_EQ(saved, render_settings(env.root, false, false, "zh"));
    const fs::path other = env.dir / "other";
    // The refusal names the settings file and the system's text for ENOSPC.
    const std::string refusal =
        tr_args("设置没有保存：{e}", {{"e", env.settings.string() + ": " + errno_text(ENOSPC)}});
    const std::vector<std::pair<std::string, Json>> changes = {
        {"set_paused", {{"paused", true}}},       {"set_accept", {{"on", true}}},
        {"set_lang", {{"lang", "en"}}},           {"set_lang", {{"lang", ""}}},
        {"set_root", {{"path", other.string()}}},
    };
    for (const auto& [name, args] : changes) {
        EXPECT_EQ(err(name, args), refusal) << args.dump();
        // After each refusal the overview still shows every setting as it was, so nothing changed
        // in memory before the write failed.
        Json ov = ok("overview");
        EXPECT_EQ(ov["paused"], false) << args.dump();
        EXPECT_EQ(ov["accept_on"], false) << args.dump();
        EXPECT_EQ(ov["lang_pref"], "zh") << args.dump();
        EXPECT_EQ(ov["lang"], "zh") << args.dump();
        EXPECT_EQ(ov["root"], env.root.string()) << args.dump();
        EXPECT_EQ(app.lock()->root, env.root);
        EXPECT_EQ(get_file(env.settings), saved) << args.dump();
    }
    // The refused set_lang never reached the menu rebuild.
    EXPECT_TRUE(menus.empty());

    // Space again: the next start reads the settings as they were.
    ASSERT_TRUE(disk->make_room());
    // A fresh start after room is made reads the settings as they were before any refused change.
    App restarted = start_up();
    EXPECT_FALSE(restarted.lock()->paused);
    EXPECT_EQ(restarted.lock()->root, env.root);
    EXPECT_FALSE(ACCEPT_ON.load());
    EXPECT_EQ(current_lang_pref(), "zh");
    EXPECT_EQ(get_file(env.settings), saved);
}

TEST_F(CommandsTest, SetRoot) {
    std::string a = new_task("a");
    ok("run_now", {{"id", a}});
    fs::path other = env.dir / "other";
    hollin::Run old;
    old.id = 5;
    old.task_id = "t-12345678";
    old.task = "x";
    old.status = "ok";
    // The other root already has a journal holding run 5. After the switch the run list is read
    // from it and the queue is emptied.
    put_file(other / ".vantry/runs.jsonl", run_to_json(old) + "\n");

    EXPECT_TRUE(ok("set_root", {{"path", other.string()}}).is_null());
    {
        auto st = app.lock();
        EXPECT_EQ(st->root, other);
        EXPECT_TRUE(st->queue.empty());
        ASSERT_EQ(st->runs.size(), 1u);
        EXPECT_EQ(st->runs[0].id, 5u);
    }
    // The switch prepares the new workspace's folders and saves the new root.
    EXPECT_TRUE(fs::is_directory(other / "任务"));
    EXPECT_EQ(get_file(env.settings), render_settings(other, false, false, "zh"));

    // A folder that cannot be made: the system's text, nothing changes.
    put_file(env.dir / "file", "x");
    // A path under a regular file cannot be made; the answer is the system's text, and the root
    // stays as it was.
    std::string e = err("set_root", {{"path", (env.dir / "file" / "ws").string()}});
    EXPECT_EQ(e, "Not a directory");
    EXPECT_EQ(app.lock()->root, other);

    // While a run is current: refused, but the folder is prepared already.
    app.lock()->current = 5;
    fs::path third = env.dir / "third";
    EXPECT_EQ(err("set_root", {{"path", third.string()}}), tr("有任务正在运行，停下后再换工作区"));
    EXPECT_TRUE(fs::is_directory(third / "任务"));
    EXPECT_EQ(app.lock()->root, other);

    // A root that is not absolute is one in the home folder, and is stored so.
    app.lock()->current.reset();
    // A relative root is resolved under HOME and normalized, so "rel/./ws" becomes env.dir/rel/ws,
    // both in memory and in the settings file.
    ScopedEnv home("HOME", env.dir.string());
    EXPECT_TRUE(ok("set_root", {{"path", "rel/./ws"}}).is_null());
    EXPECT_EQ(app.lock()->root, env.dir / "rel/ws");
    EXPECT_TRUE(fs::is_directory(env.dir / "rel/ws/任务"));
    EXPECT_EQ(get_file(env.settings), render_settings(env.dir / "rel/ws", false, false, "zh"));
}

// Says nothing: the runs here are looked at in their journal.
class QuietNotifier : public Notifier {
  public:
    void notify(const std::string&, const std::string&) override {}
};

// The workspace in use named again in another way is no change: a run asked
// for just before still runs there, and the list keeps the runs it shows.
TEST_F(CommandsTest, TheSameWorkspaceSpelledOtherwiseKeepsItsQueueAndList) {
    const std::string a = new_task("alpha");
    // The link lets one of the cases reach the same folder through a symbolic link.
    fs::create_directory_symlink(env.root, env.dir / "link");
    const struct {
        const char* what;
        fs::path spelling;
    } cases[] = {
        {"a trailing slash", env.root.string() + "/"},
        {"a /./ inside", env.root.parent_path() / "." / env.root.filename()},
        {"a .. inside", env.root / "任务" / ".."},
        {"a link", env.dir / "link"},
    };
    QuietNotifier quiet;
    // Each round adds a run with a new id that exists only in memory. Its survival shows that the
    // list was not reloaded from the journal.
    std::uint64_t shown_id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hollin::Run shown;  // not in the journal: the list alone shows it
        shown.id = ++shown_id;
        shown.task_id = "t-5eed5eed";
        shown.status = "ok";
        app.lock()->runs.push_back(shown);
        // The previous round's run_next_task took a off the queue, so this queues it again each
        // round.
        ASSERT_EQ(ok("run_now", {{"id", a}}), Json(true));
        ASSERT_TRUE(ok("set_root", {{"path", c.spelling.string()}}).is_null());
        {
            auto st = app.lock();
            EXPECT_EQ(st->root, env.root);
            // An equivalent spelling counts as no change: the queue and the in-memory runs are
            // kept.
            EXPECT_EQ(st->queue, std::deque<std::string>{a});
            EXPECT_NE(find_run(st->runs, shown.id), nullptr);
        }
        const std::size_t before = load_runs(env.root).size();
        // The queued run goes into the same workspace: its journal grows by exactly one run, of
        // task a.
        ASSERT_TRUE(run_next_task(app, quiet));
        std::vector<hollin::Run> journal = load_runs(env.root);
        ASSERT_EQ(journal.size(), before + 1);
        EXPECT_EQ(journal.back().task_id, a);
    }
}

// A real change lets the queued runs go, and names each of them in the
// page's language: by the name its runs show, else by its id.
TEST_F(CommandsTest, SwitchingAwayNamesTheQueuedRunsItLetsGo) {
    const std::string a = new_task("alpha");
    const std::string b = new_task("beta");
    hollin::Run earlier;
    earlier.id = 3;
    earlier.task_id = a;
    earlier.task = "alpha";
    earlier.status = "ok";
    // alpha has an earlier run carrying its name; beta has none, so its notice falls back to the
    // id b.
    app.lock()->runs.push_back(earlier);
    ASSERT_EQ(ok("run_now", {{"id", a}}), Json(true));
    ASSERT_EQ(ok("run_now", {{"id", b}}), Json(true));
    // The notices are written in the language in effect at the switch, here English.
    apply_lang("en");
    ASSERT_TRUE(ok("set_root", {{"path", (env.dir / "other").string()}}).is_null());
    auto st = app.lock();
    EXPECT_TRUE(st->queue.empty());
    EXPECT_EQ(st->notices,
              (std::vector<std::string>{
                  "The workspace was switched, so the queued run of “alpha” did not start",
                  "The workspace was switched, so the queued run of “" + b + "” did not start"}));
}

// A switch refused for the run in progress says what lets it through: with
// runs queued after it, that they too must end first.
TEST_F(CommandsTest, ARefusedSwitchNamesTheRunAndHowManyWait) {
    const std::string a = new_task("alpha");
    {
        auto st = app.lock();
        hollin::Run r;
        r.id = 9;
        r.task_id = a;
        r.task = "alpha";
        r.status = "running";
        st->runs.push_back(r);
        st->current = 9;
        // Two queued ids make the count {n} in the refusal 2.
        st->queue = {"t-0000000b", "t-0000000c"};
    }
    const std::string other = (env.dir / "other").string();
    EXPECT_EQ(
        err("set_root", {{"path", other}}),
        tr_args(
            "「{x}」正在运行，后面还有 {n} 个运行在排队：它和排队的都结束或停下后，才能换工作区",
            {{"x", "alpha"}, {"n", "2"}}));
    apply_lang("ja");
    // The same refusal in Japanese, naming the run and the two waiting.
    EXPECT_EQ(
        err("set_root", {{"path", other}}),
        "「alpha」の実行中で、あと 2 件が待っています。それと待っている実行がすべて終わるか止まって"
        "から、ワークスペースを切り替えてください");
    auto st = app.lock();
    EXPECT_EQ(st->root, env.root);
    EXPECT_EQ(st->queue.size(), 2u);
}

// An id read in one workspace and queued after a switch to another: refused
// with the reason, and nothing queued in the other. Once the first is back in
// effect, the same id queues there again.
TEST_F(CommandsTest, AnIdReadBeforeASwitchIsNotQueuedIntoTheNextWorkspace) {
    const std::string a = new_task("alpha");
    const fs::path read_in = workspace_root(app);  // as run_now reads it
    ASSERT_TRUE(ok("set_root", {{"path", (env.dir / "other").string()}}).is_null());
    // enqueue_task is given the root the id was read under; since that root is no longer in
    // effect, it refuses.
    Result<bool> queued = enqueue_task(app, read_in, a);
    ASSERT_FALSE(queued.ok());
    EXPECT_EQ(queued.error(), tr("工作区在这期间换了，这次运行没有排队"));
    EXPECT_TRUE(queue().empty());
    QuietNotifier quiet;
    // Nothing runs, and the other workspace's journal stays empty.
    EXPECT_FALSE(run_next_task(app, quiet));
    EXPECT_TRUE(load_runs(env.dir / "other").empty());

    ASSERT_TRUE(ok("set_root", {{"path", env.root.string()}}).is_null());
    // Once the same root is back in effect, the same id queues again.
    queued = enqueue_task(app, read_in, a);
    ASSERT_TRUE(queued.ok()) << queued.error();
    EXPECT_TRUE(*queued);
    EXPECT_EQ(queue(), std::deque<std::string>{a});
}

// A copy of a workspace's tasks and confirm sheets in `other`: the same task
// ids, and sheets of the same names naming the same tasks.
void copy_workspace(const fs::path& from, const fs::path& other) {
    // Copies the 任务 and 确认 folders recursively, so the copy has the same task ids and sheet names.
    fs::create_directories(other);
    fs::copy(from / "任务", other / "任务", fs::copy_options::recursive);
    fs::copy(from / "确认", other / "确认", fs::copy_options::recursive);
}

// The page names the workspace it read an id or a sheet in, by the root its
// overview showed. Named once a switch has taken it out of effect, a run or a
// decision is refused with the reason in the page's language and touches
// nothing in either workspace, though the other holds a task of the same id
// and a sheet of the same name; named while in effect, it goes ahead there.
TEST_F(CommandsTest, RunNowAndDecideActOnlyInTheWorkspaceThePageRead) {
    const std::string a = new_task("alpha");
    sheet("确认/待确认", "1.md", a);
    // The root exactly as the overview shows it, which is how the page names its workspace in
    // run_now and decide.
    const std::string read_in = ok("overview")["root"].get<std::string>();
    const fs::path other = env.dir / "other";
    copy_workspace(env.root, other);
    const std::string sheet_text = get_file(env.root / "确认/待确认/1.md");
    ASSERT_TRUE(ok("set_root", {{"path", other.string()}}).is_null());

    const Json decision = {{"kind", "confirm"},
                           {"files", {"1.md"}},
                           {"decision", "同意做"},
                           {"note", ""},
                           {"root", read_in}};
    const struct {
        const char* command;
        Json args;
        const char* lang;
        std::string refusal;
    } cases[] = {
        {"run_now", {{"id", a}, {"root", read_in}}, "zh", "工作区在这期间换了，这次运行没有排队"},
        {"run_now",
         {{"id", a}, {"root", read_in}},
         "ja",
         "その間にワークスペースが切り替わったため、この実行はキューに入りませんでした"},
        {"decide", decision, "zh", "工作区在这期间换了，这次决定没有记下"},
        {"decide", decision, "en",
         "The workspace was switched meanwhile, so this decision was not recorded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.lang);
        apply_lang(c.lang);
        // decide goes through spawned because it runs on its own thread; run_now is answered in
        // the call.
        Result<Json> r = std::string(c.command) == "decide" ? spawned(c.command, c.args)
                                                            : call(c.command, c.args);
        ASSERT_FALSE(r.ok()) << r->dump();
        EXPECT_EQ(r.error(), c.refusal);
        EXPECT_TRUE(queue().empty());
        // After each refusal the sheet is untouched in both workspaces.
        EXPECT_EQ(get_file(env.root / "确认/待确认/1.md"), sheet_text);
        EXPECT_EQ(get_file(other / "确认/待确认/1.md"), sheet_text);
    }
    apply_lang("zh");
    QuietNotifier quiet;
    // Nothing was queued by any refused call, so there is nothing to run, no journal in other, and
    // no notice.
    EXPECT_FALSE(run_next_task(app, quiet));
    EXPECT_TRUE(load_runs(other).empty());
    EXPECT_TRUE(app.lock()->notices.empty());

    // The overview of the workspace now in effect names it as the queue does.
    const std::string now_in = ok("overview")["root"].get<std::string>();
    // Named with the root now in effect, run_now queues and decide answers the copy's sheet.
    EXPECT_EQ(ok("run_now", {{"id", a}, {"root", now_in}}), Json(true));
    Json here = decision;
    here["root"] = now_in;
    Result<Json> decided = spawned("decide", here);
    ASSERT_TRUE(decided.ok()) << decided.error();
    // decide answers the task references of the sheets it answered; only the copy's sheet is gone,
    // and the first workspace's sheet is untouched.
    EXPECT_EQ(*decided, Json({a}));
    EXPECT_FALSE(fs::exists(other / "确认/待确认/1.md"));
    EXPECT_EQ(get_file(env.root / "确认/待确认/1.md"), sheet_text);
    // a appears once, as in the decide test below where two sheets of one task queue it once.
    EXPECT_EQ(queue(), std::deque<std::string>{a});
}

// A decision the page read in one workspace, racing a switch to a copy of it:
// either refused untouched, or answered in the first with its follow-up not
// queued into the copy, saying so; the copy's sheet of the same name is never
// answered.
TEST_F(CommandsTest, ADecisionReadBeforeASwitchNeverAnswersTheOtherWorkspace) {
    const std::string a = new_task("alpha");
    const fs::path other = env.dir / "other";
    copy_workspace(env.root, other);
    const std::string read_in = ok("overview")["root"].get<std::string>();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 3000);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        // Each round starts back in the first workspace, with a fresh sheet present under the same
        // name in both.
        ASSERT_TRUE(set_root(app, read_in).ok());
        app.lock()->notices.clear();
        const std::string file = std::to_string(i) + ".md";
        sheet("确认/待确认", file, a);
        put_file(other / "确认/待确认" / file, get_file(env.root / "确认/待确认" / file));
        std::optional<Result<Json>> answer;
        std::thread decider([&] {
            answer = spawned("decide", {{"kind", "confirm"},
                                        {"files", {file}},
                                        {"decision", "同意做"},
                                        {"note", ""},
                                        {"root", read_in}});
        });
        // A random pause of 0 to 3 ms lets the switch land at different points of the decision.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        Status switched = set_root(app, other.string());
        decider.join();
        ASSERT_TRUE(switched.ok()) << switched.error();
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(fs::exists(other / "确认/待确认" / file)) << "the copy's sheet was answered";
        auto st = app.lock();
        EXPECT_TRUE(st->queue.empty());
        // A refused decision leaves the first workspace's sheet in place.
        if (!answer->ok()) {
            EXPECT_EQ(answer->error(), tr("工作区在这期间换了，这次决定没有记下"));
            EXPECT_TRUE(fs::exists(env.root / "确认/待确认" / file));
            continue;
        }
        // An answered decision removed the first workspace's sheet; either way the queue stays
        // empty after the switch.
        EXPECT_FALSE(fs::exists(env.root / "确认/待确认" / file));
        // Queued before the switch and let go by it, or refused: either way
        // a notice names the follow-up.
        EXPECT_TRUE(std::any_of(st->notices.begin(), st->notices.end(),
                                [&](const std::string& n) { return n.find(a) != n.npos; }));
    }
    // No round ever ran anything in the copy.
    EXPECT_TRUE(load_runs(other).empty());
}

// The new workspace's journal is read and repaired before the state lock is
// taken: every poll of the page goes on meanwhile, whatever the journal holds.
TEST_F(CommandsTest, SetRootReadsTheNewJournalBeforeTakingTheLock) {
    fs::path other = env.dir / "other";
    // A task document in the other workspace with the id t-1234abcd, so the repair can give the
    // old run that id.
    put_file(other / "任务/x.md",
             "---\nID: t-1234abcd\n定时: 每天 09:00\n开启: true\n超时: 60 分钟\n"
             "模式: 敏感需确认\n---\n做点事\n");
    hollin::Run old;
    old.id = 5;
    old.task = "x";  // written before runs had task ids: the repair fills it
    old.status = "ok";
    put_file(other / ".vantry/runs.jsonl", run_to_json(old) + "\n");
    // The repair leaves this backup, whose existence is the sign that the repair ran.
    const fs::path backup = other / ".vantry/runs.jsonl.bak";

    // The state lock is held on this thread while set_root runs on another. The repair must finish
    // within 100 polls of 50 ms, about five seconds, without the lock.
    std::optional<LockedState> held(std::in_place, *app.state);
    std::thread changer([&] { EXPECT_TRUE(ok("set_root", {{"path", other.string()}}).is_null()); });
    bool repaired = false;
    for (int i = 0; i < 100 && !repaired; ++i) {
        repaired = fs::exists(backup);
        if (!repaired) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The lock must be released before the join: set_root still needs it to apply the switch.
    held.reset();
    changer.join();
    EXPECT_TRUE(repaired) << "the journal was repaired while the lock was held elsewhere";
    auto st = app.lock();
    EXPECT_EQ(st->root, other);
    ASSERT_EQ(st->runs.size(), 1u);
    // The repaired run carries the id of the task named x in the new workspace.
    EXPECT_EQ(st->runs[0].task_id, "t-1234abcd");
}

TEST_F(CommandsTest, OpenPathWithoutOpener) {
    std::string e;
    {
        // PATH holds only the test folder, where no opener program exists, so opening fails with
        // the system's ENOENT text.
        ScopedEnv path("PATH", env.dir.string());
        e = err("open_path", {{"path", "/tmp"}});
    }
    EXPECT_EQ(e, tr_args("打不开：{e}", {{"e", "No such file or directory"}}));
}

TEST_F(CommandsTest, OpenPathRefusesNul) {
    ScopedEnv path("PATH", env.dir.string());
    // The length 9 keeps the NUL inside the string; such a path is refused with the text for
    // EINVAL.
    EXPECT_EQ(err("open_path", {{"path", std::string("/tmp\0/etc", 9)}}),
              tr_args("打不开：{e}", {{"e", "Invalid argument"}}));
}

TEST_F(CommandsTest, ArgumentRecordWithAKeyTwiceIsRefused) {
    // The window reads each call's arguments with the stored-record reader,
    // which keeps both keys for the record's own reader to refuse.
    const char* calls[][2] = {
        {"save_task", R"({"task":{"id":"","name":"a","schedule":"","enabled":true,"projects":[],)"
                      R"("timeout_min":5,"mode":"auto","body":"","name":"b"}})"},
        {"save_account",
         R"({"account":{"name":"a","kind":"git","purpose":"","kind":"ssh"},"oldName":null})"},
    };
    for (const auto& call : calls) {
        // The raw text is parsed as is, because building it as Json would keep only one of the
        // repeated keys.
        auto args = parse_json_strict(call[1]);
        ASSERT_TRUE(args) << call[1];
        Result<Json> r = run_command(table.at(call[0]), call[0], *args);
        ASSERT_FALSE(r.ok()) << call[0];
        const std::string& e = r.error();
        EXPECT_NE(e.find("duplicate field"), std::string::npos) << call[0] << ": " << e;
    }
    // Neither call wrote a task.
    EXPECT_TRUE(list_md_files(env.root / "任务").empty());
}

// The lists that grow with the workspace, asked with a count, answer the
// first rows of the whole list, on to the entry kept, and how many there are.
TEST_F(CommandsTest, GrowingListingsAnswerAWindowOfTheirRows) {
    for (int i = 0; i < 12; ++i) {
        // Three-digit numbers make the names sort the same way as the numbers.
        std::string n = std::to_string(100 + i);
        new_task("task " + n);
        sheet("确认/待确认", "s" + n + ".md", "");
    }
    Json tasks = ok("list_tasks");
    Json sheets = ok("list_pending", {{"kind", "confirm"}});
    ASSERT_EQ(tasks.size(), 12u);
    ASSERT_EQ(sheets.size(), 12u);
    struct Case {
        std::uint64_t from, count;
        int keep;  // index of the entry kept, -1 for none, 99 for one not listed
        std::size_t first, end;
    };
    // Examples: from 0, count 5, keep index 9 gives rows 0 to 9. From 5, count 2, keep 9 gives
    // rows 5 to 9. Count 0 with keep 11 gives all 12. from 40 gives no rows, and total is still
    // 12.
    for (Case c : std::vector<Case>{{0, 5, -1, 0, 5},
                                    {0, 5, 9, 0, 10},
                                    {0, 5, 2, 0, 5},
                                    {0, 5, 99, 0, 5},
                                    {0, 0, -1, 0, 0},
                                    {0, 0, 11, 0, 12},
                                    {0, 50, -1, 0, 12},
                                    {5, 5, -1, 5, 10},
                                    {10, 5, -1, 10, 12},
                                    {5, 2, 9, 5, 10},
                                    {40, 5, -1, 12, 12}}) {
        for (auto [name, all, key] :
             {std::tuple{"list_tasks", tasks, "id"}, std::tuple{"list_pending", sheets, "file"}}) {
            Json args = {{"count", c.count}};
            // from is left out when 0, so an absent from must behave as 0.
            if (c.from) args["from"] = c.from;
            if (std::string(name) == "list_pending") args["kind"] = "confirm";
            if (c.keep == 99) args["keep"] = "no such";
            if (c.keep >= 0) args["keep"] = all[c.keep][key];
            Json window = ok(name, args);
            SCOPED_TRACE(std::string(name) + " " + args.dump());
            EXPECT_EQ(window["total"], 12);
            std::vector<Json> rows(all.begin() + c.first, all.begin() + c.end);
            EXPECT_EQ(window["rows"], Json(rows));
        }
    }
    // An unknown kind with a count gives the window form with total 0; without a count it is a
    // plain empty array, as the listings test below shows.
    EXPECT_EQ(ok("list_pending", {{"kind", "other"}, {"count", 3}}),
              Json({{"total", 0}, {"rows", Json::array()}}));
    // A negative count is an argument error that names "count".
    EXPECT_NE(err("list_tasks", {{"count", -1}}).find("\"count\""), std::string::npos);
}

TEST_F(CommandsTest, TrashAnswersAWindowOfItsEntries) {
    for (int i = 0; i < 5; ++i) {
        std::string id = new_task("gone " + std::to_string(i));
        ASSERT_TRUE(ok("delete_item", {{"kind", "task"}, {"id", id}}).is_null());
    }
    Json all = ok("list_trash");
    ASSERT_EQ(all.size(), 5u);
    const std::pair<Json, std::size_t> cases[] = {
        {{{"count", 2}}, 2},
        {{{"count", 2}, {"keep", all[3]["id"]}}, 4},
        {{{"count", 9}}, 5},
        {{{"count", 0}}, 0},
    };
    for (const auto& [args, rows] : cases) {
        Json window = ok("list_trash", args);
        EXPECT_EQ(window["total"], 5) << args;
        EXPECT_EQ(window["rows"], Json(std::vector<Json>(all.begin(), all.begin() + rows))) << args;
    }
    // from 3 with a count past the end gives the last two entries.
    EXPECT_EQ(ok("list_trash", {{"from", 3}, {"count", 9}})["rows"],
              Json(std::vector<Json>(all.begin() + 3, all.end())));
}

TEST_F(CommandsTest, ListingsAndTheirArguments) {
    EXPECT_EQ(ok("list_pending", {{"kind", "other"}}), Json::array());
    sheet("确认/待确认", "s.md", "");
    EXPECT_EQ(ok("list_pending", {{"kind", "confirm"}}).size(), 1u);
    // kind is required.
    EXPECT_NE(err("list_pending").find("\"kind\""), std::string::npos);

    hollin::Run r;
    r.id = 7;
    r.task_id = "t-1";
    r.status = "ok";
    r.steps = {{"01:02:03", "say", "hi"}};
    app.lock()->runs.push_back(r);
    EXPECT_EQ(ok("list_runs", {{"limit", 5}}).size(), 1u);
    // A null task filter is the same as none; an unknown task id gives no runs.
    EXPECT_EQ(ok("list_runs", {{"task", nullptr}, {"limit", 5}}).size(), 1u);
    EXPECT_EQ(ok("list_runs", {{"task", "t-2"}, {"limit", 5}}).size(), 0u);
    // The run listing leaves steps out; run_steps gives them from index from, each with its index
    // n.
    EXPECT_FALSE(ok("list_runs", {{"limit", 5}})[0].contains("steps"));
    Json steps = ok("run_steps", {{"id", 7}, {"from", 0}});
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], Json({{"t", "01:02:03"}, {"kind", "say"}, {"text", "hi"}, {"n", 0}}));
    // The run id follows the unsigned-count rule, so "7", -7, 7.5 and null are each refused,
    // naming run_steps and "id".
    for (Json bad : {Json("7"), Json(-7), Json(7.5), Json(nullptr)}) {
        std::string e = err("run_steps", {{"id", bad}, {"from", 0}});
        EXPECT_NE(e.find("run_steps"), std::string::npos) << e;
        EXPECT_NE(e.find("\"id\""), std::string::npos) << e;
    }
    EXPECT_NE(err("list_runs", {{"limit", -1}}).find("\"limit\""), std::string::npos);
    // Every name must be a string; an empty list is accepted.
    EXPECT_NE(err("set_task_order", {{"names", {"a", 1}}}).find("\"names\""), std::string::npos);
    EXPECT_TRUE(ok("set_task_order", {{"names", Json::array()}}).is_null());
}

// The two listings the page polls write their JSON text themselves; it must
// be byte for byte the dump of the values the record builders give, with
// characters that need escaping, broken bytes, repaired documents and every
// kind of task reference, also once the documents are answered from memory
// and after a change on disk.
TEST_F(CommandsTest, PolledListingsWriteWhatTheValueBuildersGive) {
    const fs::path root = env.root;
    // Holds a quote, a backslash, tab, CR, control bytes, DEL, a four-byte UTF-8 character and
    // full-width brackets, so every escaping path of the hand-written JSON is exercised.
    std::string odd =
        "引号\" 反斜杠\\ tab\t cr\r nul-ish\x01 del\x7f emoji\xF0\x9F\x98\x80 「全角」";
    Result<std::string> project = store_project(root, "", "项目\"甲", "body");
    ASSERT_TRUE(project.ok());
    Task a;
    a.name = "日报 \"quoted\"\t";
    a.schedule = "每天 09:00";
    a.body = odd + "\n第二行\n";
    a.mode = "auto";
    a.timeout_min = 5;
    Result<std::string> a_id = store_task(root, a);
    ASSERT_TRUE(a_id.ok());
    Task b;
    b.name = "broken";
    b.schedule = "whenever \"x\"";
    b.enabled = false;
    ASSERT_TRUE(store_task(root, b).ok());
    // A document without an id, one naming its project by name, and a copy
    // carrying another's id: each is repaired on load.
    put_file(root / "任务/no-id.md", "---\n定时: 每 30 分钟\n相关项目: [项目\"甲, gone]\n---\nx\n");
    // A copy of a's document carries a's id, so loading must repair one of the two.
    put_file(root / "任务/copy.md", get_file(root / "任务" / (a.name + ".md")));
    put_file(root / "确认/待确认/by-id.md",
             "---\n任务: " + *a_id + "\n标题: " + odd + "\n选项: [是, \"否\"]\n---\n" + odd + "\n");
    put_file(root / "确认/待确认/by-name.md", "---\n任务: broken\n链接: http://x/?a=\"b\"\n---\n");
    put_file(root / "确认/待确认/unknown.md", "---\n任务: nobody\n建议: \\n\n---\nbody");
    // The file name holds bytes that are not valid UTF-8, and the body has no header.
    put_file(root / "确认/待确认/plain\xff\xfe.md", "no header at all\x02\n");
    put_file(root / "验收/待验收/none.md", "---\n任务:\n---\n\n");
    {
        auto st = app.lock();
        hollin::Run done;
        done.id = 1;
        done.task_id = *a_id;
        done.start = "2026-03-14T08:00:00+01:00";
        done.end = done.start;
        done.status = "failed";
        done.summary = odd;
        hollin::Run running = done;
        running.id = 2;
        running.status = "running";
        st->runs = {done, running};
        // A current run and a queued id make the rows show running and queued states.
        st->current = 2;
        st->queue = {"t-deadbeef"};
    }

    // The expected text is built independently, from load_sheets and sheet_to_json, then
    // dump_compact.
    auto expected_pending = [&](const std::string& kind) {
        Json sheets = Json::array();
        for (const Sheet& sh : load_sheets(root, kind)) sheets.push_back(sheet_to_json(sh));
        return dump_compact(sheets);
    };
    auto expected_rows = [&] {
        return dump_compact(task_rows(app, load_tasks(root), std::chrono::system_clock::now()));
    };
    auto compare = [&](const std::string& when) {
        SCOPED_TRACE(when);
        for (const char* kind : {"confirm", "accept", "other"}) {
            // run_command_text answers the text the page receives, without parsing it back into
            // Json.
            Result<std::string> text =
                run_command_text(table.at("list_pending"), "list_pending", {{"kind", kind}});
            ASSERT_TRUE(text.ok());
            EXPECT_EQ(*text, expected_pending(kind)) << kind;
        }
        // The next run time is given to the minute: a minute may turn
        // between the two builds.
        std::string before = expected_rows();
        Result<std::string> rows = run_command_text(table.at("list_tasks"), "list_tasks", {});
        std::string after = expected_rows();
        ASSERT_TRUE(rows.ok());
        EXPECT_TRUE(*rows == before || *rows == after) << *rows << "\n" << after;
    };

    // Loading once writes the repairs, so every build below sees the same files.
    load_tasks(root);  // the repairs are written once
    compare("read from the files");
    std::chrono::nanoseconds settle = doc_cache_settle_time();
    // A settle time of zero is set for the rounds answered from memory. A failed ASSERT inside
    // compare returns only from the lambda, so the restore at the end still runs.
    set_doc_cache_settle_time(std::chrono::nanoseconds(0));
    compare("answered from memory");
    put_file(root / "任务/broken.md",
             "---\nID: t-0000000b\n定时: 每天 10:00\n---\nnew body \"x\"\n");
    put_file(root / "确认/待确认/by-name.md", "---\n任务: t-0000000b\n---\nchanged\n");
    compare("after a change on disk");
    // Shows that the changed sheet was reread rather than answered from before the change.
    EXPECT_NE(expected_pending("confirm").find("changed"), std::string::npos);
    set_doc_cache_settle_time(settle);
}

TEST_F(CommandsTest, Accounts) {
    EXPECT_EQ(ok("list_accounts"), Json::array());
    Json acc = {{"name", "gh"},
                {"kind", "git"},
                {"purpose", "push"},
                {"fields", {{"user", "me"}, {"url", "https://example.invalid"}}},
                {"secret", "s3cret-token"}};
    // The secret goes to the credential store. The listing gives only has_secret and no trace of
    // the secret's text.
    EXPECT_TRUE(ok("save_account", {{"account", acc}}).is_null());  // oldName absent
    Json list = ok("list_accounts");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["has_secret"], true);
    EXPECT_FALSE(list[0].contains("secret"));
    EXPECT_EQ(list.dump().find("s3cret"), std::string::npos);
    EXPECT_EQ(store->entries().at("gh"), "s3cret-token");

    Json renamed = acc;
    renamed["name"] = "github";
    renamed["secret"] = "";
    // Renaming with an empty secret keeps the stored secret, moved from the old name to the new
    // one.
    EXPECT_TRUE(ok("save_account", {{"account", renamed}, {"oldName", "gh"}}).is_null());
    EXPECT_EQ(store->entries().count("gh"), 0u);
    EXPECT_EQ(store->entries().at("github"), "s3cret-token");
    // The positional form: name, kind, purpose; a null oldName means a new account.
    EXPECT_TRUE(
        ok("save_account", {{"account", Json::array({"b", "custom", ""})}, {"oldName", nullptr}})
            .is_null());
    // A name of only spaces counts as empty, and an unknown kind is refused with its own text.
    EXPECT_EQ(err("save_account", {{"account", {{"name", " "}, {"kind", "git"}, {"purpose", ""}}}}),
              tr("名字不能为空"));
    EXPECT_EQ(err("save_account", {{"account", {{"name", "k"}, {"kind", "rsa"}, {"purpose", ""}}}}),
              tr("类型不对"));
    // A missing purpose is an argument error that names "account"; a numeric oldName names
    // "oldName".
    std::string e = err("save_account", {{"account", {{"name", "k"}, {"kind", "git"}}}});
    EXPECT_NE(e.find("\"account\""), std::string::npos) << e;
    EXPECT_NE(err("save_account", {{"account", acc}, {"oldName", 3}}).find("\"oldName\""),
              std::string::npos);
    EXPECT_TRUE(ok("delete_account", {{"name", "github"}}).is_null());
    // Only the account "b" remains after the delete.
    EXPECT_EQ(ok("list_accounts").size(), 1u);
}

TEST_F(CommandsTest, DecideAnswersQueuesAndReportsReferences) {
    std::string a = new_task("alpha");
    std::string b = new_task("beta");
    sheet("确认/待确认", "1.md", a);
    sheet("确认/待确认", "2.md", a);
    sheet("确认/待确认", "3.md", "beta");
    sheet("确认/待确认", "4.md", b);
    sheet("确认/待确认", "5.md", "");
    sheet("确认/待确认", "6.md", "nobody");

    // An empty file list answers an empty list and changes nothing.
    Result<Json> empty = spawned(
        "decide",
        {{"kind", "confirm"}, {"files", Json::array()}, {"decision", "同意做"}, {"note", ""}});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, Json::array());

    Result<Json> r = spawned("decide", {{"kind", "confirm"},
                                        {"files", {"1.md", "2.md", "3.md", "4.md", "5.md", "6.md"}},
                                        {"decision", "同意做"},
                                        {"note", "ok"}});
    ASSERT_TRUE(r.ok()) << r.error();
    // Two sheets of a report it once; references are answered as written ("beta", "nobody"), and
    // the sheet without one adds nothing.
    EXPECT_EQ(*r, Json({a, "beta", b, "nobody"}));
    // a and b are queued once each, and nothing is queued for "nobody".
    EXPECT_EQ(queue(), (std::deque<std::string>{a, b}));
    EXPECT_EQ(ok("list_pending", {{"kind", "confirm"}}), Json::array());
    // Every answered sheet leaves the pending listing and the overview's count.
    EXPECT_EQ(ok("overview")["confirm"], 0);
}

// Sheets decided while the workspace changes: each decision stays in its
// sheet, and the follow-up goes into the workspace the sheet was in or
// nowhere, saying so; never into the other one.
TEST_F(CommandsTest, ADecisionDuringASwitchQueuesNothingIntoTheOtherWorkspace) {
    const std::string a = new_task("alpha");
    const fs::path other = env.dir / "other";
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 3000);
    int strays = 0;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(set_root(app, env.root.string()).ok());
        app.lock()->notices.clear();
        const std::string file = std::to_string(i) + ".md";
        sheet("确认/待确认", file, a);
        std::optional<Result<std::vector<std::string>>> answer;
        // decide is called directly, racing the switch without going through the command table.
        std::thread decider([&] { answer = decide(app, "confirm", {file}, "同意做", ""); });
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ASSERT_TRUE(set_root(app, other.string()).ok());
        decider.join();
        ASSERT_TRUE(answer.has_value());
        // A decide that began after the switch finds no such sheet there.
        if (!answer->ok()) continue;
        EXPECT_FALSE(fs::exists(env.root / "确认/待确认" / file));
        auto st = app.lock();
        // A follow-up found in the queue after the switch would have been queued into the other
        // workspace.
        if (std::find(st->queue.begin(), st->queue.end(), a) != st->queue.end()) ++strays;
        // Queued before the switch and let go by it, or refused: either way
        // a notice names the follow-up.
        EXPECT_TRUE(std::any_of(st->notices.begin(), st->notices.end(),
                                [&](const std::string& n) { return n.find(a) != n.npos; }));
    }
    EXPECT_EQ(strays, 0) << "follow-ups queued into the other workspace";
}

TEST_F(CommandsTest, DecideStopsAtTheFirstFailureAndQueuesNothing) {
    std::string a = new_task("alpha");
    sheet("验收/待验收", "1.md", a);
    sheet("验收/待验收", "3.md", a);
    // 2.md does not exist. 1.md is answered before the failure and 3.md never is, and nothing is
    // queued though 1.md names a.
    Result<Json> r = spawned("decide", {{"kind", "accept"},
                                        {"files", {"1.md", "2.md", "3.md"}},
                                        {"decision", "通过"},
                                        {"note", ""}});
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(fs::exists(env.root / "验收/待验收/1.md"));
    EXPECT_TRUE(fs::exists(env.root / "验收/待验收/3.md"));
    EXPECT_TRUE(queue().empty());

    Result<Json> kind = spawned(
        "decide", {{"kind", "other"}, {"files", {"3.md"}}, {"decision", "x"}, {"note", ""}});
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error(), tr("类别不对"));
    // A file name with a path part is refused with its own text.
    Result<Json> name = spawned(
        "decide", {{"kind", "accept"}, {"files", {"../3.md"}}, {"decision", "x"}, {"note", ""}});
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error(), tr("文件名不对"));
    // A string where the file list belongs is an argument error that names "files", and 3.md
    // stays.
    Result<Json> args =
        spawned("decide", {{"kind", "accept"}, {"files", "3.md"}, {"decision", "x"}, {"note", ""}});
    ASSERT_FALSE(args.ok());
    EXPECT_NE(args.error().find("\"files\""), std::string::npos);
    EXPECT_TRUE(fs::exists(env.root / "验收/待验收/3.md"));
}

TEST_F(CommandsTest, DiscussWithoutClaudeIsRefused) {
    sheet("确认/待确认", "d.md", "");
    Result<Json> r =
        spawned("discuss", {{"kind", "confirm"}, {"file", "d.md"}, {"message", "why?"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), tr("没找到 Claude Code"));
}

}  // namespace
}  // namespace hollin
