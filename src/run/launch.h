#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace hollin {

// <root>/.vantry/settings.json: the agent's hook settings for a workspace.
std::filesystem::path hook_settings_path(const std::filesystem::path& root);

// The hook command: the executable quoted for sh, then " --guard".
std::string guard_command(const std::filesystem::path& exe);

// The hook settings file's exact text: compact JSON, keys sorted, no final
// line feed, keeping hooks switched on and installing guard_command(exe)
// before edit and shell tools.
std::string hook_settings_text(const std::filesystem::path& exe);

// Writes the hook settings file, reads it back and returns its path. The
// error names the file and why it could not be written or did not read back
// as written: a run must then not start, as its agent would run unguarded.
// `exe` is this executable, empty when it cannot be determined.
Result<std::filesystem::path> write_hook_settings(const std::filesystem::path& root,
                                                  const std::filesystem::path& exe);

// Creates <root>/.vantry/tmp (mode 0700 when new), a link in its place
// replaced by a real folder, and opens it. The error names the folder.
Result<UniqueFd> prepare_scratch(const std::filesystem::path& root);

// One run's own folder inside the scratch folder ("run-<pid>-<n>", 0700),
// for the key files of that run alone: a task run and a discussion using
// the same account never share a file. Made, locked and removed through the
// scratch folder of `root` open as `scratch_dir` (as prepare_scratch opens
// it; -1 for none, and no folder is made), never by path. The
// folder is held locked for as long as this object or the run's keeper
// (which gets the descriptors) lives, so a folder nobody holds is known to be
// left over. Removed with its content when the object goes (the keeper
// removes it too when the tree has ended).
class RunFolder {
  public:
    RunFolder(const std::filesystem::path& root, int scratch_dir);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // The folder; the scratch folder itself when it could not be made.
    const std::filesystem::path& path() const { return path_; }
    // The folder for the agent's keeper; none when it is not this run's own.
    KeyFolder for_keeper() const;

  private:
    std::filesystem::path path_;
    std::string name_;
    UniqueFd scratch_;
    UniqueFd lock_;
};

// True for a run folder name ("run-...") of the scratch folder.
bool is_run_folder_name(std::string_view name);

// True while a run holds the folder `name` of the scratch folder open as
// `scratch_dir`: a RunFolder of this process, or of another, or the keeper
// of a run.
bool is_live_run_folder(int scratch_dir, const std::string& name);

// Ends the keeper that still holds the run folder `name` after its program
// was killed (its agent had stopped it, so it never saw the program go): the
// process the kernel's table of locks names for the folder, checked to be
// this program's keeper of that very folder with its program gone. Its whole
// tree is ended. True when one was ended; a process that is anything else is
// never signalled.
bool end_abandoned_keeper(int scratch_dir, const std::string& name);

// What a run or a discussion says when its agent could not be started, for
// Child::start's error.
std::string agent_start_failure(const std::string& error);

// The agent's environment: `inherited` ("NAME=value" texts) without the
// CLAUDECODE* and CLAUDE_CODE_* variables, PATH set to path_env, then `vars`
// in order, a later setting of a name replacing an earlier one.
std::vector<std::string> agent_environment(
    const std::vector<std::string>& inherited, std::string_view path_env,
    const std::vector<std::pair<std::string, std::string>>& vars);

// The agent's command line for a task run (format "stream-json", verbose) or
// a discussion run (format "json"), started in the workspace with this
// process's environment changed as agent_environment says. Only the user's
// own settings are loaded besides the hook settings file: a settings file
// inside the workspace, which the agent can write, could otherwise switch
// the hooks off or change permissions.
SpawnSpec agent_command(const std::filesystem::path& claude, const std::filesystem::path& root,
                        const std::filesystem::path& hook_settings, std::string_view output_format,
                        bool verbose, std::string_view path_env,
                        const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace hollin
