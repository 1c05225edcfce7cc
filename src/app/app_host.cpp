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

    // Both run until the process ends; they are never joined. The process
    // ends with _exit, so no destructor runs under them.
    std::thread([app = app_] { tick_loop(app); }).detach();
    Notifier* notifier = &shell.notifier();
    std::thread([app = app_, notifier] { run_worker(app, *notifier); }).detach();
}

void AppHost::invoke(const std::string& cmd, const nlohmann::ordered_json& args,
                     CommandReply reply) {
    Answer answer = [reply](Result<Json> r) {
        if (r)
            reply.resolve(*r);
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
    {
        // Held across the kill: the run worker cannot record or start
        // anything meanwhile.
        auto st = app.lock();
        if (st->child_pid) kill_tree(static_cast<pid_t>(*st->child_pid), {});
    }
    end_discussion_agents();
    // The killed run is recorded by the worker as soon as it sees its agent
    // gone; give it a moment so that the run reaches the journal before the
    // process ends.
    for (int i = 0; i < 100; ++i) {
        if (!app.lock()->current) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

}  // namespace hollin
