#include "platform/keeper.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/proc_tree.h"

extern char** environ;

namespace hollin {
namespace {

// Freezing gives up after this long (a process stuck in the kernel cannot be
// stopped, and cannot fork either); killing and reaping after the next.
constexpr long kFreezeMs = 5'000;
constexpr long kReapMs = 10'000;

void report(KeeperReportKind kind, std::int32_t value) {
    KeeperReport r{kind, value};
    while (::write(kKeeperReportFd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

// Starts the agent in a session of its own; it dies with the keeper should
// the keeper itself be killed. Absent with `err` set when it could not start.
std::optional<pid_t> start_agent(char** argv, int& err) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        err = errno;
        return std::nullopt;
    }
    const pid_t keeper = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        err = errno;
        ::close(p[0]);
        ::close(p[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        auto fail_with = [&](int e) {
            (void)!::write(p[1], &e, sizeof e);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_with(errno);
        if (::getppid() != keeper) ::_exit(127);
        if (::setsid() < 0) fail_with(errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // The keeper's own descriptors stay with the keeper.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::execve(argv[0], argv, environ);
        fail_with(errno);
    }
    ::close(p[1]);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(p[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(p[0]);
    if (got > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        err = child_errno;
        return std::nullopt;
    }
    return pid;
}

// Reaps every child that has ended; the agent's status is kept.
void reap(pid_t agent, std::optional<int>& agent_status) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(-1, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        if (r == agent) agent_status = status;
    }
}

void end_tree(pid_t agent, std::optional<int>& agent_status) {
    const TreeRoot self{::getpid(), -1, [&] { reap(agent, agent_status); }};
    freeze_tree(self, kFreezeMs);
    kill_below(self, kReapMs);
    reap(agent, agent_status);
}

// Removes what a folder holds without following any link: a link the agent
// put there goes, never what it points to.
void remove_contents(int dir, int depth) {
    int copy = ::dup(dir);
    if (copy < 0) return;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    for (const std::string& name : names) {
        if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
        if (depth >= 64) continue;
        int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        remove_contents(sub, depth + 1);
        ::close(sub);
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
}

void remove_key_folder(const std::string& name) {
    if (name.empty()) return;
    remove_contents(kKeeperFolderFd, 0);
    // Only an empty folder goes: should the agent have put something else
    // in its place, that stays.
    ::unlinkat(kKeeperScratchFd, name.c_str(), AT_REMOVEDIR);
    ::close(kKeeperFolderFd);
    ::close(kKeeperScratchFd);
}

// The lock on the key folder is taken again, by the keeper itself, on a
// descriptor of its own: the kernel's table of locks then names the keeper,
// so that a later start of the program can find a keeper left stopped by its
// agent when the program was killed, and end it.
void hold_key_folder(const std::string& name) {
    if (name.empty()) return;
    int own = ::openat(kKeeperFolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return;
    if (::flock(own, LOCK_SH) == 0 && ::dup2(own, kKeeperFolderFd) == kKeeperFolderFd)
        ::fcntl(kKeeperFolderFd, F_SETFD, FD_CLOEXEC);
    ::close(own);
}

// Waits until the agent has exited, the program asks for the end or is gone
// (its end of the control pipe closes; the signal set at the keeper's start
// comes too), or the keeper is told to end by a signal.
void wait_for_end(int signals, pid_t agent, std::optional<int>& agent_status) {
    for (;;) {
        reap(agent, agent_status);
        if (agent_status) return;
        pollfd fds[2] = {{signals, POLLIN, 0}, {kKeeperControlFd, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            while (::read(signals, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo != SIGCHLD) return;
            }
        }
    }
}

}  // namespace

int keeper_main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string key_folder = argv[2];
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    // A report the program is no longer there to read must not end the
    // keeper before the tree.
    ::signal(SIGPIPE, SIG_IGN);
    int signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Orphans of the agent's tree come to the keeper instead of to init:
    // nothing the agent starts gets out of reach.
    if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(KeeperReportKind::failed, errno);
        remove_key_folder(key_folder);
        return 1;
    }
    hold_key_folder(key_folder);
    int err = 0;
    std::optional<pid_t> agent = start_agent(argv + 3, err);
    if (!agent) {
        report(KeeperReportKind::failed, err);
        remove_key_folder(key_folder);
        return 1;
    }
    // The agent's streams are the agent's: a pipe end the keeper kept open
    // would hold the program's reading past the agent's end.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        ::close(null);
    }
    report(KeeperReportKind::started, *agent);

    std::optional<int> agent_status;
    wait_for_end(signals, *agent, agent_status);
    end_tree(*agent, agent_status);
    remove_key_folder(key_folder);
    // Killed by the keeper when it did not end by itself.
    report(KeeperReportKind::ended, agent_status.value_or(SIGKILL));
    return 0;
}

}  // namespace hollin
