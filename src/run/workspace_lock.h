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
};

// Takes the lock of the workspace at `root`. A lock file that cannot be made
// or opened (a read-only workspace, a link in place of `.vantry`) leaves the
// workspace free to use: nothing could be written there for another program
// to meet anyway. A lock this program holds already counts as another's here;
// is_lock_of tells the two apart.
WorkspaceHold hold_workspace(const std::filesystem::path& root);

// Whether the open descriptor `lock` is the lock file of the workspace at
// `root`.
bool is_lock_of(int lock, const std::filesystem::path& root);

// The text saying that the workspace is another program's.
std::string held_elsewhere_text(const std::filesystem::path& root);

}  // namespace hollin
