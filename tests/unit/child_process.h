// Runs a program with given arguments, environment and standard input, and
// collects its output: used by tests that drive the real executable.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

namespace hollin::test {

// exit_code stays -1 also when a pipe or the spawn fails; out and err are then empty.
struct ChildResult {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// args[0] is used as a path, since posix_spawn does no PATH search, and env becomes the child's
// whole environment. The child's stdout and stderr are drained through poll while input is fed, so
// neither side blocks on a full pipe.
inline ChildResult run_child(const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& input) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child except for the dup2 copies made onto fds 0, 1
    // and 2.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends right away. Otherwise the parent's own copies of the write
    // ends would keep the reads from ever seeing end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ChildResult result;
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }
    // A child that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Non-blocking, so a write into a full pipe returns part of the input instead of stalling the
    // loop.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    int in_fd = in[1];
    // With no input, stdin is closed at once so the child reads end of file.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // A slot set to -1 is ignored by poll, which is how closed streams drop out.
        pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                         {err_open ? err[0] : -1, POLLIN, 0},
                         {in_fd, POLLOUT, 0}};
        // Ten seconds without any event, or a poll error, stop collecting; the child is still
        // waited for below.
        if (poll(fds, 3, 10000) <= 0) break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A read of 0 (end of file) or an error closes that stream and marks it done.
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, n);
            } else {
                close(fds[i].fd);
                (i == 0 ? out_open : err_open) = false;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // POLLERR or POLLHUP without POLLOUT counts as a failed write, which closes stdin.
            ssize_t n = (fds[2].revents & POLLOUT)
                            ? write(in_fd, input.data() + written, input.size() - written)
                            : -1;
            if (n > 0) written += n;
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_open) close(out[0]);
    if (err_open) close(err[0]);
    int status = 0;
    // waitpid is retried only when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace hollin::test
