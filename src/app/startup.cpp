#include "app/startup.h"

#include "app/run_listing.h"
#include "i18n/lang.h"
#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/timefmt.h"
#include "run/current_run.h"
#include "run/task_run.h"
#include "run/workspace_lock.h"
#include "ws/sheets.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {

namespace fs = std::filesystem;

fs::path root_from_home(const fs::path& root) {
    fs::path home = home_folder();
    // The agent starts inside the root and finds its hook settings through
    // it: a relative root would mean a different folder to each of them.
    if (root.is_absolute() || home.empty()) return root;
    return root.empty() ? home : (home / root).lexically_normal();
}

fs::path start_root(const Settings& settings) {
    if (settings.root) return root_from_home(*settings.root);
    fs::path home = home_folder();
    if (home.empty()) return fs::path(".hollin");
    return home / ".hollin";
}

WorkspaceHold take_workspace(const fs::path& root, Status& made) {
    WorkspaceHold hold = hold_workspace(root);
    // The program holding it made it already; a folder or sample project
    // made here would be written into a workspace this window only reads.
    if (hold.elsewhere) return hold;
    made = init_workspace(root);
    // A workspace whose folder is new could not be locked before it was made.
    if (!hold.lock.valid()) hold = hold_workspace(root);
    return hold;
}

void queue_decided_tasks(const App& app, const fs::path& root,
                         const std::vector<std::string>& refs) {
    for (const std::string& ref : refs) {
        std::optional<Task> task = find_task(root, ref);
        if (!task) continue;
        // The workspace changed since its sheets were answered: the answers
        // stand in their sheets, and the follow-up is not run in the other.
        if (Result<bool> queued = enqueue_task(app, root, task->id); !queued)
            app.lock()->notices.push_back(
                tr_args("决定已记在单子里，但「{x}」接着处理的运行没有开始：{e}",
                        {{"x", ref}, {"e", queued.error()}}));
    }
}

void settle_decisions_of(const App& app, const fs::path& root) {
    queue_decided_tasks(app, root, settle_decisions(root));
}

App start_up() {
    StartSettings start = load_start_settings(now_seconds());
    const Settings& settings = start.settings;
    apply_lang(settings.lang);

    fs::path root = start_root(settings);
    Status made = ok_status();
    WorkspaceHold hold = take_workspace(root, made);
    std::string path_env = path_env_from_environment();
    std::vector<Run> runs = load_runs(root);
    // What follows cleans up after a program that was killed; while another
    // program uses the workspace, what looks left over may be its own.
    LeftRuns left;
    const bool here = held_here(hold);
    if (here) {
        remove_leftover_temp_files(root);
        // Key files of runs whose program and keeper were both killed.
        remove_abandoned_run_folders(root);
        // A run the program was killed under is journaled now, before the
        // repair that may rewrite the journal.
        left = journal_left_run(root, runs);
        repair_runs(root, runs);
    }
    // Runs the journal still calls running were cut short when the program
    // last ended. Only the list in memory changes; the journal keeps them.
    std::string interrupted = tr("Hollin 退出时中断了这次运行，下次定时会重新处理");
    for (Run& r : runs) {
        if (r.status == "running") {
            r.status = "stopped";
            r.summary = interrupted;
        }
    }

    ACCEPT_ON = settings.accept;
    std::optional<fs::path> claude = find_claude(path_env);

    AppState state;
    state.root = root;
    state.runs = std::move(runs);
    state.path_env = std::move(path_env);
    state.claude = std::move(claude);
    state.paused = settings.paused;
    state.workspace_lock = std::move(hold.lock);
    state.unheld = unheld_text(hold, root);
    state.lock_failure = hold.failure;
    state.keep_settings_file = !start.unreadable.empty() && !start.moved_to;
    if (std::string notice = settings_notice(start); !notice.empty())
        state.notices.push_back(std::move(notice));
    if (std::string notice = hold_notice(hold, root); !notice.empty())
        state.notices.push_back(std::move(notice));
    App app = App::create(std::move(state), std::move(left));
    // Their tasks go into the queue of the program, which exists only now.
    if (here) settle_decisions_of(app, root);

    // A start on a full disk goes on with what it read; the next change says so.
    (void)save_settings(app);
    return app;
}

}  // namespace hollin
