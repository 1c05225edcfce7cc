#pragma once
#include <sys/types.h>

#include <vector>

// Built into the executable with the keeper, apart from the core library:
// only the keeper walks and ends a process tree.
namespace hollin {

// One line of /proc/<pid>/stat, the fields the tree walk needs.
struct ProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    char state = '?';
    unsigned long long start = 0;  // start time in clock ticks after boot
};

// Reads /proc/<pid>/stat; false when the process is gone.
bool read_proc_info(pid_t pid, ProcInfo& info);

// Every process in /proc that has not yet been reaped (zombies included).
std::vector<ProcInfo> list_processes();

// Every descendant of `root` (not `root` itself), parents before their
// children, zombies included. Read through the kernel's lists of children,
// which is quick enough to keep up with a process that forks a fresh copy
// of itself and exits; `full_scan` reads every process in /proc instead,
// which cannot miss one that a child list was too late to show.
std::vector<ProcInfo> descendants_of(pid_t root, bool full_scan = false);

// True for a process that will not run again by itself: stopped, traced or
// already dead.
bool is_still(const ProcInfo& info);

}  // namespace hollin
