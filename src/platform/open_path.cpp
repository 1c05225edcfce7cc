/*
 * Starts xdg-open on one path through posix_spawnp, with no shell, an empty signal mask and
 * SIGPIPE back at its default action, then returns without waiting. A detached thread waits for
 * the child so that it does not stay a zombie.
 */
#include "platform/open_path.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace hollin {

namespace {

std::string error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may not be buf.
    return strerror_r(err, buf, sizeof buf);
}

}  // namespace

Status open_in_file_manager(const std::string& path) {
    // The system would open the part before a NUL: a different path.
    if (path.find('\0') != std::string::npos) return fail(error_text(EINVAL));
    std::string arg = path;
    // A relative "-x" becomes "<current folder>/-x", which no longer starts with a dash.
    if (!arg.empty() && arg[0] == '-') {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(arg, ec);
        if (ec) return fail(ec.message());
        arg = abs.string();
    }
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), arg.data(), nullptr};

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The child would otherwise inherit the caller's blocked signals and an ignored SIGPIPE.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return fail(error_text(err));

    // The pid is captured by value, since this function's locals are gone by the time the wait
    // ends.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ok_status();
}

}  // namespace hollin
