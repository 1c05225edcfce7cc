#include "app/commands.h"

#include <mutex>

#include <algorithm>

#include "acct/account_edit.h"
#include "acct/credential_store.h"
#include "app/overview.h"
#include "app/run_listing.h"
#include "app/startup.h"
#include "discuss/discussion_run.h"
#include "i18n/lang.h"
#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/json_write.h"
#include "platform/open_path.h"
#include "run/current_run.h"
#include "run/run_ledger.h"
#include "run/settings.h"
#include "run/workspace_lock.h"
#include "sched/schedule.h"
#include "ws/projects.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws/trash.h"
#include "ws/workspace.h"

namespace hollin {

namespace fs = std::filesystem;

std::filesystem::path workspace_root(const App& app) {
    return app.lock()->root;
}

namespace {

// The workspace, and whether this window may repair its documents: one that
// does not hold it writes nothing into it.
std::pair<fs::path, bool> root_and_repair(const App& app) {
    auto st = app.lock();
    return {st->root, st->unheld.empty()};
}

// Why a change of workspace waits for the run in progress, and for the runs
// queued after it, which start one by one as each run ends.
std::string busy_text(const AppState& st) {
    if (st.queue.empty()) return tr("有任务正在运行，停下后再换工作区");
    const Run* run = st.current ? find_run(st.runs, *st.current) : nullptr;
    std::string task = run ? (run->task.empty() ? run->task_id : run->task) : std::string();
    return tr_args(
        "「{x}」正在运行，后面还有 {n} 个运行在排队：它和排队的都结束或停下后，才能换工作区",
        {{"x", task}, {"n", std::to_string(st.queue.size())}});
}

// The name the list shows for a task, from its newest run; its id when it has
// none.
std::string shown_name(const AppState& st, const std::string& task_id) {
    for (auto it = st.runs.rbegin(); it != st.runs.rend(); ++it) {
        if (it->task_id == task_id && !it->task.empty()) return it->task;
    }
    return task_id;
}

// The runs asked of the workspace being left never start: each is named, so
// none is lost without a word.
void let_queue_go(AppState& st) {
    for (const std::string& id : st.queue)
        st.notices.push_back(
            tr_args("换了工作区，排队的「{x}」没有运行", {{"x", shown_name(st, id)}}));
    st.queue.clear();
}

}  // namespace

std::string list_tasks_json(const App& app) {
    auto [root, repair] = root_and_repair(app);
    TimePoint now = std::chrono::system_clock::now();
    return task_rows_json(app, load_shared_tasks(root, repair), now);
}

std::string list_tasks_window_json(const App& app, const ListWindow& window) {
    auto [root, repair] = root_and_repair(app);
    TimePoint now = std::chrono::system_clock::now();
    SharedTasks tasks = load_shared_tasks(root, repair);
    auto id_of = [](const std::shared_ptr<const LoadedTask>& t) -> const std::string& {
        return t->task.id;
    };
    WindowRows rows = window_rows(tasks, window, id_of);
    return window_json(tasks.size(), task_rows_json(app, tasks, now, rows.first, rows.end));
}

void stop(const App& app) {
    app.stop_signal->notify_waiters();
}

Result<bool> run_now(const App& app, const std::string& id,
                     const std::optional<std::string>& root) {
    // The page names the workspace it took the id from: a switch it asked
    // for just before may already be in effect, where the id names nothing
    // or another task.
    return enqueue_task(app, root ? fs::path(*root) : workspace_root(app), id);
}

namespace {

// A change of the settings takes effect only once it is written: one that
// could not be kept past this run is refused, and the setting stays as it was.
Status change_settings(const App& app, const std::function<void(Settings&)>& change) {
    auto st = app.lock();
    Settings s = settings_in_effect(*st);
    change(s);
    if (Status written = write_settings(*st, s); !written) return written;
    st->paused = s.paused;
    ACCEPT_ON = s.accept;
    apply_lang(s.lang);
    return ok_status();
}

}  // namespace

Status set_paused(const App& app, bool paused) {
    return change_settings(app, [&](Settings& s) { s.paused = paused; });
}

Status set_accept(const App& app, bool on) {
    return change_settings(app, [&](Settings& s) { s.accept = on; });
}

Status set_lang(const App& app, const ShellServices& shell, const std::string& lang) {
    if (Status s = change_settings(app, [&](Settings& s) { s.lang = lang_pref_of(lang); }); !s)
        return s;
    AppMenu menu = build_app_menu();
    if (shell.install_menu) return shell.install_menu(menu);
    return ok_status();
}

Status set_root(const App& app, const std::string& path) {
    // Stored absolute, so the agent and every later start find the same folder.
    fs::path root = root_from_home(fs::path(path));
    if (!root.is_absolute()) return fail(tr("不知道主文件夹在哪，工作区要写完整路径"));
    // The workspace may be the one this program holds already; that shows
    // under the state lock below, and its journal needs no repair again.
    Status made = ok_status();
    WorkspaceHold hold = take_workspace(root, made);
    if (!made) return made;
    // The journal is read and repaired before the state lock is taken: however
    // it looks, the page's polls and the run worker wait for none of it.
    // A run left by a killed program is journaled first; the record of one still
    // going (its file is held) is left alone. A workspace another program
    // holds is only read.
    std::vector<Run> runs = load_runs(root);
    LeftRuns left;
    bool own = false;
    const bool here = held_here(hold);
    if (here) {
        left = journal_left_run(root, runs);
        repair_runs(root, runs);
    }
    {
        auto st = app.lock();
        if (st->current) return fail(busy_text(*st));
        // The workspace in use under another spelling (a link to it, a "..",
        // a trailing slash) is no change of workspace: its runs still waiting
        // for their lines and its record stay where they are.
        const bool same = same_folder(root, st->root);
        if (same) root = st->root;
        // Saved first: a workspace that the next start would not open again
        // is not switched to.
        Settings saved = settings_in_effect(*st);
        saved.root = root;
        if (Status written = write_settings(*st, saved); !written) return written;
        // Under the state lock: the old workspace's hold and its record's
        // lock go when it is let go, and with them off another program could
        // take the workspace and rewrite its journal under the lines written
        // as it is left; kept on past it, a switch straight back would find
        // the workspace held and open it read only.
        // Runs the record of the same workspace kept for a start were found
        // only when this program did not hold it, and so has nothing waiting:
        // it takes them over.
        if (!same || !left.waiting.empty() || left.record.valid()) {
            if (Status s = app.ledger->leave(root, std::move(left)); !s) {
                // The old workspace stays in effect, so the next start must
                // open it again: its settings go back on disk.
                (void)write_settings(*st, settings_in_effect(*st));
                return fail(tr_args(
                    "没有换工作区：旧工作区的 .vantry 里要有空间，写下还在等着的运行记录（{e}）",
                    {{"e", s.error()}}));
            }
        }
        // The workspace already in use keeps the runs it shows, some of them
        // perhaps not yet in its journal, and the runs asked of it. One this
        // window did not use had nothing queued, and its list is read anew.
        if (!same) let_queue_go(*st);
        if (!same || !st->unheld.empty()) st->runs = std::move(runs);
        st->root = root;
        if (hold.elsewhere && is_lock_of(st->workspace_lock.get(), root)) {
            hold.elsewhere = false;
            own = true;
        } else
            st->workspace_lock = std::move(hold.lock);
        st->unheld = unheld_text(hold, root);
        st->lock_failure = hold.failure;
        // Choosing the same workspace again says nothing new: the page shows
        // each message once, and the list rides on every refresh.
        std::string notice = hold_notice(hold, root);
        if (!notice.empty() &&
            std::find(st->notices.begin(), st->notices.end(), notice) == st->notices.end())
            st->notices.push_back(std::move(notice));
    }
    // This program's own workspace chosen again is made again, as at a start.
    Status made_again = own ? init_workspace(root) : ok_status();
    // Decisions a killed program left half-taken are settled as at a start,
    // now that the workspace is the one whose queue takes their tasks.
    if (here || own) settle_decisions_of(app, root);
    return made_again;
}

Status open_path(const std::string& path) {
    Status s = open_in_file_manager(path);
    if (!s) return fail(tr_args("打不开：{e}", {{"e", s.error()}}));
    return s;
}

Result<std::string> save_task(const App& app, const Task& task) {
    if (auto sched = parse_schedule(task.schedule); !sched) return fail(sched.error());
    fs::path root = workspace_root(app);
    Result<std::string> id = store_task(root, task);
    if (!id) return id;
    auto st = app.lock();
    for (Run& r : st->runs) {
        if (r.task_id == *id) r.task = task.name;
    }
    return id;
}

Result<std::vector<std::string>> decide(const App& app, const std::string& kind,
                                        const std::vector<std::string>& files,
                                        const std::string& decision, const std::string& note,
                                        const std::optional<std::string>& listed_in) {
    fs::path root = workspace_root(app);
    // Compared as the queue compares: a sheet of the same name in the
    // workspace switched to is another sheet, and is not answered.
    if (listed_in && fs::path(*listed_in) != root)
        return fail(tr("工作区在这期间换了，这次决定没有记下"));
    std::vector<std::string> refs;
    for (const std::string& file : files) {
        Result<std::string> ref = answer_sheet(root, kind, file, decision, note);
        if (!ref) return fail(ref.error());
        if (!ref->empty() && std::find(refs.begin(), refs.end(), *ref) == refs.end()) {
            refs.push_back(*ref);
        }
    }
    {
        // Nothing is queued where the workspace is not held; the window that
        // holds it takes the decided sheets up, and this one says so instead
        // of claiming a run it will not start. Where no lock could be had at
        // all, no window holds it.
        auto st = app.lock();
        if (!st->unheld.empty()) {
            for (const std::string& ref : refs)
                st->notices.push_back(
                    st->lock_failure.empty()
                        ? tr_args("这个窗口没有持有工作区：「{x}」接着处理的运行在持有它的 "
                                  "Hollin 窗口里开始",
                                  {{"x", ref}})
                        : tr_args(
                              "工作区「{path}」锁不上（{e}），这里什么都不运行：「{x}」"
                              "接着处理的运行没有开始",
                              {{"path", st->root.string()}, {"e", st->lock_failure}, {"x", ref}}));
            return std::vector<std::string>{};
        }
    }
    queue_decided_tasks(app, root, refs);
    return refs;
}

Result<DiscussionReply> discuss(const App& app, const std::string& kind, const std::string& file,
                                const std::string& message) {
    return run_discussion(app, kind, file, message);
}

namespace {

Json null_json() {
    return Json(nullptr);
}

// A body that can fail and answers null on success.
Result<Json> status_reply(const Status& s) {
    if (!s) return fail(s.error());
    return null_json();
}

template <typename T>
Result<Json> value_reply(Result<T> r) {
    if (!r) return fail(r.error());
    return Json(std::move(r.value()));
}

template <typename T, typename ToJson>
Json array_of(const std::vector<T>& items, ToJson to_json) {
    Json a = Json::array();
    for (const T& item : items) a.push_back(to_json(item));
    return a;
}

Json run_json(const Run& r) {
    return Json::parse(run_to_json(r));
}

// The window of rows a listing is asked for: none without a count.
std::optional<ListWindow> window_asked(const Args& a) {
    std::optional<std::uint64_t> count = a.opt_count("count");
    std::optional<std::uint64_t> from = a.opt_count("from");
    std::optional<std::string> keep = a.opt_text("keep");
    if (!count) return std::nullopt;
    return ListWindow{from.value_or(0), *count, std::move(keep)};
}
}  // namespace

CommandTable make_commands(App app, ShellServices shell) {
    using A = const Args&;
    CommandTable t;
    auto in_call = [&t](const char* name, std::function<Result<Json>(const Args&)> body) {
        t[name] = Command{false, std::move(body)};
    };

    // The listings the page polls read every document of the workspace: with
    // many thousands that takes a good part of a second, which on the
    // window's thread would hold its painting and every other call of the
    // page behind it. They answer from threads of their own; each reads the
    // shared state under its lock and the folders through their own caches.
    auto listing = [&t](const char* name, std::function<Result<Json>(const Args&)> body) {
        t[name] = Command{true, std::move(body)};
    };
    // These write their reply as JSON text themselves, without a value tree
    // in between.
    auto listing_text = [&t](const char* name,
                             std::function<Result<std::string>(const Args&)> body) {
        t[name] = Command{true, nullptr, std::move(body)};
    };
    listing("overview", [app](A) -> Result<Json> { return overview(app); });
    // Asked with a count, the lists that grow with the workspace answer a
    // window of their rows and how many there are: the page asks for the rows
    // it draws, so its work at each refresh does not grow with the workspace.
    listing_text("list_tasks", [app](A a) -> Result<std::string> {
        std::optional<ListWindow> window = window_asked(a);
        if (!window) return list_tasks_json(app);
        return list_tasks_window_json(app, *window);
    });
    listing_text("list_pending", [app](A a) -> Result<std::string> {
        std::string kind = a.text("kind");
        std::optional<ListWindow> window = window_asked(a);
        auto [root, repair] = root_and_repair(app);
        if (!window) return pending_sheets_json(root, kind, repair);
        return pending_sheets_window_json(root, kind, *window, repair);
    });
    listing("list_runs", [app](A a) -> Result<Json> {
        std::optional<std::string> task = a.opt_text("task");
        std::uint64_t limit = a.count("limit");
        return array_of(list_runs(app, task, limit), run_json);
    });
    // A finished run of an earlier session has its steps in its log, which
    // may be gigabytes long: it is read on a thread of its own, never on the
    // window's.
    listing_text("run_steps", [app](A a) -> Result<std::string> {
        std::uint64_t id = a.count("id");
        std::uint64_t from = a.count("from");
        std::optional<std::uint64_t> newest = a.opt_count("newest");
        return run_steps_json(run_steps(app, id, from, newest));
    });
    listing("list_projects", [app](A) -> Result<Json> {
        auto [root, repair] = root_and_repair(app);
        return array_of(load_projects(root, repair), project_to_json);
    });
    listing_text("list_trash", [app](A a) -> Result<std::string> {
        std::optional<ListWindow> asked = window_asked(a);
        fs::path root = workspace_root(app);
        if (!asked) return dump_compact(array_of(load_trash(root), trash_item_to_json));
        TrashWindow window = load_trash_window(root, *asked);
        return window_json(window.total, dump_compact(array_of(window.items, trash_item_to_json)));
    });
    in_call("list_accounts", [](A) -> Result<Json> { return accounts_to_json(load_accounts()); });
    in_call("save_task", [app](A a) -> Result<Json> {
        Task task = a.record<Task>("task", task_from_json);
        return value_reply(save_task(app, task));
    });
    in_call("set_enabled", [app](A a) -> Result<Json> {
        std::string id = a.text("id");
        bool enabled = a.flag("enabled");
        return status_reply(set_task_enabled(workspace_root(app), id, enabled));
    });
    in_call("delete_item", [app](A a) -> Result<Json> {
        std::string kind = a.text("kind");
        std::string id = a.text("id");
        return status_reply(move_to_trash(workspace_root(app), kind, id));
    });
    in_call("set_task_order", [app](A a) -> Result<Json> {
        std::vector<std::string> names = a.texts("names");
        return status_reply(store_order(workspace_root(app), names));
    });
    in_call("run_now", [app](A a) -> Result<Json> {
        std::string id = a.text("id");
        std::optional<std::string> root = a.opt_text("root");
        return value_reply(run_now(app, id, root));
    });
    in_call("stop", [app](A) -> Result<Json> {
        stop(app);
        return null_json();
    });
    in_call("save_project", [app](A a) -> Result<Json> {
        std::optional<std::string> id = a.opt_text("id");
        std::string name = a.text("name");
        std::string body = a.text("body");
        return value_reply(store_project(workspace_root(app), id.value_or(""), name, body));
    });
    in_call("restore_trash", [app](A a) -> Result<Json> {
        return value_reply(restore_item(workspace_root(app), a.text("id")));
    });
    in_call("purge_trash", [app](A a) -> Result<Json> {
        return status_reply(purge_trash_item(workspace_root(app), a.text("id")));
    });
    // These two talk to the Secret Service over D-Bus, which may take long
    // or never answer: they run on threads of their own so the window keeps
    // painting, one at a time so that no change of the list is lost.
    auto account_lock = std::make_shared<std::mutex>();
    t["save_account"] = Command{
        true, [account_lock](A a) -> Result<Json> {
            Account account = a.record<Account>("account", account_from_json);
            std::optional<std::string> old_name = a.opt_text("oldName");
            std::lock_guard lock(*account_lock);
            return status_reply(store_account(*credential_store(), std::move(account), old_name));
        }};
    t["delete_account"] =
        Command{true, [account_lock](A a) -> Result<Json> {
                    std::string name = a.text("name");
                    std::lock_guard lock(*account_lock);
                    return status_reply(remove_account(*credential_store(), name));
                }};
    in_call("set_paused",
            [app](A a) -> Result<Json> { return status_reply(set_paused(app, a.flag("paused"))); });
    in_call("set_accept",
            [app](A a) -> Result<Json> { return status_reply(set_accept(app, a.flag("on"))); });
    in_call("set_lang", [app, shell](A a) -> Result<Json> {
        return status_reply(set_lang(app, shell, a.text("lang")));
    });
    in_call("set_root",
            [app](A a) -> Result<Json> { return status_reply(set_root(app, a.text("path"))); });
    in_call("open_path",
            [](A a) -> Result<Json> { return status_reply(open_path(a.text("path"))); });

    t["decide"] = Command{true, [app](A a) -> Result<Json> {
                              std::string kind = a.text("kind");
                              std::vector<std::string> files = a.texts("files");
                              std::string decision = a.text("decision");
                              std::string note = a.text("note");
                              std::optional<std::string> root = a.opt_text("root");
                              return value_reply(decide(app, kind, files, decision, note, root));
                          }};
    t["discuss"] =
        Command{true, [app](A a) -> Result<Json> {
                    std::string kind = a.text("kind");
                    std::string file = a.text("file");
                    std::string message = a.text("message");
                    auto reply = discuss(app, kind, file, message);
                    if (!reply) return fail(reply.error());
                    return Json{{"reply", reply->text}, {"not_recorded", reply->not_recorded}};
                }};
    return t;
}

}  // namespace hollin
