#pragma once
#include <sys/types.h>

#include <vector>

namespace hollin {

// One line of /proc/<pid>/stat, the fields the tree walk needs.
struct ProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    char state = '?';
};

// Every process in /proc that has not yet ended (zombies left out).
std::vector<ProcInfo> list_processes();

// The live processes that belong to the tree started as `root` in its own
// session: members of its session or process group, their descendants, and
// every process holding one of the pipes with these inodes (a grandchild that
// called setsid and was orphaned is found that way). This process is never
// part of the result.
std::vector<pid_t> find_tree(pid_t root, const std::vector<ino_t>& pipe_inodes);

// `root` must not have been reaped yet (its zombie keeps the number from
// being reused). Sends SIGKILL to the tree until no live member is left (bounded number of
// rounds, so a fork bomb cannot keep the caller forever).
void kill_tree(pid_t root, const std::vector<ino_t>& pipe_inodes);

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);

}  // namespace hollin
