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

#include <mutex>
#include <thread>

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

ino_t inode_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Runs in the forked child, where only async-signal-safe calls are allowed:
// everything it needs is prepared by the parent. Reports the failing step's
// errno on `report` and ends; on success the exec closes `report`.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             const char* cwd, const int fds[3], pid_t parent, int report) {
    auto fail_with = [report](int err) {
        (void)!::write(report, &err, sizeof err);
        ::_exit(127);
    };
    // The agent dies with the thread that started it; should that already
    // have happened, the signal would never come.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_with(errno);
    if (::getppid() != parent) ::_exit(127);
    if (::setsid() < 0) fail_with(errno);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 clears close-on-exec on the copies, and only on them.
    for (int i = 0; i < 3; ++i) {
        if (::dup2(fds[i], i) < 0) fail_with(errno);
    }
    // Descriptors inherited without close-on-exec (from whoever started us,
    // or opened by a library) must not reach the agent; marking them keeps
    // `report` open until the exec itself.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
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

}  // namespace

Result<Child> Child::start(const SpawnSpec& spec) {
    ignore_sigpipe();
    auto in = make_pipe();
    if (!in) return fail(in.error());
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());

    auto report = make_pipe();
    if (!report) return fail(report.error());

    // The mark replaces one the environment may already carry (an agent
    // that started this program): the child belongs to this tree only.
    const std::string mark = new_tree_mark();
    const std::string mark_prefix = std::string(kTreeMarkName) + "=";
    std::vector<std::string> env;
    env.reserve(spec.env.size() + 1);
    for (const std::string& e : spec.env) {
        if (e.compare(0, mark_prefix.size(), mark_prefix) != 0) env.push_back(e);
    }
    env.push_back(mark);
    std::vector<char*> argv = c_strings(spec.args, &spec.program);
    std::vector<char*> envp = c_strings(env, nullptr);
    const int fds[3] = {in->read.get(), out->write.get(), err->write.get()};
    const char* cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return fail(errno_text(errno));
    if (pid == 0)
        exec_child(spec.program.c_str(), argv.data(), envp.data(), cwd, fds, parent,
                   report->write.get());
    report->write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(errno_text(child_errno));
    }

    Child child;
    child.mark_ = mark;
    child.pid_ = pid;
    child.reaped_ = false;
    child.pipe_inodes_ = {inode_of(in->read.get()), inode_of(out->read.get()),
                          inode_of(err->read.get())};
    child.in_ = std::move(in->write);
    child.out_ = std::move(out->read);
    child.err_ = std::move(err->read);
    child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

Child::Child(Child&& other) noexcept {
    *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        abandon();
        pid_ = other.pid_;
        reaped_ = other.reaped_;
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        pidfd_ = std::move(other.pidfd_);
        pipe_inodes_ = std::move(other.pipe_inodes_);
        mark_ = std::move(other.mark_);
        other.pid_ = -1;
        other.reaped_ = true;
    }
    return *this;
}

Child::~Child() {
    abandon();
}

void Child::abandon() {
    if (reaped_ || pid_ <= 0) return;
    kill_tree();
    (void)wait();
}

std::optional<ExitStatus> Child::try_wait() {
    if (reaped_) return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    reaped_ = true;
    pidfd_.reset();
    return decode(status);
}

Result<ExitStatus> Child::wait() {
    if (reaped_) return fail(errno_text(ECHILD));
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        int e = errno;
        // The child is gone either way; never wait for it again.
        reaped_ = true;
        pidfd_.reset();
        return fail(errno_text(e));
    }
    reaped_ = true;
    pidfd_.reset();
    return decode(status);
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
        if (pidfd_.valid())
            fds[n++] = {pidfd_.get(), POLLIN, 0};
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

void end_leftovers(const Child& child) {
    AgentTree rest = child.tree();
    rest.root = -1;
    rest.pipe_inodes.clear();
    hollin::kill_tree(rest);
}

void Child::kill_tree() {
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    hollin::kill_tree(tree());
}

}  // namespace hollin
