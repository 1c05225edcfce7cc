#include "app/app_host.h"

#include <thread>

#include "app/commands.h"
#include "discuss/discussion_run.h"
#include "i18n/messages.h"
#include "platform/fd_io.h"
#include "run/journal.h"
#include "run/worker.h"
#include "sched/schedule.h"

namespace hollin {

std::string AppHost::version() const {
    return HOLLIN_VERSION;
}

void AppHost::start_up() {
    if (!app_) app_.emplace(make_());
}

void AppHost::attach(WindowShell& shell) {
    start_up();
    shell_ = &shell;
    ShellServices services;
    services.install_menu = [&shell](const AppMenu& menu) { return shell.set_menu(menu); };
    dispatcher_ =
        std::make_unique<Dispatcher>(make_commands(*app_, std::move(services)), shell.poster());
}

void AppHost::started() {
    if (!shell_ || started_) return;
    started_ = true;
    // Both run until the process ends; they are never joined. The process
    // ends with _exit, so no destructor runs under them.
    std::thread([app = *app_] { tick_loop(app); }).detach();
    Notifier* notifier = &shell_->notifier();
    std::thread([app = *app_, notifier] { run_worker(app, *notifier); }).detach();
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

std::optional<CloseQuestion> AppHost::close_question() {
    if (!app_) return std::nullopt;
    return lost_runs_question(*app_);
}

void AppHost::exit_requested() {
    EXITING = true;
}

void AppHost::exiting() {
    if (app_) end_agents_at_exit(*app_);
}

namespace {

// Has the current run journaled as interrupted, unless the worker has
// finished it; the process ends right after.
bool record_interrupted_run(const App& app) {
    Run run;
    {
        auto st = app.lock();
        if (!st->current) return true;
        run.id = *st->current;
        if (const Run* current = find_run(st->runs, *st->current)) run = without_steps(*current);
    }
    return app.ledger->interrupt(run);
}

// Lines the journal and the record both refused: on standard error they
// can still be read, and put back by hand, once the program is gone.
void say_lost_runs(const std::vector<Run>& lost) {
    if (lost.empty()) return;
    std::string text = "hollin: " + std::to_string(lost.size()) +
                       " run(s) could not be written to the journal or kept for the next start;"
                       " their journal lines:\n";
    for (const Run& run : lost) text += run_to_json(run) + "\n";
    (void)write_all_fd(STDERR_FILENO, text);
}

}  // namespace

std::optional<CloseQuestion> lost_runs_question(const App& app) {
    const std::size_t lost = app.ledger->at_risk();
    if (lost == 0) return std::nullopt;
    return CloseQuestion{
        tr_args("有 {n} 次运行的记录写不进运行日志，也无法留到下次启动：现在关闭，它们会丢失。",
                {{"n", std::to_string(lost)}}),
        {tr("仍然关闭"), tr("保持打开")}};
}

void end_agents_at_exit(const App& app) {
    EXITING = true;
    // The run sees the exit as a stop, has its agent's tree ended and writes
    // the interrupted run to the journal.
    app.stop_signal->notify_waiters();
    // Every agent is asked to end before any is waited for, so the exit
    // takes one keeper's grace at most, not one per agent. A keeper that has
    // not ended its tree a while after it was asked (the agent stopped it)
    // has the tree ended from here, so that nothing outlives the program.
    TreeEnding ending;
    for (const AgentTree& t : discussion_agents()) ending.ask(t);
    // Meanwhile the run's tree is asked to end from here too, every time an
    // agent shows up (one may have started just before the exit began),
    // under the lock so that the run cannot publish another in between. The
    // wait ends when the run is journaled, or after a bound: a run held up
    // elsewhere (a Secret Service that does not answer) is journaled from
    // here, and its keeper ends the tree when this process is gone.
    bool recorded = false;
    for (int i = 0; i < 350; ++i) {
        {
            auto st = app.lock();
            if (!st->current) break;
            if (st->child_tree) ending.ask(*st->child_tree);
        }
        ending.force_overdue();
        if (i >= 250 && !recorded) recorded = record_interrupted_run(app);
        if (recorded) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Runs still waiting for their lines go in now, after the run's own.
    say_lost_runs(app.ledger->quit());
    // A discussion that started just before the exit began is ended too
    // (one started later ends at once, as EXITING is set).
    for (const AgentTree& t : discussion_agents()) ending.ask(t);
    ending.finish();
    // A reply no sheet took may have been on screen only, or not even there
    // yet: standard error keeps it. The discussions' agents are gone now, and
    // their threads get a moment to keep what the agents replied before.
    if (std::string replies = unrecorded_replies_text(std::chrono::seconds(2)); !replies.empty())
        (void)write_all_fd(STDERR_FILENO, replies);
}

}  // namespace hollin
