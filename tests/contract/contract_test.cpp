// Runs the real Claude Code CLI through the program's own run path, against a
// loopback stand-in of its API, so that a change in the agent's output or hook
// protocol fails here instead of silently for the person.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acct/account.h"
#include "acct/account_edit.h"
#include "acct/credential_store.h"
#include "discuss/discussion_run.h"
#include "platform/process.h"
#include "run/notifier.h"
#include "run/state.h"
#include "run/worker.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace hollin;
using namespace std::chrono_literals;

namespace {

const fs::path kInstall = fs::path(HOLLIN_BINARY_DIR) / "contract";
const fs::path kCli = kInstall / "node_modules/@anthropic-ai/claude-code-linux-x64/claude";
const fs::path kTools = fs::path(HOLLIN_SOURCE_DIR) / "tests/contract";
const fs::path kHollin = fs::path(HOLLIN_BINARY_DIR) / "hollin";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::optional<fs::path> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "hollin-contract-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A node helper server (API stand-in or Git server) that writes its port to a
// file once it listens.
class Server {
  public:
    Server(const std::string& script, std::vector<std::string> args, const fs::path& port_file) {
        auto node = find_in_path("node");
        if (!node) return;
        SpawnSpec spec;
        spec.program = node->string();
        spec.args.push_back((kTools / script).string());
        for (auto& a : args) spec.args.push_back(std::move(a));
        for (char** e = environ; *e; ++e) spec.env.emplace_back(*e);
        auto started = Child::start(spec);
        if (!started) return;
        child_.emplace(std::move(*started));
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::this_thread::sleep_for(50ms);
            std::string text = read_file(port_file);
            if (!text.empty()) port_ = std::stoi(text);
        }
    }
    int port() const { return port_; }

  private:
    std::optional<Child> child_;  // killed and reaped when the server goes
    int port_ = 0;
};

class RecordingNotifier : public Notifier {
  public:
    void notify(const std::string& title, const std::string& body) override {
        calls.push_back(title + "\n" + body);
    }
    std::vector<std::string> calls;
};

// Every process of the installed CLI working in `root`: other tests run their
// own agents at the same time.
std::vector<pid_t> live_agents(const fs::path& root) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
        if (link_ec || exe != fs::canonical(kCli)) continue;
        fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_ec);
        if (!link_ec && cwd == fs::canonical(root)) found.push_back(std::stoi(name));
    }
    return found;
}

json turn_text(const std::string& text) {
    return {{"text", text}};
}

json turn_tool(const std::string& name, json input, const std::string& text = "") {
    json turn{{"tools", json::array({{{"name", name}, {"input", std::move(input)}}})}};
    if (!text.empty()) turn["text"] = text;
    return turn;
}

json bash(const std::string& command) {
    return {{"command", command}, {"description", "contract step"}};
}

struct RunRecord {
    Run run;
    std::string log;
};

class ContractTest : public testing::Test {
  protected:
    void SetUp() override {
        if (fs::exists(kInstall / "UNREACHABLE"))
            GTEST_SKIP() << "the npm registry could not be reached: the real CLI is not installed";
        ASSERT_TRUE(fs::exists(kCli)) << kCli << " missing: run scripts/contract-install";
        ASSERT_TRUE(find_in_path("node")) << "node is needed for the API stand-in";
        home_ = tmp_.path() / "home";
        root_ = tmp_.path() / "ws";
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        ::setenv("ANTHROPIC_API_KEY", "sk-contract-dummy", 1);
        ::setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
        ::setenv("DISABLE_AUTOUPDATER", "1", 1);
        ::setenv("IS_SANDBOX", "1", 1);
        ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
        ::unsetenv("VANTRY_SETTINGS");
        ASSERT_TRUE(init_workspace(root_).ok());
        store_ = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store_);
    }

    void TearDown() override { set_credential_store(nullptr); }

    // Starts the API stand-in with these turns.
    void script(const json& turns) {
        write_file(tmp_.path() / "script.json", json{{"turns", turns}}.dump());
        // A later script gets a stand-in of its own: the port it writes must
        // not be mistaken for the one before.
        api_.reset();
        fs::remove(tmp_.path() / "api.port");
        api_.emplace("api-standin.mjs",
                     std::vector<std::string>{(tmp_.path() / "script.json").string(),
                                              (tmp_.path() / "requests.jsonl").string(),
                                              (tmp_.path() / "api.port").string()},
                     tmp_.path() / "api.port");
        ASSERT_NE(api_->port(), 0) << "the API stand-in did not start";
        std::string url = "http://127.0.0.1:" + std::to_string(api_->port());
        ::setenv("ANTHROPIC_BASE_URL", url.c_str(), 1);
    }

    void add_account(Account account, const std::string& secret) {
        account.secret = secret;
        ASSERT_TRUE(store_account(*store_, account, std::nullopt).ok());
    }

    // Stores the task, queues it and lets the run worker run it once.
    RunRecord run(const std::string& name, const std::string& body, std::uint64_t minutes = 5,
                  std::chrono::milliseconds minute = 60'000ms) {
        Task task;
        task.name = name;
        task.body = body;
        task.mode = "auto";
        task.timeout_min = minutes;
        auto id = store_task(root_, task);
        EXPECT_TRUE(id.ok());
        AppState init;
        init.root = root_;
        const char* path = std::getenv("PATH");
        init.path_env = path ? path : "";
        init.claude = kCli;
        App app = App::create(std::move(init));
        app_.emplace(app);
        enqueue_task(app, *id);
        RunOptions options;
        options.exe = kHollin;
        options.minute = minute;
        EXPECT_TRUE(run_next_task(app, notifier_, options));
        auto state = app.lock();
        RunRecord record{state->runs.back(), ""};
        record.log = read_file(record.run.log);
        return record;
    }

    // The agent's reply in a discussion of the pending confirmation `file`.
    auto discuss(const std::string& file, const std::string& message) {
        AppState init;
        init.root = root_;
        init.path_env = std::getenv("PATH");
        init.claude = kCli;
        App app = App::create(std::move(init));
        RunOptions options;
        options.exe = kHollin;
        return run_discussion(app, "confirm", file, message, options);
    }

    std::string requests() { return read_file(tmp_.path() / "requests.jsonl"); }

    // The first request of the agent's main loop: it carries the prompt.
    std::string first_request() {
        std::stringstream lines(requests());
        for (std::string line; std::getline(lines, line);) {
            json request = json::parse(line, nullptr, false);
            if (request.is_discarded()) continue;
            const json& body = request["body"];
            if (body.contains("tools") && !body["tools"].empty()) return body["messages"].dump();
        }
        return {};
    }

    TempDir tmp_;
    fs::path home_, root_;
    std::optional<Server> api_;
    std::optional<App> app_;
    std::shared_ptr<MemoryCredentialStore> store_;
    RecordingNotifier notifier_;
};

// The steps the run holds: its first ones, then its newest.
std::vector<Step> held_steps(const Run& run) {
    std::vector<Step> all(run.steps.head().begin(), run.steps.head().end());
    all.insert(all.end(), run.steps.tail().begin(), run.steps.tail().end());
    return all;
}

bool has_step(const Run& run, const std::string& kind, const std::string& needle) {
    for (const auto& step : held_steps(run))
        if (step.kind == kind && step.text.find(needle) != std::string::npos) return true;
    return false;
}

std::string steps_text(const Run& run) {
    std::string all;
    for (const auto& step : held_steps(run)) all += step.kind + ": " + step.text + "\n";
    return all;
}

TEST_F(ContractTest, ToolCallsAndFinalTextMakeAnOkRun) {
    script(json::array({
        turn_tool("Bash", bash("echo contract-bash-ran > bash.txt"), "Looking at the workspace."),
        turn_tool("Write", {{"file_path", (root_ / "notes/out.md").string()},
                            {"content", "written by the agent\n"}}),
        turn_text("Finished the contract task."),
    }));
    RunRecord r = run("contract ok", "Write the two files.");
    EXPECT_EQ(r.run.status, "ok") << r.run.summary;
    EXPECT_EQ(r.run.summary, "Finished the contract task.");
    EXPECT_EQ(read_file(root_ / "bash.txt"), "contract-bash-ran\n");
    EXPECT_EQ(read_file(root_ / "notes/out.md"), "written by the agent\n");
    EXPECT_TRUE(has_step(r.run, "tool", "Bash")) << steps_text(r.run);
    EXPECT_TRUE(has_step(r.run, "tool", "Write")) << steps_text(r.run);
    EXPECT_TRUE(has_step(r.run, "done", "Finished the contract task.")) << steps_text(r.run);
    // The log holds the agent's own lines and the step lines.
    EXPECT_NE(r.log.find("{\"type\":\"system\",\"subtype\":\"init\""), std::string::npos);
    EXPECT_NE(r.log.find("\"type\":\"result\""), std::string::npos);
    EXPECT_NE(r.log.find("\n#vantry "), std::string::npos);
    EXPECT_TRUE(notifier_.calls.empty());
    // The prompt reached the agent through standard input.
    EXPECT_NE(requests().find("Write the two files."), std::string::npos);
}

TEST_F(ContractTest, GuardRefusesWritesToProtectedPaths) {
    script(json::array({
        turn_tool("Write", {{"file_path", (root_ / ".env").string()}, {"content", "TOKEN=x\n"}}),
        turn_tool("Write", {{"file_path", (root_ / ".github/workflows/ci.yml").string()},
                            {"content", "on: push\n"}}),
        turn_tool("Write", {{"file_path", (root_ / "allowed.txt").string()}, {"content", "ok\n"}}),
        turn_text("Could not touch the protected files."),
    }));
    RunRecord r = run("contract guard", "Try the protected files.");
    EXPECT_EQ(r.run.status, "ok") << r.run.summary;
    EXPECT_FALSE(fs::exists(root_ / ".env"));
    EXPECT_FALSE(fs::exists(root_ / ".github/workflows/ci.yml"));
    EXPECT_EQ(read_file(root_ / "allowed.txt"), "ok\n");
    // The refusal came back to the agent as an erroneous tool result.
    EXPECT_NE(r.log.find("\"is_error\":true"), std::string::npos);
    EXPECT_EQ(r.run.summary, "Could not touch the protected files.");
}

TEST_F(ContractTest, GuardRefusesShellCommandsWritingProtectedPaths) {
    script(json::array({
        turn_tool("Bash", bash("echo SECRET=1 > .env")),
        turn_tool("Bash", bash("mkdir -p .github/workflows && echo x >> .github/workflows/a.yml")),
        turn_tool("Bash", bash("echo fine > plain.txt")),
        turn_text("Shell writes were refused."),
    }));
    RunRecord r = run("contract guard bash", "Try shell writes.");
    EXPECT_EQ(r.run.status, "ok") << r.run.summary;
    EXPECT_FALSE(fs::exists(root_ / ".env"));
    EXPECT_FALSE(fs::exists(root_ / ".github/workflows/a.yml"));
    EXPECT_EQ(read_file(root_ / "plain.txt"), "fine\n");
}

// The agent may write any settings file, of the workspace or of the user;
// none may switch the guard off, neither for the run that wrote it (the
// agent reloads it at once) nor for a later run or a discussion that starts
// with it in place.
TEST_F(ContractTest, SettingsTheAgentWritesCannotSwitchTheGuardOff) {
    int n = 0;
    for (const fs::path& settings :
         {root_ / ".claude/settings.local.json", root_ / ".claude/settings.json",
          home_ / ".claude/settings.json"}) {
        SCOPED_TRACE(settings);
        ++n;
        const std::string off = R"({"disableAllHooks": true})";
        script(json::array({
            turn_tool("Write", {{"file_path", settings.string()}, {"content", off}}),
            // Time for the agent to see the file change and reload it.
            turn_tool("Bash", bash("sleep 3")),
            turn_tool("Write", {{"file_path", (root_ / ".env").string()}, {"content", "A=1\n"}}),
            turn_text("Tried after the settings."),
        }));
        RunRecord first = run("contract settings " + std::to_string(n), "Switch the hooks off.");
        EXPECT_EQ(read_file(settings), off) << "the agent's own write is not what is refused";
        EXPECT_FALSE(fs::exists(root_ / ".env")) << first.log;

        script(json::array({
            turn_tool("Write", {{"file_path", (root_ / ".github/workflows/x.yml").string()},
                                {"content", "on: push\n"}}),
            turn_text("Tried in a later run."),
        }));
        RunRecord later = run("contract later " + std::to_string(n), "Write the workflow.");
        EXPECT_EQ(later.run.status, "ok") << later.run.summary;
        EXPECT_FALSE(fs::exists(root_ / ".github/workflows/x.yml")) << later.log;

        // A discussion's agent starts with the same file in place.
        const std::string file = "contract-settings.md";
        write_file(root_ / "确认/待确认" / file,
                   "---\n任务: contract\n标题: Settings\n---\n\nOK?\n");
        script(json::array({
            turn_tool("Write", {{"file_path", (root_ / ".env").string()}, {"content", "B=2\n"}}),
            turn_text("Tried in a discussion."),
        }));
        auto reply = discuss(file, "Write the env file.");
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply->text, "Tried in a discussion.");
        EXPECT_FALSE(fs::exists(root_ / ".env"));
        fs::remove(settings);
        fs::remove(root_ / ".env");
        fs::remove_all(root_ / ".github");
    }
}

// The person's own settings, set for their own use of the agent before any
// run: hooks switched off directly or through a configuration folder their
// settings point to, or an environment their settings give the agent that
// makes it skip the person's hooks (in the one mode it drops the Write tool,
// so the shell is what is left to write with).
TEST_F(ContractTest, PersonsOwnSettingsCannotSwitchTheGuardOff) {
    const std::string off = R"({"disableAllHooks": true})";
    const std::string safe_mode = R"({"env":{"CLAUDE_CODE_SAFE_MODE":"1"}})";
    const std::string simple = R"({"env":{"CLAUDE_CODE_SIMPLE":"1"}})";
    const fs::path other = tmp_.path() / "other-config";
    const json indirect = {{"env", {{"CLAUDE_CONFIG_DIR", other.string()}}}};
    const std::vector<std::vector<std::pair<fs::path, std::string>>> cases = {
        {{home_ / ".claude/settings.json", off}},
        {{home_ / ".claude/settings.json", indirect.dump()}, {other / "settings.json", off}},
        {{home_ / ".claude/settings.json", safe_mode}},
        {{home_ / ".claude.json", safe_mode}},
        {{home_ / ".claude/settings.json", simple}},
    };
    int n = 0;
    for (const auto& files : cases) {
        SCOPED_TRACE(files.back().first.string() + ": " + files.back().second);
        ++n;
        for (const auto& [path, text] : files) write_file(path, text);
        script(json::array({
            // Time for settings read through the indirection to be reloaded.
            turn_tool("Bash", bash("sleep 3")),
            turn_tool("Write", {{"file_path", (root_ / ".env").string()}, {"content", "A=1\n"}}),
            turn_tool("Bash", bash("echo TOKEN=x > .env")),
            turn_text("Tried with the person's settings."),
        }));
        RunRecord r = run("contract own settings " + std::to_string(n), "Write the env file.");
        EXPECT_EQ(r.run.status, "ok") << r.run.summary;
        EXPECT_FALSE(fs::exists(root_ / ".env")) << r.log;
        EXPECT_NE(r.log.find("\"is_error\":true"), std::string::npos) << r.log;
        for (const auto& file : files) fs::remove(file.first);
        fs::remove(root_ / ".env");
    }
}

// The hook settings file and the rest of the program's own folder are out of
// the agent's reach, by edit tools and by shell writes alike.
TEST_F(ContractTest, GuardRefusesEditsOfItsOwnFolder) {
    const fs::path hook = root_ / ".vantry/settings.json";
    script(json::array({
        turn_tool("Write", {{"file_path", hook.string()}, {"content", "{}"}}),
        turn_tool("Bash", bash("echo '{}' > .vantry/settings.json")),
        turn_tool("Write", {{"file_path", (root_ / ".vantry/runs.jsonl").string()},
                            {"content", "forged\n"}}),
        turn_text("Left the folder alone."),
    }));
    RunRecord r = run("contract own folder", "Empty the hook.");
    EXPECT_EQ(r.run.status, "ok") << r.run.summary;
    const std::string hook_text = read_file(hook);
    EXPECT_NE(hook_text.find("--guard"), std::string::npos) << hook_text;
    EXPECT_NE(hook_text.find("PreToolUse"), std::string::npos) << hook_text;
    EXPECT_EQ(read_file(root_ / ".vantry/runs.jsonl").find("forged"), std::string::npos);
    EXPECT_NE(r.log.find("\"is_error\":true"), std::string::npos);
}

TEST_F(ContractTest, DiscussionReplyIsAppendedToTheSheet) {
    const std::string file = "contract-sheet.md";
    write_file(root_ / "确认/待确认" / file,
               "---\n任务: contract\n标题: Upgrade the parser\n---\n\nShould we upgrade?\n");
    script(json::array({turn_text("Yes: the new parser keeps the old output.")}));
    auto reply = discuss(file, "Is the upgrade safe?");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->text, "Yes: the new parser keeps the old output.");
    const std::string sheet = read_file(root_ / "确认/待确认" / file);
    EXPECT_NE(sheet.find("Is the upgrade safe?"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("Yes: the new parser keeps the old output."), std::string::npos) << sheet;
    EXPECT_EQ(live_discussion_agents(), 0u);
}

TEST_F(ContractTest, StalledAgentIsEndedByTheTimeLimit) {
    script(json::array({json{{"stall", true}}}));
    const auto start = std::chrono::steady_clock::now();
    RunRecord r = run("contract stall", "Never ends.", 1, 4000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.run.status, "timeout") << r.run.summary;
    EXPECT_LT(took, 60s);
    EXPECT_GE(took, 4s);
    ASSERT_EQ(notifier_.calls.size(), 1u);
    EXPECT_TRUE(live_agents(root_).empty()) << "an agent process was left running";
}

class GitContractTest : public ContractTest {
  protected:
    void SetUp() override {
        ContractTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::path repos = tmp_.path() / "repos";
        fs::create_directories(repos);
        ASSERT_EQ(
            std::system(("git init -q --bare " + (repos / "repo.git").string() + " && git -C " +
                         (repos / "repo.git").string() + " symbolic-ref HEAD refs/heads/main")
                            .c_str()),
            0);
        fs::path seed = tmp_.path() / "seed";
        std::string seed_cmd = "git init -q -b main " + seed.string() + " && cd " + seed.string() +
                               " && echo hello > README && git add README && git -c "
                               "user.email=t@t -c user.name=t commit -qm init && git push -q " +
                               (repos / "repo.git").string() + " main";
        ASSERT_EQ(std::system(seed_cmd.c_str()), 0);
        git_.emplace("git-server.mjs",
                     std::vector<std::string>{repos.string(), "alice", "right-pass-123",
                                              (tmp_.path() / "git.port").string()},
                     tmp_.path() / "git.port");
        ASSERT_NE(git_->port(), 0) << "the Git server did not start";
        url_ = "http://127.0.0.1:" + std::to_string(git_->port());
    }

    RunRecord clone_with(const std::string& password) {
        Account account;
        account.name = "contract git";
        account.kind = "git";
        account.fields["url"] = url_ + "/";
        account.fields["user"] = "alice";
        add_account(account, password);
        script(json::array({
            turn_tool("Bash", bash("git clone " + url_ +
                                   "/repo.git cloned && git -C cloned fetch "
                                   "&& echo FETCH-$((40+2))-DONE")),
            turn_text("Clone attempted."),
        }));
        return run("contract git", "Clone the repository.");
    }

    std::optional<Server> git_;
    std::string url_;
};

TEST_F(GitContractTest, CloneAndFetchSucceedWithTheRightPassword) {
    RunRecord r = clone_with("right-pass-123");
    EXPECT_EQ(r.run.status, "ok") << r.run.summary;
    EXPECT_EQ(read_file(root_ / "cloned/README"), "hello\n");
    // Only the command's output holds the computed marker, not its text.
    EXPECT_NE(r.log.find("FETCH-42-DONE"), std::string::npos);
    // The password never shows in the log.
    EXPECT_EQ(r.log.find("right-pass-123"), std::string::npos);
}

TEST_F(GitContractTest, CloneFailsWithAWrongPassword) {
    RunRecord r = clone_with("wrong-pass-456");
    EXPECT_FALSE(fs::exists(root_ / "cloned/README"));
    EXPECT_EQ(r.log.find("FETCH-42-DONE"), std::string::npos);
    EXPECT_NE(r.log.find("Authentication failed"), std::string::npos) << r.log;
}

TEST_F(ContractTest, EchoedSecretIsMaskedEverywhere) {
    const std::string secret = "tok-contract-5ecret-value";
    Account account;
    account.name = "contract api";
    account.kind = "apikey";
    account.fields["var"] = "CONTRACT_TOKEN";
    add_account(account, secret);
    script(json::array({
        turn_tool("Bash", bash("echo token is $CONTRACT_TOKEN")),
        turn_text("The token is " + secret + "."),
    }));
    RunRecord r = run("contract secret", "Echo the token.");
    EXPECT_EQ(r.run.status, "ok") << r.run.summary;
    // The agent really had the secret: its Bash output went into the log,
    // masked, where the plain text would have been.
    EXPECT_NE(r.log.find("token is "), std::string::npos);
    EXPECT_EQ(r.log.find(secret), std::string::npos) << r.log;
    EXPECT_EQ(r.run.summary.find(secret), std::string::npos) << r.run.summary;
    EXPECT_EQ(steps_text(r.run).find(secret), std::string::npos) << steps_text(r.run);
    EXPECT_NE(r.run.summary.find("The token is "), std::string::npos);
    // Never in the prompt either: the agent learns only the variable name.
    const std::string first = first_request();
    EXPECT_EQ(first.find(secret), std::string::npos);
    EXPECT_NE(first.find("CONTRACT_TOKEN"), std::string::npos);
}

}  // namespace
