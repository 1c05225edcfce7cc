#pragma once
#include <cstdint>

// The keeper: this executable in a mode of its own, started for every agent
// (a task run or a discussion). It makes itself the reaper of everything the
// agent starts, however that detaches (a session of its own, a double fork,
// a cleared environment), starts the agent, and when the run ends (the agent
// exits, the program asks, or the program is gone) freezes every process
// below it, kills them, reaps them and removes the run's key folder.
//
//   hollin --keeper <key folder's name or ""> <program> [arguments...]
//
// with the agent's working folder, environment and three standard streams,
// and these descriptors:
namespace hollin {

inline constexpr const char* kKeeperFlag = "--keeper";
// Read end of a pipe from the program: a byte, or its end (the program is
// gone), ends the run's tree.
inline constexpr int kKeeperControlFd = 3;
// Write end of a pipe to the program, for KeeperReport records.
inline constexpr int kKeeperReportFd = 4;
// The key folder, opened and locked by the program; given only with a key
// folder. Held until the keeper ends, so that a folder nobody holds is known
// to be left over.
inline constexpr int kKeeperFolderFd = 5;
// The folder the key folder is in, through which it is removed; given with
// the key folder.
inline constexpr int kKeeperScratchFd = 6;

enum class KeeperReportKind : std::int32_t {
    failed = 1,   // value: the errno of the failed start
    started = 2,  // value: the agent's pid
    ended = 3,    // value: the agent's wait status; the tree is gone
};

struct KeeperReport {
    KeeperReportKind kind;
    std::int32_t value;
};

// The keeper mode's entry; `argv` as main got it.
int keeper_main(int argc, char** argv);

}  // namespace hollin
