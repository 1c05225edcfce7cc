#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Built into the executable for the keeper and into the core library for the
// program: the keeper ends the tree below it, and the program ends a keeper's
// whole tree when that keeper does not answer, both with the routine below.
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

// The processes that hold a flock lock on a file whose inode number is `ino`,
// as the kernel's table of locks (`table`, the text of /proc/locks) names
// them: the process that took each lock. The table's device numbers are the
// file system's own, which need not be the ones stat gives (btrfs
// subvolumes): they are not compared, so a holder may hold another file of
// that number, and the caller confirms each one.
std::vector<pid_t> flock_holders_in(const std::string& table, ino_t ino);
std::vector<pid_t> flock_holders(ino_t ino);

// The tree a freeze or a kill works on: every process below `pid`, and with
// `pidfd` (a pidfd of `pid`) `pid` itself too. Without one, `pid` is the
// caller. With one, nothing is signalled once `pid` has ended: its number,
// and those of its children, could then name other processes.
struct TreeRoot {
    pid_t pid = 0;
    int pidfd = -1;
    // Called before each look at the tree: the keeper reaps its ended
    // children there, never between a listing and the signals sent from it.
    std::function<void()> between_rounds;
};

// Stops every process of the tree, again and again, until a round finds
// nothing that still runs (a stopped process cannot fork, so nothing new can
// appear) and a reading of the whole process table agrees, or `limit_ms`
// passes (a process stuck in the kernel cannot be stopped, nor fork).
void freeze_tree(const TreeRoot& root, long limit_ms);

// Kills every process below the root, round after round, until none is left
// but zombies, or `limit_ms` passes. The root itself is left alone.
void kill_below(const TreeRoot& root, long limit_ms);

// True once the process of the pidfd `fd` has ended (its pidfd turns
// readable), waiting up to `timeout_ms` for that. A pidfd that cannot be
// polled counts as ended: what it named is then never signalled.
bool pidfd_ended(int fd, int timeout_ms = 0);

// Sends `sig` to the process of the pidfd `fd`; false when it was not sent
// (an ended process is never signalled: its pidfd names it alone).
bool pidfd_signal(int fd, int sig);

// Ends `pid` (with `pidfd`, a pidfd of it) and every process below it, each
// step bounded in time, since a process stuck in the kernel can be neither
// stopped nor killed at once: the tree is frozen, so nothing forks out of
// reach, then killed below the root, then the root is killed. Below first:
// a root killed before them would hand them on to a reaper outside the
// tree, out of reach. The root is not reaped here.
void end_whole_tree(pid_t pid, int pidfd);

}  // namespace hollin
