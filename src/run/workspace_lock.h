#pragma once
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace hollin {

// One program at a time schedules and runs the tasks of a workspace. The one
// that does holds a lock on a file in `.vantry` for as long as it uses the
// workspace; the system drops the lock when the program ends however it ends,
// so a crash never leaves the workspace barred.
struct WorkspaceHold {
    UniqueFd lock;           // the lock this program now holds, if any
    bool elsewhere = false;  // another program holds the workspace
    // The workspace or its `.vantry` cannot be written. Without a lock file
    // there the workspace stays free to use: nothing could be written there
    // for another program to meet anyway.
    bool read_only = false;
    // Why no lock could be had at all (empty otherwise): the workspace then
    // counts as held, never as free.
    std::string failure;
};

// Whether the hold makes this program the workspace's user: it holds the
// lock, or the workspace is read-only and nobody can hold one. Only then is
// what looks left over in it this program's to clean up or repair.
inline bool held_here(const WorkspaceHold& hold) {
    return !hold.elsewhere && hold.failure.empty();
}

// Takes the lock of the workspace at `root`. Another kind of entry at the
// lock file's name (a folder, a link, a pipe) is moved aside under a name of
// its own and a lock file put in its place; a link is never followed. A lock
// this program holds already counts as another's here; is_lock_of tells the
// two apart.
WorkspaceHold hold_workspace(const std::filesystem::path& root);

// Whether the open descriptor `lock` is the lock file of the workspace at
// `root`.
bool is_lock_of(int lock, const std::filesystem::path& root);

// Why this window neither schedules nor runs the workspace's tasks, for a
// hold that is not this program's; empty for one that is.
std::string unheld_text(const WorkspaceHold& hold, const std::filesystem::path& root);

// What a window says once about a workspace when it starts using it: that
// it is another's, that no lock could be had, or that it is read-only.
std::string hold_notice(const WorkspaceHold& hold, const std::filesystem::path& root);

// The text saying that the workspace is another program's.
std::string held_elsewhere_text(const std::filesystem::path& root);

}  // namespace hollin
