#pragma once
#include <filesystem>

#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace hollin {

// Folder and file names inside a workspace root. The folder names are fixed
// in every message language.
inline constexpr const char* kTasksDir = "任务";
inline constexpr const char* kProjectsDir = "项目";
inline constexpr const char* kAppDir = ".vantry";
inline constexpr const char* kOrderFile = ".vantry/order.json";
inline constexpr const char* kOrderName = "order.json";
inline constexpr const char* kTrashDir = ".vantry/trash";
inline constexpr const char* kLogsDir = ".vantry/logs";
inline constexpr const char* kRunsFile = ".vantry/runs.jsonl";
inline constexpr const char* kRunsBackupFile = ".vantry/runs.jsonl.bak";
inline constexpr const char* kRunsName = "runs.jsonl";
inline constexpr const char* kRunsBackupName = "runs.jsonl.bak";
// The record of the task run in progress, inside kAppDir.
inline constexpr const char* kCurrentRunName = "current-run.json";
inline constexpr const char* kHookSettingsName = "settings.json";
inline constexpr const char* kHookSettingsFile = ".vantry/settings.json";
inline constexpr const char* kScratchDir = ".vantry/tmp";

// The folder `rel` of the program's own (kAppDir or a folder under it),
// opened beneath the root without following a link at any step: a link
// planted at `.vantry` or inside it would otherwise lead reads, writes and
// removals to a folder outside the workspace. With `create`, missing folders
// are made. The error names the step that is not a real folder.
Result<UniqueFd> open_app_folder(const std::filesystem::path& root, std::string_view rel,
                                 bool create);

// Creates the workspace folders and, when the projects folder is empty, the
// sample project. The error is the operating system's text.
Status init_workspace(const std::filesystem::path& root);

// Closes the run log folder (<root>/.vantry/logs) to everyone but its owner
// (mode 0700): the logs hold whatever the agent printed. A link is not
// followed; errors are ignored.
void close_logs_folder(const std::filesystem::path& root);

// Removes the temporary files that whole-file writes of a crashed process
// left in the workspace folders, `.vantry` and the trash.
void remove_leftover_temp_files(const std::filesystem::path& root);

}  // namespace hollin
