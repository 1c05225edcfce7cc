#include "run/task_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <random>

#include "acct/account_env.h"
#include "acct/credential_store.h"
#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "run/launch.h"
#include "run/output_line.h"
#include "run/prompt.h"
#include "run/run_events.h"
#include "run/run_output.h"
#include "run/stream.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

constexpr size_t kStderrTail = 20;
constexpr int kAgentPipeSize = 1 << 20;

// The time limit: minutes of the task (0 counts as 1); a limit too large to
// represent is no limit at all, never a short one.
Clock::time_point deadline_for(std::uint64_t minutes, std::chrono::milliseconds minute) {
    const std::uint64_t ms_per_minute =
        static_cast<std::uint64_t>(std::max<long long>(minute.count(), 1));
    const auto now = Clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)
            .count();
    if (minutes > static_cast<std::uint64_t>(room) / ms_per_minute) return Clock::time_point::max();
    return now + std::chrono::milliseconds(minutes * ms_per_minute);
}

std::string join_tail(const std::deque<std::string>& tail) {
    std::string out;
    for (const std::string& line : tail) {
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

Step make_step(std::string kind, std::string text) {
    return Step{clock_hms(), std::move(kind), std::move(text)};
}

enum class EndReason { none, timeout, stopped };

// What the output loop leaves behind for the status table.
struct LoopResult {
    EndReason reason = EndReason::none;
    std::optional<StreamResult> result;
    std::deque<std::string> stderr_tail;
};

LoopResult output_loop(RunOutput& output, const SecretMasker& masker, RunStreams& streams) {
    std::mt19937 rng{std::random_device{}()};
    // Whatever the agent wrote is on its way to the log before the loop
    // waits for more.
    const std::function<void()> before_wait = [&output] { output.hand_off(); };
    LoopResult r;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        RunEvent ev = poll_run_events(streams, rng, before_wait);
        switch (ev.kind) {
            case RunEventKind::out_line:
                if (ev.piece)
                    output.piece(ev.line, ev.piece_ends_line);
                else
                    output.line(ev.line);
                break;
            case RunEventKind::out_end:
                out_open = false;
                break;
            case RunEventKind::err_line:
                // An over-long error line would not fit the summary anyway.
                if (ev.piece) break;
                r.stderr_tail.push_back(masker.mask(ev.line));
                if (r.stderr_tail.size() > kStderrTail) r.stderr_tail.pop_front();
                break;
            case RunEventKind::err_end:
                err_open = false;
                break;
            case RunEventKind::deadline:
                r.reason = EndReason::timeout;
                return r;
            case RunEventKind::stop:
                r.reason = EndReason::stopped;
                return r;
        }
    }
    return r;
}

RunOutcome decide(EndReason reason, const LoopResult& loop, const Result<ExitStatus>& exit,
                  std::uint64_t timeout_min) {
    if (reason == EndReason::timeout) {
        return {"timeout", tr_args("超过 {n} 分钟，已结束",
                                   {{"n", std::to_string(timeout_min == 0 ? 1 : timeout_min)}})};
    }
    const bool has_code = exit.ok() && exit->code.has_value();
    // The program's exit ends the agent the way a Stop does, also one that
    // has reported its result and not yet exited: the run was cut short by
    // the exit, whatever the agent wrote before.
    if (EXITING.load() && (reason == EndReason::stopped || !has_code)) {
        return {"stopped", tr("Hollin 退出时中断了这次运行，下次定时会重新处理")};
    }
    if (reason == EndReason::stopped) return {"stopped", tr("已手动停止")};
    if (loop.result) {
        bool ok = has_code && *exit->code == 0 && !loop.result->is_error;
        return {ok ? "ok" : "failed", loop.result->text};
    }
    if (has_code) {
        std::string code = std::to_string(*exit->code);
        std::string said = join_tail(loop.stderr_tail);
        if (said.empty())
            return {"failed", tr_args("Claude Code 异常退出（退出码 {code}）", {{"code", code}})};
        return {"failed", tr_args("Claude Code 异常退出（退出码 {code}）：{x}",
                                  {{"code", code}, {"x", said}})};
    }
    return {"failed",
            tr_args("Claude Code 被结束了（没有退出码，可能是进程被系统或其他程序关掉）{x}",
                    {{"x", join_tail(loop.stderr_tail)}})};
}

// Key files of this run go when it ends, whichever way it ends.
struct KeyFilesGuard {
    const AccountEnv& env;
    ~KeyFilesGuard() { remove_key_files(env); }
};

}  // namespace

void mark_write_failure(RunOutcome& outcome, const std::string& note) {
    if (outcome.status == "ok" || outcome.status == "stopped") outcome.status = "failed";
    outcome.summary = note + "\n" + outcome.summary;
    bound_text(outcome.summary);
}

void record_step(const App& app, std::uint64_t run_id, const Step& step, int log_fd) {
    OutputDelivery one;
    append_step_line(one.log, step);
    one.steps.push_back(step);
    deliver_output(app, run_id, log_fd, one);
}

namespace {

// The run folders of the scratch folder open at `dir` that no run holds.
void remove_abandoned_at(int dir) {
    std::vector<std::string> names;
    if (list_dir_at(dir, names)) return;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            !is_run_folder_name(name))
            continue;
        // Left by a run whose program and keeper were killed, or whose
        // program was killed while its agent had the keeper stopped.
        if (is_live_run_folder(dir, name) &&
            (!end_abandoned_keeper(dir, name) || is_live_run_folder(dir, name)))
            continue;
        (void)remove_tree_at(dir, name);
    }
}

}  // namespace

void empty_scratch(int scratch_dir) {
    // The agent can replace the entries with links; none may lead the
    // removal outside the workspace, so all goes through the folder as open.
    (void)empty_folder_files_at(scratch_dir);
    remove_abandoned_at(scratch_dir);
}

void remove_abandoned_run_folders(const fs::path& root) {
    auto dir = open_app_folder(root, kScratchDir, false);
    if (!dir) return;
    remove_abandoned_at(dir->get());
}

RunOutcome run_task(const App& app, const Task& task, const fs::path& claude, const fs::path& root,
                    const std::string& path_env, const fs::path& log, std::uint64_t run_id,
                    const RunOptions& options) {
    // A stop counts from here on: one pressed while the run prepares or reads
    // a line must not be lost (the stop command wakes only present waiters).
    const std::uint64_t stop_generation = app.stop_signal->generation();

    // Nothing of a run (hook settings, key files, log, journal) may go
    // through a link planted at the program's own folder.
    if (auto own = open_app_folder(root, kAppDir, true); !own) {
        return {"failed", tr_args("写日志失败：{e}", {{"e", own.error()}})};
    }
    const fs::path exe = options.exe.empty() ? executable_path() : options.exe;
    const Result<fs::path> hook = write_hook_settings(root, exe);
    if (!hook) {
        return {"failed",
                tr_args("写防护设置失败，没有启动 Claude Code：{e}", {{"e", hook.error()}})};
    }
    // Without a scratch folder the run still goes, its key files kept in
    // none (see RunFolder).
    const Result<UniqueFd> scratch = prepare_scratch(root);
    const int scratch_dir = scratch ? scratch->get() : -1;
    // Emptied before this run's own folder exists; the folders of runs still
    // going (a discussion) are left alone.
    if (scratch) empty_scratch(scratch_dir);
    const RunFolder run_folder(root, scratch_dir);
    std::shared_ptr<CredentialStore> store = credential_store();
    const AccountEnv env = build_account_env(*store, exe, run_folder.path());
    KeyFilesGuard key_files{env};
    const SecretMasker masker(env.secrets);
    std::string prompt = build_prompt(root, task) + env.prompt;

    // Logs hold whatever the agent printed: for the owner's eyes only, also
    // in a workspace made before they were closed. A fresh file: a link the
    // agent planted at the log's name is replaced, never written through.
    close_logs_folder(root);
    auto logs = open_app_folder(root, kLogsDir, false);
    if (!logs) return {"failed", tr_args("写日志失败：{e}", {{"e", logs.error()}})};
    UniqueFd log_fd(create_file_at(logs->get(), log.filename().native(), 0600));
    if (!log_fd.valid()) {
        return {"failed", tr_args("写日志失败：{e}", {{"e", errno_text(errno)}})};
    }
    ::fchmod(log_fd.get(), 0600);
    if (EXITING.load()) {
        // The exit began while the run prepared: no agent is started at all.
        RunOutcome interrupted{"stopped", tr("Hollin 退出时中断了这次运行，下次定时会重新处理")};
        record_step(app, run_id, make_step("err", interrupted.summary), log_fd.get());
        return interrupted;
    }
    SpawnSpec spec = agent_command(claude, root, *hook, "stream-json", true, path_env, env.vars);
    auto child = Child::start(spec, run_folder.for_keeper());
    if (!child) return {"failed", agent_start_failure(child.error())};

    RunOutput output(app, run_id, masker, log_fd.get());
    const Clock::time_point deadline =
        deadline_for(std::max<std::uint64_t>(task.timeout_min, 1), options.minute);
    auto stop = app.stop_signal;
    // An exit ends the run the way a stop does, and is seen even when it
    // began before this run read the stop generation.
    StopCheck stop_check{
        [stop, stop_generation] { return EXITING.load() || stop->generation() != stop_generation; },
        -1};
    // The prompt is written inside the loop, so an agent that does not read
    // it cannot hold the run past its deadline or a stop.
    UniqueFd agent_out = child->take_stdout();
    // A pipe that holds more lets the agent write on while a batch of its
    // lines is handled, and both sides switch far less often. The system may
    // refuse the size; the default pipe then does.
    (void)::fcntl(agent_out.get(), F_SETPIPE_SZ, kAgentPipeSize);
    RunStreams streams{LineReader(std::move(agent_out), options.max_line),
                       LineReader(child->take_stderr(), options.max_line),
                       PipeWriter(child->take_stdin(), std::move(prompt)), deadline, stop_check};
    {
        auto state = app.lock();
        state->child_pid = static_cast<std::uint32_t>(child->pid());
        state->child_tree = child->tree();
    }
    output.step(make_step("say", tr_args("开始运行「{name}」", {{"name", task.name}})));
    output.flush();

    LoopResult loop = output_loop(output, masker, streams);
    output.flush();
    loop.result = output.result();
    streams.prompt.close();
    EndReason reason = loop.reason;
    if (reason != EndReason::none) child->kill_tree();

    // The agent may keep running after closing its streams: the wait is
    // bounded by the same deadline and stop request.
    Result<ExitStatus> exit = fail("");
    if (reason == EndReason::none) {
        for (;;) {
            auto waited = child->wait_until(std::min(deadline, Clock::now() + kStopRecheck));
            if (!waited) {
                exit = fail(waited.error());
                break;
            }
            if (waited->has_value()) {
                exit = **waited;
                break;
            }
            if (Clock::now() >= deadline)
                reason = EndReason::timeout;
            else if (stop_check.fired())
                reason = EndReason::stopped;
            if (reason != EndReason::none) {
                child->kill_tree();
                break;
            }
        }
    }
    // The keeper ends what the agent left running as soon as the agent has
    // exited, and is done once nothing of the tree is left.
    if (!child->reaped()) exit = child->wait();

    RunOutcome outcome = decide(reason, loop, exit, task.timeout_min);
    // Not cut here: the step, a write failure's note and the finished run
    // each cut it where they take it.
    outcome.summary = masker.mask(outcome.summary);
    const int log_error = output.log_error();
    if (log_error)
        mark_write_failure(outcome, tr_args("写日志失败：{e}", {{"e", errno_text(log_error)}}));
    output.step(make_step(outcome.status == "ok" ? "done" : "err", outcome.summary));
    output.flush();
    // The closing step itself may be the first write to fail; the run then
    // says so too, in a step held in memory only.
    if (int err = output.log_error(); err && !log_error) {
        mark_write_failure(outcome, tr_args("写日志失败：{e}", {{"e", errno_text(err)}}));
        output.step(make_step("err", outcome.summary));
        output.flush();
    }
    return outcome;
}

}  // namespace hollin
