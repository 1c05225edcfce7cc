#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "run/settings.h"
#include "run/state.h"
#include "run/workspace_lock.h"

namespace hollin {

// The workspace root of a start: the stored one, taken from the home folder
// when it is not absolute (an empty one is the home folder itself), else
// ".hollin" in the home folder.
std::filesystem::path start_root(const Settings& settings);

// A workspace root as given, taken from the home folder when it is not
// absolute (an empty one is the home folder itself); unchanged when no home
// folder is known.
std::filesystem::path root_from_home(const std::filesystem::path& root);

// Takes the lock of the workspace at `root` and makes its missing folders
// (and a sample project where there is none), unless another program holds
// it (this program too counts as another here); `made` tells how the making
// went.
WorkspaceHold take_workspace(const std::filesystem::path& root, Status& made);

// Queues the tasks that decided sheets name (`refs`, as their "任务" values
// give them) in the workspace at `root`, each found as find_task finds it; a
// workspace no longer in effect queues nothing and says so in a notice.
void queue_decided_tasks(const App& app, const std::filesystem::path& root,
                         const std::vector<std::string>& refs);

// Completes or undoes the decisions on sheets that a program killed while
// taking them left in the workspace at `root`, which this program holds, and
// queues the tasks of those it completed, each once: nobody queued them.
void settle_decisions_of(const App& app, const std::filesystem::path& root);

// Prepares everything the window needs, in a fixed order and without ever
// stopping on an error: settings (an unreadable file moved aside), language,
// workspace folders and the workspace's lock, PATH, the run journal
// (repaired, with interrupted runs marked, unless another program holds the
// workspace), the acceptance switch, Claude Code, the shared state with the
// messages for the page, a freshly written settings file, and, in a workspace
// it holds, the decisions on sheets a killed program left half-taken.
App start_up();

}  // namespace hollin
