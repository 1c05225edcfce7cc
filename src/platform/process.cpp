#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/proc_tree.h"

namespace hollin {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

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

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int configure(SpawnSetup& s, const SpawnSpec& spec, int in, int out, int err) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int rc = posix_spawnattr_setflags(&s.attr, flags)) return rc;
    if (int rc = posix_spawnattr_setsigmask(&s.attr, &none)) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&s.attr, &defaults)) return rc;
    // dup2 clears close-on-exec on the copies, and only on them.
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, in, 0)) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, out, 1)) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, err, 2)) return rc;
    // Descriptors inherited without close-on-exec (from whoever started us,
    // or opened by a library) must not reach the agent.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) return rc;
    if (!spec.cwd.empty()) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, spec.cwd.c_str())) return rc;
    }
    return 0;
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

    SpawnSetup setup;
    if (int rc = configure(setup, spec, in->read.get(), out->write.get(), err->write.get())) {
        return fail(errno_text(rc));
    }
    std::vector<char*> argv = c_strings(spec.args, &spec.program);
    std::vector<char*> envp = c_strings(spec.env, nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                           envp.data());
    if (rc != 0) return fail(errno_text(rc));

    Child child;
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

void Child::kill_tree() {
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    hollin::kill_tree(pid_, pipe_inodes_);
}

}  // namespace hollin
