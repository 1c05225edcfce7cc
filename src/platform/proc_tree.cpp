#include "platform/proc_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace hollin {
namespace {

bool is_number(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

std::string read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The command name sits between parentheses and may itself hold ")" or
// blanks, so the fields are read after the last ")".
bool parse_stat(pid_t pid, ProcInfo& info) {
    std::string text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char* p = text.c_str() + close + 2;
    char state = *p;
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

// The value of the tree mark in a process's environment, empty without one.
std::string mark_of(pid_t pid) {
    std::string env = read_small_file("/proc/" + std::to_string(pid) + "/environ");
    const std::string prefix = std::string(kTreeMarkName) + "=";
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, prefix.size(), prefix) == 0) return env.substr(at, end - at);
        at = end + 1;
    }
    return {};
}

struct Owner {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// The owner named by a mark "NAME=<pid>-<start>-<sequence>".
bool parse_owner(const std::string& mark, Owner& owner) {
    size_t eq = mark.find('=');
    if (eq == std::string::npos) return false;
    const char* p = mark.c_str() + eq + 1;
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '-') return false;
    const char* q = end + 1;
    unsigned long long start = std::strtoull(q, &end, 10);
    if (end == q || *end != '-') return false;
    owner = Owner{static_cast<pid_t>(pid), start};
    return pid > 0;
}

bool owner_running(const Owner& owner) {
    ProcInfo info;
    return parse_stat(owner.pid, info) && info.state != 'Z' && info.state != 'X' &&
           info.start == owner.start;
}

bool holds_pipe(pid_t pid, const std::set<std::string>& links) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    char target[64];
    while (dirent* e = ::readdir(d)) {
        if (!is_number(e->d_name)) continue;
        std::string link = dir + "/" + e->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (links.count(std::string(target, static_cast<size_t>(n)))) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::vector<ProcInfo> list_processes() {
    std::vector<ProcInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (!is_number(e->d_name)) continue;
        ProcInfo info;
        if (parse_stat(static_cast<pid_t>(std::atol(e->d_name)), info) && info.state != 'Z' &&
            info.state != 'X') {
            out.push_back(info);
        }
    }
    ::closedir(d);
    return out;
}

std::vector<pid_t> find_tree(pid_t root, const std::vector<ino_t>& pipe_inodes) {
    return find_tree(AgentTree{root, pipe_inodes, {}});
}

std::vector<pid_t> find_tree(const AgentTree& agent) {
    const pid_t root = agent.root;
    const std::vector<ino_t>& pipe_inodes = agent.pipe_inodes;
    const pid_t self = ::getpid();
    std::vector<ProcInfo> procs = list_processes();
    std::set<std::string> links;
    for (ino_t ino : pipe_inodes) links.insert("pipe:[" + std::to_string(ino) + "]");

    // Seeded by session and group, not by the bare number: once the root has
    // been reaped its number may belong to someone else.
    std::set<pid_t> tree;
    for (const ProcInfo& p : procs) {
        if (p.pid == self) continue;
        if (root > 1 && (p.pgrp == root || p.session == root))
            tree.insert(p.pid);
        else if (!links.empty() && holds_pipe(p.pid, links))
            tree.insert(p.pid);
        else if (!agent.mark.empty() && mark_of(p.pid) == agent.mark)
            tree.insert(p.pid);
    }
    // Descendants, until nothing new turns up.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcInfo& p : procs) {
            if (p.pid != self && !tree.count(p.pid) && tree.count(p.ppid)) {
                tree.insert(p.pid);
                grew = true;
            }
        }
    }
    std::vector<pid_t> out;
    for (const ProcInfo& p : procs) {
        if (p.pid != self && tree.count(p.pid)) out.push_back(p.pid);
    }
    return out;
}

std::string new_tree_mark() {
    static std::atomic<unsigned long long> sequence{0};
    ProcInfo self;
    parse_stat(::getpid(), self);
    return std::string(kTreeMarkName) + "=" + std::to_string(::getpid()) + "-" +
           std::to_string(self.start) + "-" + std::to_string(++sequence);
}

void kill_tree(pid_t root, const std::vector<ino_t>& pipe_inodes) {
    kill_tree(AgentTree{root, pipe_inodes, {}});
}

std::size_t kill_tree(const AgentTree& agent) {
    const pid_t root = agent.root;
    if (root <= 1 && agent.mark.empty()) return 0;
    std::size_t found = 0;
    for (int round = 0; round < 50; ++round) {
        if (root > 1) ::killpg(root, SIGKILL);
        std::vector<pid_t> live = find_tree(agent);
        if (round == 0) found = live.size();
        if (live.empty()) return found;
        for (pid_t pid : live) ::kill(pid, SIGKILL);
        // A killed process takes a moment to become a zombie.
        std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 1 : 10));
    }
    return found;
}

std::size_t end_orphaned_agents() {
    const pid_t self = ::getpid();
    // The tree this process itself belongs to, when an agent started it, is
    // never ours to end: it holds our own parents.
    const std::string inherited = mark_of(self);
    std::map<std::string, Owner> orphaned;
    for (const ProcInfo& p : list_processes()) {
        if (p.pid == self) continue;
        std::string mark = mark_of(p.pid);
        Owner owner;
        if (mark.empty() || mark == inherited || orphaned.count(mark) || !parse_owner(mark, owner))
            continue;
        // Marks of a running instance, this one included, belong to live runs.
        if (owner_running(owner)) continue;
        orphaned.emplace(std::move(mark), owner);
    }
    std::size_t found = 0;
    for (const auto& [mark, owner] : orphaned) {
        AgentTree tree{-1, {}, mark};
        found += kill_tree(tree);
    }
    return found;
}

bool process_alive(pid_t pid) {
    ProcInfo info;
    return parse_stat(pid, info) && info.state != 'Z' && info.state != 'X';
}

}  // namespace hollin
