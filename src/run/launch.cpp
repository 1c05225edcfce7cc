#include "run/launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <unistd.h>
#include <atomic>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "i18n/messages.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/keeper.h"
#include "platform/proc_tree.h"
#include "ws/workspace.h"

extern char** environ;

namespace hollin {

namespace fs = std::filesystem;

namespace {

// Between double quotes sh still expands $ and ` and takes \ and " as
// escapes; a backslash before each keeps any path one literal word, while an
// ordinary path reads exactly "<path>".
std::string sh_double_quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '$' || c == '`' || c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool removed_from_agent(std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    return name.substr(0, 10) == "CLAUDECODE" || name.substr(0, 12) == "CLAUDE_CODE_";
}

void set_var(std::vector<std::string>& env, std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& e : env) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
            e[name.size()] == '=') {
            e = std::move(entry);
            return;
        }
    }
    env.push_back(std::move(entry));
}

}  // namespace

fs::path hook_settings_path(const fs::path& root) {
    return root / ".vantry/settings.json";
}

std::string guard_command(const fs::path& exe) {
    return sh_double_quote(exe.native()) + " --guard";
}

std::string hook_settings_text(const fs::path& exe) {
    // nlohmann::json keeps object keys sorted by bytes, as the file wants.
    nlohmann::json hook = {{"type", "command"}, {"command", guard_command(exe)}};
    nlohmann::json entry = {{"matcher", "Edit|Write|MultiEdit|NotebookEdit|Bash"},
                            {"hooks", nlohmann::json::array({hook})}};
    // Hooks switched off in any user-level settings (the person's own, one
    // the agent writes while it runs, or one reached through their
    // CLAUDE_CONFIG_DIR) would silence the guard; the agent ranks the
    // settings given on its command line above them. The same holds for the
    // environment those settings give the agent: either name set there makes
    // it skip every hook that is not managed, the guard's included, and the
    // empty text here outranks it.
    nlohmann::json file = {{"disableAllHooks", false},
                           {"env", {{"CLAUDE_CODE_SAFE_MODE", ""}, {"CLAUDE_CODE_SIMPLE", ""}}},
                           {"hooks", {{"PreToolUse", nlohmann::json::array({entry})}}}};
    return file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<fs::path> write_hook_settings(const fs::path& root, const fs::path& exe) {
    fs::path path = hook_settings_path(root);
    const std::string text = hook_settings_text(exe);
    // Replaced through a new file: a task run and a discussion may write it at
    // the same moment, and neither may ever see half a file. Written inside
    // the program's own folder as opened without links, never through one.
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return fail(path.string() + ": " + dir.error());
    if (std::error_code ec = write_file_replace_at(dir->get(), kHookSettingsName, text)) {
        return fail(path.string() + ": " + io_error_text(ec));
    }
    // What the agent will load, by the path as it reads it, is what counts:
    // a file left unreadable or changed in between would start it without
    // the guard.
    std::string back;
    if (std::error_code ec = read_file(path, back)) {
        return fail(path.string() + ": " + io_error_text(ec));
    }
    if (back != text) return fail(path.string() + ": " + tr("读回的内容与写入的不同"));
    return path;
}

namespace {

std::mutex& live_folders_mutex() {
    static std::mutex mu;
    return mu;
}

// The names of this process's run folders, unique across workspaces.
std::set<std::string>& live_folders() {
    static std::set<std::string> folders;
    return folders;
}

}  // namespace

RunFolder::RunFolder(const fs::path& root, int scratch_dir) : path_(root / kScratchDir) {
    static std::atomic<unsigned long> next{0};
    const std::string name = "run-" + std::to_string(::getpid()) + "-" + std::to_string(++next);
    if (scratch_dir < 0) return;
    // A copy of its own: the folder is removed through it when this object
    // goes, whatever became of the caller's.
    UniqueFd scratch(::fcntl(scratch_dir, F_DUPFD_CLOEXEC, 0));
    if (!scratch.valid()) return;
    // Registered before it exists, so that no emptying can catch it half made.
    {
        std::lock_guard lock(live_folders_mutex());
        live_folders().insert(name);
    }
    if (::mkdirat(scratch.get(), name.c_str(), 0700) == 0) {
        lock_.reset(
            ::openat(scratch.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Shared: the keeper takes its own on top (see platform/keeper.cpp);
        // a look for leftovers asks for an exclusive one.
        if (lock_.valid()) (void)::flock(lock_.get(), LOCK_SH);
        path_ /= name;
        name_ = name;
        scratch_ = std::move(scratch);
        return;
    }
    std::lock_guard lock(live_folders_mutex());
    live_folders().erase(name);
}

RunFolder::~RunFolder() {
    if (name_.empty()) return;
    (void)remove_tree_at(scratch_.get(), name_);
    lock_.reset();
    std::lock_guard lock(live_folders_mutex());
    live_folders().erase(name_);
}

KeyFolder RunFolder::for_keeper() const {
    if (name_.empty() || !lock_.valid()) return {};
    return KeyFolder{name_, lock_.get(), scratch_.get()};
}

bool is_run_folder_name(std::string_view name) {
    return name.starts_with("run-");
}

namespace {

// A folder of a run of this program, made and not yet removed.
bool is_own_run_folder(const std::string& name) {
    std::lock_guard lock(live_folders_mutex());
    return live_folders().count(name) > 0;
}

}  // namespace

bool is_live_run_folder(int scratch_dir, const std::string& name) {
    if (is_own_run_folder(name)) return true;
    // A lock of its own on the folder is refused while anyone else holds
    // one, in this process too.
    UniqueFd fd(
        ::openat(scratch_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

namespace {

// The program's pid in a run folder's name ("run-<pid>-<n>"), or 0.
pid_t owner_of(const std::string& name) {
    return static_cast<pid_t>(std::strtol(name.c_str() + 4, nullptr, 10));
}

std::vector<std::string> cmdline_of(pid_t pid) {
    std::string text;
    if (read_file("/proc/" + std::to_string(pid) + "/cmdline", text, nullptr, 1 << 16)) return {};
    std::vector<std::string> args;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// True for the keeper of this run folder (`folder` its metadata) whose
// program is gone: it runs this program's executable as "--keeper <name>",
// holds the folder as its descriptor for it, and its parent is no longer the
// program named in the folder's name (an orphan is handed to another
// reaper). What a process says of itself can be imitated; the executable it
// runs cannot. Checked after the pidfd was taken, so the pidfd names that
// very process.
bool is_abandoned_keeper(pid_t pid, const std::string& name, const struct stat& folder) {
    const std::vector<std::string> args = cmdline_of(pid);
    if (args.size() < 3 || args[1] != kKeeperFlag || args[2] != name) return false;
    if (!runs_keeper_program(pid)) return false;
    struct stat held {};
    const std::string fd_path =
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(kKeeperFolderFd);
    if (::stat(fd_path.c_str(), &held) != 0 || held.st_dev != folder.st_dev ||
        held.st_ino != folder.st_ino)
        return false;
    ProcInfo info;
    return read_proc_info(pid, info) && info.ppid != owner_of(name);
}

}  // namespace

bool end_abandoned_keeper(int scratch_dir, const std::string& name) {
    // This program's own runs have live keepers: the lock table need not be read.
    if (is_own_run_folder(name)) return false;
    struct stat folder {};
    if (::fstatat(scratch_dir, name.c_str(), &folder, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(folder.st_mode))
        return false;
    bool ended = false;
    for (pid_t pid : flock_holders(folder.st_ino)) {
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!pidfd.valid() || !is_abandoned_keeper(pid, name, folder)) continue;
        // Its tree is ended as a keeper that does not answer is: frozen,
        // killed, the keeper last. Its own reaper reaps it.
        end_whole_tree(pid, pidfd.get());
        ended = pidfd_ended(pidfd.get(), 2'000) || ended;
    }
    return ended;
}

std::string agent_start_failure(const std::string& error) {
    if (error == kKeeperDidNotReport) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(keeper_grace()).count();
        return tr_args("Claude Code 没能启动：它的看护进程 {n} 秒内没有回应，它启动的一切都已结束",
                       {{"n", std::to_string(seconds)}});
    }
    return tr_args("启动 Claude Code 失败：{e}", {{"e", error}});
}

Result<UniqueFd> prepare_scratch(const fs::path& root) {
    const fs::path dir = root / kScratchDir;
    // `.vantry` itself is never followed when it is a link: the scratch
    // folder is then not made at all, and its users find nothing there.
    auto app = open_app_folder(root, kAppDir, true);
    if (!app) return fail(dir.string() + ": " + app.error());
    // A link planted in the folder's place would send key files and their
    // removal elsewhere: the link itself goes, a real folder takes its place.
    const std::string name = fs::path(kScratchDir).filename().native();
    struct stat st {};
    if (::fstatat(app->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ::unlinkat(app->get(), name.c_str(), 0);
    ::mkdirat(app->get(), name.c_str(), 0700);
    // Opened without following a link that took its place meanwhile.
    UniqueFd scratch(
        ::openat(app->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!scratch.valid())
        return fail(dir.string() + ": " + io_error_text({errno, std::generic_category()}));
    return scratch;
}

std::vector<std::string> agent_environment(
    const std::vector<std::string>& inherited, std::string_view path_env,
    const std::vector<std::pair<std::string, std::string>>& vars) {
    std::vector<std::string> env;
    env.reserve(inherited.size() + vars.size() + 1);
    for (const auto& entry : inherited) {
        if (!removed_from_agent(entry)) env.push_back(entry);
    }
    set_var(env, "PATH", path_env);
    for (const auto& [name, value] : vars) set_var(env, name, value);
    return env;
}

SpawnSpec agent_command(const fs::path& claude, const fs::path& root, const fs::path& hook_settings,
                        std::string_view output_format, bool verbose, std::string_view path_env,
                        const std::vector<std::pair<std::string, std::string>>& vars) {
    SpawnSpec spec;
    spec.program = claude.native();
    spec.args = {"-p", "--output-format", std::string(output_format)};
    if (verbose) spec.args.push_back("--verbose");
    for (const char* a : {"--permission-mode", "bypassPermissions", "--settings"}) {
        spec.args.push_back(a);
    }
    spec.args.push_back(hook_settings.native());
    spec.args.push_back("--setting-sources");
    spec.args.push_back("user");
    spec.cwd = root.native();
    std::vector<std::string> inherited;
    for (char** e = environ; e && *e; ++e) inherited.emplace_back(*e);
    spec.env = agent_environment(inherited, path_env, vars);
    return spec;
}

}  // namespace hollin
