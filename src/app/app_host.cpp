#include "app/app_host.h"

#include <thread>

#include "app/commands.h"
#include "discuss/discussion_run.h"
#include "platform/proc_tree.h"
#include "run/worker.h"
#include "sched/schedule.h"

namespace hollin {

std::string AppHost::version() const {
    return HOLLIN_VERSION;
}

void AppHost::attach(WindowShell& shell) {
    shell_ = &shell;
    ShellServices services;
    services.install_menu = [&shell](const AppMenu& menu) { return shell.set_menu(menu); };
    dispatcher_ = std::make_unique<Dispatcher>(
        make_commands(app_, std::move(services)),
        [&shell](std::function<void()> fn) { shell.post(std::move(fn)); });
}

void AppHost::started() {
    if (!shell_ || started_) return;
    started_ = true;
    // Both run until the process ends; they are never joined. The process
    // ends with _exit, so no destructor runs under them.
    std::thread([app = app_] { tick_loop(app); }).detach();
    Notifier* notifier = &shell_->notifier();
    std::thread([app = app_, notifier] {
        // Agents left by an earlier start that was killed or crashed go
        // before this one starts any of its own.
        end_orphaned_agents();
        run_worker(app, *notifier);
    }).detach();
}

void AppHost::invoke(const std::string& cmd, const nlohmann::ordered_json& args,
                     CommandReply reply) {
    Answer answer = [reply](Result<std::string> r) {
        if (r)
            reply.resolve_text(std::move(*r));
        else
            reply.reject(r.error());
    };
    if (!dispatcher_ || !dispatcher_->dispatch(cmd, args, std::move(answer))) {
        reply.reject(unknown_command_text(cmd));
    }
}

void AppHost::exit_requested() {
    EXITING = true;
}

void AppHost::exiting() {
    end_agents_at_exit(app_);
}

void end_agents_at_exit(const App& app) {
    EXITING = true;
    // The run sees the exit as a stop, ends its agent's tree itself and
    // writes the interrupted run to the journal.
    app.stop_signal->notify_waiters();
    end_discussion_agents();
    // Meanwhile the tree is ended from here too, every time an agent shows up
    // (one may have started just before the exit began), under the lock so
    // that the run cannot publish another in between. The wait ends when the
    // run is journaled, or after a bound: an agent is never left behind, a
    // run that cannot finish is marked interrupted at the next start.
    std::optional<AgentTree> ended;
    for (int i = 0; i < 250; ++i) {
        {
            auto st = app.lock();
            if (!st->current) break;
            if (st->child_tree && (!ended || ended->mark != st->child_tree->mark)) {
                kill_tree(*st->child_tree);
                ended = st->child_tree;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end_discussion_agents();
}

}  // namespace hollin
