#include "platform/proc_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "platform/unique_fd.h"

namespace hollin {
namespace {

bool is_number(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// Small files of /proc only; a read that cannot even open gives "".
std::string read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::vector<pid_t> numbers_in(const std::string& text) {
    std::vector<pid_t> out;
    const char* p = text.c_str();
    for (;;) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) break;
        if (v > 0) out.push_back(static_cast<pid_t>(v));
        p = end;
    }
    return out;
}

// The children of every thread of `pid`: a child belongs to the thread that
// started it. False when the kernel keeps no such lists.
bool children_of(pid_t pid, std::vector<pid_t>& out) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return false;
    bool listed = false;
    while (dirent* e = ::readdir(d)) {
        if (!is_number(e->d_name)) continue;
        const std::string path = tasks + "/" + e->d_name + "/children";
        if (::access(path.c_str(), R_OK) != 0) continue;
        listed = true;
        for (pid_t c : numbers_in(read_small_file(path))) out.push_back(c);
    }
    ::closedir(d);
    return listed;
}

std::vector<ProcInfo> descendants_by_scan(pid_t root) {
    std::multimap<pid_t, ProcInfo> by_parent;
    for (const ProcInfo& p : list_processes()) by_parent.emplace(p.ppid, p);
    std::vector<ProcInfo> out;
    std::deque<pid_t> todo{root};
    std::set<pid_t> seen{root};
    while (!todo.empty()) {
        pid_t parent = todo.front();
        todo.pop_front();
        auto [from, to] = by_parent.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            if (!seen.insert(it->second.pid).second) continue;
            out.push_back(it->second);
            todo.push_back(it->second.pid);
        }
    }
    return out;
}

char state_in_stat(const std::string& text) {
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

bool still_state(char s) {
    return s == 'T' || s == 't' || s == 'Z' || s == 'X';
}

// A process whose main thread has ended shows that thread's zombie state
// while its other threads run on: such a process is as alive as its threads.
// The state of one that still runs is taken, else of one that is stopped.
char thread_group_state(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return 'Z';
    char state = 'Z';
    while (dirent* e = ::readdir(d)) {
        if (!is_number(e->d_name)) continue;
        const char s = state_in_stat(read_small_file(tasks + "/" + e->d_name + "/stat"));
        if (s == '?' || s == 'Z' || s == 'X') continue;
        state = s;
        if (!still_state(s)) break;
    }
    ::closedir(d);
    return state;
}

}  // namespace

// The command name sits between parentheses and may itself hold ")" or
// blanks, so the fields are read after the last ")".
bool read_proc_info(pid_t pid, ProcInfo& info) {
    std::string text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char* p = text.c_str() + close + 2;
    char state = *p;
    if (state == 'Z') state = thread_group_state(pid);
    char* end = nullptr;
    long ppid = std::strtol(p + 1, &end, 10);
    long pgrp = std::strtol(end, &end, 10);
    long session = std::strtol(end, &end, 10);
    // Fields 7 to 21 lie between the session and the start time.
    for (int field = 7; field <= 21 && end && *end; ++field) std::strtoll(end, &end, 10);
    unsigned long long start = end ? std::strtoull(end, &end, 10) : 0;
    info = ProcInfo{pid,
                    static_cast<pid_t>(ppid),
                    static_cast<pid_t>(pgrp),
                    static_cast<pid_t>(session),
                    state,
                    start};
    return true;
}

std::vector<ProcInfo> list_processes() {
    std::vector<ProcInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (!is_number(e->d_name)) continue;
        ProcInfo info;
        if (read_proc_info(static_cast<pid_t>(std::atol(e->d_name)), info)) out.push_back(info);
    }
    ::closedir(d);
    return out;
}

std::vector<ProcInfo> descendants_of(pid_t root, bool full_scan) {
    if (full_scan) return descendants_by_scan(root);
    std::vector<ProcInfo> out;
    std::deque<pid_t> todo{root};
    std::set<pid_t> seen{root};
    while (!todo.empty()) {
        const pid_t parent = todo.front();
        todo.pop_front();
        std::vector<pid_t> kids;
        if (!children_of(parent, kids) && parent == root) return descendants_by_scan(root);
        for (pid_t c : kids) {
            ProcInfo info;
            // A child that has moved on (reparented, gone) since the list was
            // read is found again where it is now, or not at all.
            if (!seen.insert(c).second || !read_proc_info(c, info) || info.ppid != parent) continue;
            out.push_back(info);
            todo.push_back(c);
        }
    }
    return out;
}

bool is_still(const ProcInfo& info) {
    return still_state(info.state);
}

std::vector<pid_t> flock_holders_in(const std::string& table, ino_t ino) {
    // "1: FLOCK  ADVISORY  READ  1234 08:01:5678 0 EOF"; a waiting request
    // reads "1: -> FLOCK ..." and holds nothing.
    const std::string want = ":" + std::to_string(static_cast<unsigned long>(ino));
    std::vector<pid_t> out;
    size_t pos = 0;
    while (pos < table.size()) {
        size_t end = table.find('\n', pos);
        if (end == std::string::npos) end = table.size();
        std::vector<std::string> fields;
        size_t i = pos;
        while (i < end) {
            while (i < end && table[i] == ' ') ++i;
            size_t j = i;
            while (j < end && table[j] != ' ') ++j;
            if (j > i) fields.emplace_back(table, i, j - i);
            i = j;
        }
        pos = end + 1;
        if (fields.size() < 6 || fields[1] != "FLOCK") continue;
        // "major:minor:inode", the numbers of the device in hexadecimal.
        const std::string& file = fields[5];
        const size_t last = file.rfind(':');
        if (last == std::string::npos || file.find(':') == last || file.substr(last) != want)
            continue;
        const long pid = std::strtol(fields[4].c_str(), nullptr, 10);
        if (pid > 0) out.push_back(static_cast<pid_t>(pid));
    }
    return out;
}

std::vector<pid_t> flock_holders(ino_t ino) {
    return flock_holders_in(read_small_file("/proc/locks"), ino);
}

namespace {

// Freezing and killing a whole tree give up after these (a process stuck in
// the kernel can be neither stopped nor killed at once).
constexpr long kForceFreezeMs = 2'000;
constexpr long kForceKillMs = 3'000;

long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1'000'000L;
}

void pause_us(long us) {
    timespec ts{0, us * 1000L};
    ::nanosleep(&ts, nullptr);
}

bool root_running(const TreeRoot& root) {
    return root.pidfd < 0 || !pidfd_ended(root.pidfd);
}

// A child of the caller keeps its number until the caller reaps it, so a
// plain kill reaches exactly it. Any other process could be reaped by its
// own parent meanwhile: it is signalled through a pidfd, taken only after the
// number was seen to still name the process listed (same parent, same
// start), so a number handed out again is never signalled. Below a root
// that is not the caller, the root must still run once that is checked: the
// parent's number then still named a process of the tree.
// True while the number of `p` still names the process listed (in the group
// listed, when `same_group`), below a root that still runs.
bool still_listed(const TreeRoot& root, const ProcInfo& p, bool same_group = false) {
    ProcInfo now;
    return read_proc_info(p.pid, now) && now.ppid == p.ppid && now.start == p.start &&
           (!same_group || now.pgrp == p.pgrp) && root_running(root);
}

void send(const TreeRoot& root, const ProcInfo& p, int sig) {
    if (root.pidfd < 0 && p.ppid == ::getpid()) {
        ::kill(p.pid, sig);
        return;
    }
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0)));
    if (fd.valid() && still_listed(root, p)) (void)pidfd_signal(fd.get(), sig);
}

// Signals the process group of `p`, a process of the tree. Only a signal to
// a group reaches a fork under way: a process that forks a fresh copy of
// itself and exits, again and again, outruns a caller signalling one process
// at a time, and its exited copies pile up under a stopped keeper. The
// groups below a keeper are the tree's own: the keeper and the agent each
// start a session, and a process can join a group of its own session only.
// A group's number is not handed out again while one of its processes is
// unreaped, and `p` is checked to be one just before.
void send_group(const TreeRoot& root, const ProcInfo& p, int sig) {
    if (p.pgrp <= 1 || p.pgrp == root.pid || p.pgrp == ::getpgrp()) return;
    if (still_listed(root, p, true)) ::kill(-p.pgrp, sig);
}

// Signals each listed process and, once each, the groups they are in.
void send_each(const TreeRoot& root, const std::vector<ProcInfo>& listed, int sig) {
    std::set<pid_t> groups;
    for (const ProcInfo& p : listed) {
        send(root, p, sig);
        if (groups.insert(p.pgrp).second) send_group(root, p, sig);
    }
}

// True when the root is still (or not part of the tree); else it is sent
// SIGSTOP first of all, so that it neither reaps nor starts anything more.
bool root_still(const TreeRoot& root) {
    if (root.pidfd < 0) return true;
    ProcInfo info;
    if (!read_proc_info(root.pid, info) || is_still(info)) return true;
    (void)pidfd_signal(root.pidfd, SIGSTOP);
    return false;
}

}  // namespace

bool pidfd_ended(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n >= 0) return n > 0;
        if (errno != EINTR) return true;
    }
}

bool pidfd_signal(int fd, int sig) {
    return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}

void freeze_tree(const TreeRoot& root, long limit_ms) {
    const long until = now_ms() + limit_ms;
    for (long round = 0;; ++round) {
        if (root.between_rounds) root.between_rounds();
        if (!root_running(root)) return;
        bool all_still = root_still(root);
        std::vector<ProcInfo> running;
        for (const ProcInfo& p : descendants_of(root.pid)) {
            if (!is_still(p)) running.push_back(p);
        }
        if (!running.empty()) all_still = false;
        send_each(root, running, SIGSTOP);
        if (all_still) {
            bool confirmed = true;
            for (const ProcInfo& p : descendants_of(root.pid, true)) {
                if (!is_still(p)) confirmed = false;
            }
            if (confirmed) return;
        }
        if (now_ms() >= until) return;
        // A signalled process takes a moment to stop.
        if (round > 8) pause_us(round > 100 ? 1000 : 100);
    }
}

namespace {

// Kills each listed process that has not ended; false when none was left.
bool kill_listed(const TreeRoot& root, const std::vector<ProcInfo>& listed) {
    std::vector<ProcInfo> alive;
    for (const ProcInfo& p : listed) {
        if (p.state != 'Z' && p.state != 'X') alive.push_back(p);
    }
    send_each(root, alive, SIGKILL);
    return !alive.empty();
}

}  // namespace

void kill_below(const TreeRoot& root, long limit_ms) {
    const long until = now_ms() + limit_ms;
    for (int empty_rounds = 0;;) {
        if (root.between_rounds) root.between_rounds();
        if (!root_running(root)) return;
        // The lists of children miss a process while it moves from a parent
        // that has just died to the keeper, and a scan of every process one
        // whose number comes up behind the scan: nothing is taken as left
        // only when the lists and a scan have found nothing twice in a row,
        // or the one missed would outlive the keeper.
        const bool any = kill_listed(root, descendants_of(root.pid)) ||
                         kill_listed(root, descendants_of(root.pid, true));
        empty_rounds = any ? 0 : empty_rounds + 1;
        if (empty_rounds == 2 || now_ms() >= until) return;
        pause_us(1000);
    }
}

void end_whole_tree(pid_t pid, int pidfd) {
    const TreeRoot root{pid, pidfd, nullptr};
    freeze_tree(root, kForceFreezeMs);
    kill_below(root, kForceKillMs);
    (void)pidfd_signal(pidfd, SIGKILL);
}

}  // namespace hollin
