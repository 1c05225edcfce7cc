#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/keeper.h"
#include "platform/proc_tree.h"

namespace hollin {

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    return std::string(::strerror_r(err, buf, sizeof buf));
}

bool set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

namespace {

struct Pipe {
    UniqueFd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string& keeper_program() {
    // The running executable itself, even when an update has replaced the
    // file meanwhile.
    static std::string program = "/proc/self/exe";
    return program;
}

// Runs in the forked child, where only async-signal-safe calls are allowed:
// everything it needs is prepared by the parent. Reports the failing step's
// errno on `report` and ends; once the keeper runs, `report` is its channel.
[[noreturn]] void exec_keeper(const char* program, char* const* argv, char* const* envp,
                              const char* cwd, const int fds[7], pid_t parent) {
    // Moves with the copies below: the number it had may be taken over.
    int report = fds[4];
    auto fail_with = [&report](int err) {
        KeeperReport r{KeeperReportKind::failed, err};
        (void)!::write(report, &r, sizeof r);
        ::_exit(127);
    };
    // The keeper ends the tree when the thread that started it ends; should
    // that already have happened, the signal would never come.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail_with(errno);
    if (::getppid() != parent) ::_exit(127);
    if (::setsid() < 0) fail_with(errno);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Each descriptor first goes above the numbers it will take, so that no
    // dup2 overwrites one still to be placed; dup2 clears close-on-exec on
    // the copies, and only on them.
    int high[7];
    for (int i = 0; i < 7; ++i) {
        high[i] = fds[i] < 0 ? -1 : ::fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
        if (fds[i] >= 0 && high[i] < 0) fail_with(errno);
    }
    report = high[4];
    for (int i = 0; i < 7; ++i) {
        if (high[i] < 0)
            ::close(i);
        else if (::dup2(high[i], i) < 0)
            fail_with(errno);
    }
    // Descriptors inherited without close-on-exec (from whoever started us,
    // or opened by a library) must not reach the keeper or the agent.
    if (::syscall(SYS_close_range, 7U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 7; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (cwd && ::chdir(cwd) != 0) fail_with(errno);
    ::execve(program, argv, envp);
    fail_with(errno);
    ::_exit(127);
}

std::vector<char*> c_strings(const std::vector<std::string>& v, const std::string* first) {
    std::vector<char*> out;
    if (first) out.push_back(const_cast<char*>(first->c_str()));
    for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

ExitStatus decode(int status) {
    ExitStatus st;
    if (WIFEXITED(status))
        st.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        st.signal = WTERMSIG(status);
    return st;
}

std::atomic<long long>& grace_ms() {
    static std::atomic<long long> ms{3000};
    return ms;
}

// The keeper's first report, or its absence: the wait ends when the report
// comes, when the keeper ends without one (its end of the pipe closes), or
// when the deadline passes.
enum class FirstReport { got, none, late };

FirstReport read_first_report(int fd, Clock::time_point deadline, KeeperReport& report) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return FirstReport::late;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60'000)));
        if (r < 0 && errno != EINTR) return FirstReport::none;
        if (r <= 0) continue;
        // A report is written whole, far below the size a pipe writes at once.
        ssize_t got;
        do {
            got = ::read(fd, &report, sizeof report);
        } while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof report) ? FirstReport::got : FirstReport::none;
    }
}

}  // namespace

std::chrono::milliseconds keeper_grace() {
    return std::chrono::milliseconds(grace_ms().load());
}

void set_keeper_grace(std::chrono::milliseconds grace) {
    grace_ms() = grace.count();
}

void set_keeper_program(std::string path) {
    keeper_program() = std::move(path);
}

void AgentTree::end() const {
    if (!link_ || !link_->control.valid()) return;
    const char byte = 'e';
    // A full pipe already holds a request; a keeper that has gone reads none.
    while (::write(link_->control.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    // The agent may have stopped its keeper; a keeper that has ended is
    // never signalled (its pidfd names it alone).
    if (link_->pidfd.valid()) (void)pidfd_signal(link_->pidfd.get(), SIGCONT);
}

bool AgentTree::ended() const {
    return !link_ || !link_->pidfd.valid() || pidfd_ended(link_->pidfd.get());
}

void AgentTree::force_end() const {
    if (ended()) return;
    end_whole_tree(link_->keeper, link_->pidfd.get());
}

void TreeEnding::ask(const AgentTree& tree) {
    for (const Asked& a : asked_) {
        if (a.tree == tree) return;
    }
    tree.end();
    asked_.push_back({tree, Clock::now(), false});
}

void TreeEnding::force_overdue() {
    const auto now = Clock::now();
    for (Asked& a : asked_) {
        if (a.forced || now - a.at < keeper_grace()) continue;
        a.tree.force_end();
        a.forced = true;
    }
}

void TreeEnding::finish() {
    for (;;) {
        force_overdue();
        const bool waiting = std::any_of(asked_.begin(), asked_.end(), [](const Asked& a) {
            return !a.forced && !a.tree.ended();
        });
        if (!waiting) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void end_trees(const std::vector<AgentTree>& trees) {
    TreeEnding ending;
    for (const AgentTree& t : trees) ending.ask(t);
    ending.finish();
}

bool runs_keeper_program(pid_t pid) {
    struct stat own {};
    struct stat theirs {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return ::stat(keeper_program().c_str(), &own) == 0 && ::stat(exe.c_str(), &theirs) == 0 &&
           own.st_dev == theirs.st_dev && own.st_ino == theirs.st_ino;
}

Result<Child> Child::start(const SpawnSpec& spec, const KeyFolder& keys) {
    ignore_sigpipe();
    auto in = make_pipe();
    if (!in) return fail(in.error());
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());
    auto control = make_pipe();
    if (!control) return fail(control.error());
    auto report = make_pipe();
    if (!report) return fail(report.error());

    std::string program = keeper_program();
    const bool with_keys = keys.fd >= 0 && keys.parent_fd >= 0;
    std::vector<std::string> args = {kKeeperFlag, with_keys ? keys.name : "", spec.program};
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv = c_strings(args, &program);
    std::vector<char*> envp = c_strings(spec.env, nullptr);
    const int fds[7] = {in->read.get(),
                        out->write.get(),
                        err->write.get(),
                        control->read.get(),
                        report->write.get(),
                        with_keys ? keys.fd : -1,
                        with_keys ? keys.parent_fd : -1};
    const char* cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return fail(errno_text(errno));
    if (pid == 0) exec_keeper(program.c_str(), argv.data(), envp.data(), cwd, fds, parent);
    report->write.reset();
    in->read.reset();
    out->write.reset();
    err->write.reset();
    control->read.reset();

    Child child;
    child.keeper_ = pid;
    child.reaped_ = false;
    child.report_ = std::move(report->read);
    set_nonblocking(control->write.get());
    auto link = std::make_shared<AgentTree::Link>();
    link->control = std::move(control->write);
    link->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    link->keeper = pid;
    child.link_ = std::move(link);
    // The keeper answers at once: the program started, or why not. One that
    // does not (its agent may have stopped it before it could) is not waited
    // for any longer than for its end: the tree goes, and the start fails.
    KeeperReport first{};
    const FirstReport got =
        read_first_report(child.report_.get(), Clock::now() + keeper_grace(), first);
    if (got == FirstReport::late) {
        child.kill_tree();
        (void)child.end_unanswered();
        return fail(kKeeperDidNotReport);
    }
    if (got == FirstReport::none || first.kind != KeeperReportKind::started) {
        (void)child.wait();
        if (got == FirstReport::got && first.kind == KeeperReportKind::failed)
            return fail(errno_text(first.value));
        return fail(errno_text(ECHILD));
    }
    child.pid_ = first.value;
    child.in_ = std::move(in->write);
    child.out_ = std::move(out->read);
    child.err_ = std::move(err->read);
    return child;
}

Child::Child(Child&& other) noexcept {
    *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        abandon();
        pid_ = other.pid_;
        keeper_ = other.keeper_;
        reaped_ = other.reaped_;
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        report_ = std::move(other.report_);
        link_ = std::move(other.link_);
        other.pid_ = other.keeper_ = -1;
        other.reaped_ = true;
    }
    return *this;
}

Child::~Child() {
    abandon();
}

void Child::abandon() {
    if (reaped_ || keeper_ <= 0) return;
    kill_tree();
    (void)wait();
}

AgentTree Child::tree() const {
    AgentTree t;
    t.link_ = link_;
    return t;
}

// The keeper tells how the program ended before it exits; a keeper killed
// before it could tell took the program with it. Whatever the keeper wrote is
// in the pipe by now: a process that still holds the pipe's other end (one
// left stopped) cannot make the read wait.
ExitStatus Child::status_after(int keeper_status) {
    reaped_ = true;
    set_nonblocking(report_.get());
    KeeperReport last{};
    bool told = false;
    for (;;) {
        ssize_t got = ::read(report_.get(), &last, sizeof last);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof last)) break;
        told = last.kind == KeeperReportKind::ended;
        if (told) break;
    }
    report_.reset();
    if (told) return decode(last.value);
    ExitStatus killed;
    killed.signal = WIFSIGNALED(keeper_status) ? WTERMSIG(keeper_status) : SIGKILL;
    return killed;
}

std::optional<ExitStatus> Child::try_wait() {
    if (reaped_) return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(keeper_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != keeper_) return std::nullopt;
    return status_after(status);
}

Result<ExitStatus> Child::wait() {
    if (reaped_) return fail(errno_text(ECHILD));
    auto waited = wait_until(Clock::now() + keeper_grace());
    if (waited && waited->has_value()) return **waited;
    if (reaped_) return fail(waited ? errno_text(ECHILD) : waited.error());
    // The keeper has not ended its tree: stopped by the agent, or too slow.
    return end_unanswered();
}

// Ends the tree of a keeper that did not answer in time, and reaps it.
// Without a pidfd nothing below it can be signalled safely; killed, the
// keeper takes the agent with it.
Result<ExitStatus> Child::end_unanswered() {
    if (link_->pidfd.valid())
        tree().force_end();
    else
        ::kill(keeper_, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(keeper_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        int e = errno;
        // The child is gone either way; never wait for it again.
        reaped_ = true;
        report_.reset();
        return fail(errno_text(e));
    }
    return status_after(status);
}

Result<std::optional<ExitStatus>> Child::wait_until(Clock::time_point deadline, int interrupt) {
    if (reaped_) return fail(errno_text(ECHILD));
    for (;;) {
        if (auto st = try_wait()) return std::optional<ExitStatus>(*st);
        if (reaped_) return fail(errno_text(ECHILD));
        auto now = Clock::now();
        if (now >= deadline) return std::optional<ExitStatus>();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        int timeout = static_cast<int>(std::min<long long>(left + 1, 60'000));
        pollfd fds[2];
        nfds_t n = 0;
        if (link_->pidfd.valid())
            fds[n++] = {link_->pidfd.get(), POLLIN, 0};
        else
            timeout = std::min(timeout, 10);  // no pidfd: look again shortly
        if (interrupt >= 0) fds[n++] = {interrupt, POLLIN, 0};
        int r = ::poll(fds, n, timeout);
        if (r < 0 && errno != EINTR) return fail(errno_text(errno));
        if (interrupt >= 0 && r > 0 && (fds[n - 1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (auto st = try_wait()) return std::optional<ExitStatus>(*st);
            return std::optional<ExitStatus>();
        }
    }
}

void Child::kill_tree() {
    if (reaped_ || keeper_ <= 0) return;
    tree().end();
}

}  // namespace hollin
