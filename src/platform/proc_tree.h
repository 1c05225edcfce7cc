#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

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

// Everything that identifies one agent's process tree: the agent itself
// (started in a session of its own), the pipes it was given, and an
// environment entry ("NAME=value") unique to this start that every
// descendant inherits unless it clears its environment. The entry finds the
// processes that left the session and closed their streams (a double-forked
// daemon), and lets a later start of the program find the agents of one
// that was killed.
struct AgentTree {
    pid_t root = -1;
    std::vector<ino_t> pipe_inodes;
    std::string mark;
};

// Name of the environment entry that marks an agent's tree.
inline constexpr const char* kTreeMarkName = "HOLLIN_AGENT_TREE";

// A new mark: "HOLLIN_AGENT_TREE=<pid>-<start time>-<sequence>" naming this
// process as its owner; never the same twice, also across processes.
std::string new_tree_mark();

// Every process in /proc that has not yet ended (zombies left out).
std::vector<ProcInfo> list_processes();

// The live processes that belong to the tree started as `root` in its own
// session: members of its session or process group, their descendants, and
// every process holding one of the pipes with these inodes (a grandchild that
// called setsid and was orphaned is found that way). This process is never
// part of the result.
std::vector<pid_t> find_tree(pid_t root, const std::vector<ino_t>& pipe_inodes);

// As above, and also every process whose environment holds the tree's mark,
// with its descendants.
std::vector<pid_t> find_tree(const AgentTree& tree);

// `root` must not have been reaped yet (its zombie keeps the number from
// being reused). Sends SIGKILL to the tree until no live member is left (bounded number of
// rounds, so a fork bomb cannot keep the caller forever).
void kill_tree(pid_t root, const std::vector<ino_t>& pipe_inodes);
// Returns how many members the first round found.
std::size_t kill_tree(const AgentTree& tree);

// Ends the trees of agents whose owner (named in their mark) is no longer
// running: what a killed or crashed earlier start of the program left
// behind. Agents of other running instances are left alone. Returns how many
// processes were found.
std::size_t end_orphaned_agents();

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);

}  // namespace hollin
