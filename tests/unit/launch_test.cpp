/*
 * Checks how the agent is launched: the exact settings text that installs the guard hook, how it
 * is written into the workspace's .vantry folder and fails with the file's path, the private
 * scratch folder, and how the agent's environment and arguments are built. run_sh carries out the
 * written hook command through sh against fixture requests, so quoting and exit codes are tested
 * end to end. FileSizeLimit lowers the file size limit within a scope, so writes fail even when
 * the tests run as root.
 */
#include "run/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace hollin;

namespace {

using hollin::testing::get_file;
using hollin::testing::put_file;
using hollin::testing::TempRoot;

// Runs `command` through sh -c with `input` on standard input; the exit code.
int run_sh(const std::string& command, const fs::path& input) {
    // The child sets standard input from the file and standard error to /dev/null, then replaces
    // itself with sh -c.
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(input.c_str(), O_RDONLY);
        // 120 marks an input file that could not be opened, kept apart from 127 for a failed exec.
        if (fd < 0) ::_exit(120);
        ::dup2(fd, 0);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, for example when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fixture folder comes from a build-time macro, so the tests find the request files wherever
// the tree is.
const std::string kFixtures = std::string(HOLLIN_FIXTURES_DIR) + "/agent/";

}  // namespace

TEST(HookSettings, ExactBytes) {
    const std::string want =
        R"({"disableAllHooks":false,"env":{"CLAUDE_CODE_SAFE_MODE":"","CLAUDE_CODE_SIMPLE":""},)"
        R"("hooks":{"PreToolUse":[{"hooks":[{"command":"\"/opt/hollin/bin/hollin\" --guard",)"
        R"("type":"command"}],"matcher":"Edit|Write|MultiEdit|NotebookEdit|Bash"}]}})";
    EXPECT_EQ(hook_settings_text("/opt/hollin/bin/hollin"), want);
    EXPECT_EQ(
        hook_settings_text(""),
        R"({"disableAllHooks":false,"env":{"CLAUDE_CODE_SAFE_MODE":"","CLAUDE_CODE_SIMPLE":""},)"
        R"("hooks":{"PreToolUse":[{"hooks":[{"command":"\"\" --guard",)"
        R"("type":"command"}],"matcher":"Edit|Write|MultiEdit|NotebookEdit|Bash"}]}})");
    // 216 bytes is the length of the empty-path form; it is more than the 64-byte limit used in
    // the failure cases below.
    EXPECT_EQ(hook_settings_text("").size(), 216u);
}

TEST(HookSettings, SpecialCharactersStayOneWordForShAndValidJson) {
    const fs::path exe = "/opt/my apps/h$HOME`id`\"q\"\\b/é/hollin";
    EXPECT_EQ(guard_command(exe), R"("/opt/my apps/h\$HOME\`id\`\"q\"\\b/é/hollin" --guard)");
    auto j = nlohmann::json::parse(hook_settings_text(exe));
    EXPECT_EQ(j["hooks"]["PreToolUse"][0]["hooks"][0]["command"], guard_command(exe));
    // Invalid UTF-8 in the path is shown as U+FFFD rather than failing.
    auto bad = nlohmann::json::parse(hook_settings_text("/x/\xFF/h"));
    EXPECT_EQ(bad["hooks"]["PreToolUse"][0]["hooks"][0]["command"],
              "\"/x/\xEF\xBF\xBD/h\" --guard");
}

TEST(HookSettings, WrittenIntoTheWorkspace) {
    TempRoot root;
    auto p = write_hook_settings(root.path(), "/opt/hollin/bin/hollin");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(*p, root.path() / ".vantry/settings.json");
    EXPECT_EQ(get_file(*p), hook_settings_text("/opt/hollin/bin/hollin"));
    // The file is overwritten with longer text first, so the exact comparison afterwards shows a
    // shorter rewrite leaves no old tail.
    std::ofstream(*p) << "old content that is much longer than the new one, and more and more";
    ASSERT_TRUE(write_hook_settings(root.path(), "").ok());
    EXPECT_EQ(get_file(*p), hook_settings_text(""));
}

// Tests run as root, so folder permissions cannot refuse the write; a file
// size limit can.
class FileSizeLimit {
  public:
    // Lowers only the soft RLIMIT_FSIZE. SIGXFSZ is ignored, so a write past the limit fails with
    // an error instead of ending the test process; the destructor restores both.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    struct rlimit old_ {};
    sighandler_t old_handler_;
};

// Every way the file can end up missing or not as written is an error that
// names the file: a run must not start its agent without the guard. An
// emptied hook left from before stays an error too.
TEST(HookSettings, AFileThatCannotBeWrittenIsAnError) {
    // prepare changes .vantry before the write; size_limit, when set to 64, is below the 216-byte
    // text, so the write itself fails partway.
    struct Case {
        const char* what;
        std::function<void(const fs::path& vantry)> prepare;
        rlim_t size_limit = RLIM_INFINITY;
    };
    const std::vector<Case> cases = {
        {"no .vantry folder", [](const fs::path& v) { fs::remove_all(v); }},
        {"a file in the folder's place",
         [](const fs::path& v) {
             fs::remove_all(v);
             std::ofstream(v) << "x";
         }},
        {"a link in the folder's place, to an emptied hook",
         [](const fs::path& v) {
             // .vantry becomes a link to a folder elsewhere that holds only "{}".
             const fs::path elsewhere = v.parent_path() / "elsewhere";
             fs::create_directories(elsewhere);
             std::ofstream(elsewhere / "settings.json") << "{}";
             fs::remove_all(v);
             fs::create_directory_symlink(elsewhere, v);
         }},
        {"a folder in the file's place",
         [](const fs::path& v) { fs::create_directories(v / "settings.json/x"); }},
        {"the write fails over an emptied hook",
         [](const fs::path& v) { std::ofstream(v / "settings.json") << "{}"; }, 64},
        // A hook of the older form does not keep hooks on against user settings.
        {"the write fails over a hook that does not keep hooks on",
         [](const fs::path& v) {
             std::ofstream(v / "settings.json")
                 << R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"\"/opt/hollin/bin/hollin\" )"
                    R"(--guard","type":"command"}],"matcher":"Edit|Write|MultiEdit|NotebookEdit|Bash"}]}})";
         },
         64},
    };
    for (const auto& c : cases) {
        TempRoot root;
        const fs::path vantry = root.path() / ".vantry";
        c.prepare(vantry);
        Result<fs::path> written = fail("");
        {
            // The limit lives only for the write, so the assertions and the next case run without
            // it.
            FileSizeLimit limit(c.size_limit);
            written = write_hook_settings(root.path(), "/opt/hollin/bin/hollin");
        }
        ASSERT_FALSE(written.ok()) << c.what;
        // Every error must contain the full path of settings.json, whatever the cause.
        EXPECT_NE(written.error().find((vantry / "settings.json").string()), std::string::npos)
            << c.what << ": " << written.error();
    }
}

TEST(HookSettings, GuardRefusesAProtectedPathThroughTheWrittenCommand) {
    TempRoot root;
    // The executable reached through a folder whose name needs quoting for sh.
    const fs::path odd = root.path() / "odd dir $HOME `x` \"q\" 'a'";
    fs::create_directories(odd);
    const fs::path exe = odd / "hollin";
    // A link to the built binary, so the hook runs the real guard through the odd path.
    fs::create_symlink(fs::path(HOLLIN_BINARY_DIR) / "hollin", exe);
    const auto file = write_hook_settings(root.path(), exe);
    ASSERT_TRUE(file.ok()) << file.error();
    auto settings = nlohmann::json::parse(get_file(*file));
    const auto& entry = settings["hooks"]["PreToolUse"][0];
    const std::string command = entry["hooks"][0]["command"];
    EXPECT_EQ(entry["matcher"], "Edit|Write|MultiEdit|NotebookEdit|Bash");
    // Exit 2 is a refusal and 0 an allowance, matching what each fixture request asks for.
    EXPECT_EQ(run_sh(command, kFixtures + "hook-request-3.json"), 2);  // Write to .env
    EXPECT_EQ(run_sh(command, kFixtures + "hook-request-1.json"), 0);  // ls -la
    EXPECT_EQ(run_sh(command, kFixtures + "hook-request-2.json"), 0);  // Write notes.md
}

TEST(Scratch, CreatedPrivateWithParents) {
    TempRoot root;
    fs::remove_all(root.path() / ".vantry");
    Result<UniqueFd> scratch = prepare_scratch(root.path());
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    fs::path dir = root.path() / ".vantry/tmp";
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner gets permission bits on the scratch folder: 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    struct stat opened {};
    ASSERT_EQ(::fstat(scratch->get(), &opened), 0);
    // Equal inodes show that the returned descriptor refers to the folder that was checked, not
    // another one at that path.
    EXPECT_EQ(opened.st_ino, st.st_ino) << "the folder opened is the one made";
    EXPECT_TRUE(prepare_scratch(root.path()).ok());  // again: fine
    // /dev/null is not a folder, so nothing can be made under it; the error names the scratch path
    // that was wanted.
    Result<UniqueFd> impossible = prepare_scratch("/dev/null/ws");
    ASSERT_FALSE(impossible.ok());
    EXPECT_NE(impossible.error().find("/dev/null/ws/.vantry/tmp"), std::string::npos);
}

TEST(AgentEnvironment, RemovesClaudeCodeVariablesAndAppliesPathThenAccounts) {
    const std::vector<std::string> inherited = {
        "HOME=/home/u",    "CLAUDECODE=1",      "CLAUDE_CODE_SSE_PORT=4242",  "CLAUDEX=keep",
        "ClaudeCode=keep", "CLAUDE_CODEX=keep", "CLAUDE_CODE_ENTRYPOINT=cli", "PATH=/inherited",
        "LANG=C.UTF-8"};
    auto env = agent_environment(inherited, "/usr/bin:/bin", {{"VANTRY_GIT_0_URL", "u"}});
    // Only CLAUDECODE and names starting with CLAUDE_CODE_ are removed. CLAUDEX, the differently
    // cased ClaudeCode and CLAUDE_CODEX stay. PATH keeps its place with the new value, and the
    // account variables come last.
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/u", "CLAUDEX=keep", "ClaudeCode=keep",
                                             "CLAUDE_CODEX=keep", "PATH=/usr/bin:/bin",
                                             "LANG=C.UTF-8", "VANTRY_GIT_0_URL=u"}));
    // The accounts come last and win, PATH included; a repeated name: the later.
    env = agent_environment({"A=1"}, "", {{"PATH", "/acct"}, {"X", "1"}, {"X", "2"}});
    EXPECT_EQ(env, (std::vector<std::string>{"A=1", "PATH=/acct", "X=2"}));
    // No PATH inherited: set from path_env, empty included.
    EXPECT_EQ(agent_environment({}, "", {}), (std::vector<std::string>{"PATH="}));
}

TEST(AgentCommand, TaskAndDiscussionArguments) {
    ::setenv("CLAUDE_CODE_TEST_MARKER", "x", 1);
    ::setenv("HOLLIN_LAUNCH_TEST", "kept", 1);
    // true adds --verbose after the output format; the environment starts from this process's own,
    // which is why the setenv markers are seen or dropped.
    auto task = agent_command("/usr/local/bin/claude", "/ws", "/ws/.vantry/settings.json",
                              "stream-json", true, "/bin", {{"K", "v"}});
    EXPECT_EQ(task.program, "/usr/local/bin/claude");
    EXPECT_EQ(task.args,
              (std::vector<std::string>{"-p", "--output-format", "stream-json", "--verbose",
                                        "--permission-mode", "bypassPermissions", "--settings",
                                        "/ws/.vantry/settings.json", "--setting-sources", "user"}));
    EXPECT_EQ(task.cwd, "/ws");
    auto has = [](const std::vector<std::string>& env, const std::string& e) {
        return std::find(env.begin(), env.end(), e) != env.end();
    };
    EXPECT_TRUE(has(task.env, "HOLLIN_LAUNCH_TEST=kept"));
    EXPECT_TRUE(has(task.env, "PATH=/bin"));
    // The account variable K is the last entry, after everything inherited.
    EXPECT_EQ(task.env.back(), "K=v");
    EXPECT_FALSE(has(task.env, "CLAUDE_CODE_TEST_MARKER=x"));
    auto talk = agent_command("/c", "/ws", "/ws/.vantry/settings.json", "json", false, "", {});
    EXPECT_EQ(talk.args,
              (std::vector<std::string>{"-p", "--output-format", "json", "--permission-mode",
                                        "bypassPermissions", "--settings",
                                        "/ws/.vantry/settings.json", "--setting-sources", "user"}));
    ::unsetenv("CLAUDE_CODE_TEST_MARKER");
    ::unsetenv("HOLLIN_LAUNCH_TEST");
}
