// The fake agent must behave like the real one where the program relies on
// it; these tests hold it to the captured output of the real agent.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/pipe_io.h"
#include "platform/process.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;
// kFixtures holds the streams, error texts and hook requests the fake's output is compared with or
// replays.
const std::string kFake = HOLLIN_BINARY_DIR "/fake-agent/claude";
const std::string kFixtures = HOLLIN_FIXTURES_DIR "/agent";

// Reads a whole file as raw bytes, for exact comparison with captured output.
std::string get_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Collected stdout, stderr and exit status of one run. The status stays default-constructed when
// the child cannot be waited for.
struct Output {
    std::string out, err;
    ExitStatus status;
};

// Runs the fake with the given arguments and environment, writing input to its stdin while
// draining stdout and stderr in one poll loop. This keeps either side from blocking when data
// exceeds a pipe's buffer. The loop ends once both outputs are closed and all input is written, or
// when poll fails or sees nothing for ten seconds.
Output run_fake(const std::vector<std::string>& args, std::vector<std::string> env,
                const std::string& input, const std::string& cwd = "") {
    auto child = Child::start(SpawnSpec{kFake, args, cwd, std::move(env)});
    EXPECT_TRUE(child.ok());
    Output o;
    if (!child) return o;
    UniqueFd out = child->take_stdout(), err = child->take_stderr();
    PipeWriter in(child->take_stdin(), input);
    while (out.valid() || err.valid() || !in.done()) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
        if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
        if (!in.done()) fds[n++] = {in.fd(), POLLOUT, 0};
        if (::poll(fds, n, 10'000) <= 0) break;
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in.fd()) {
                in.write_some();
                continue;
            }
            // Any event on an output, hang-up included, leads to a read. A result of zero or an
            // error resets that descriptor, so it drops out of the next poll set.
            UniqueFd& fd = fds[i].fd == out.get() ? out : err;
            char buf[8192];
            ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r <= 0)
                fd.reset();
            else
                (&fd == &out ? o.out : o.err).append(buf, static_cast<size_t>(r));
        }
    }
    // The wait comes only after both outputs reached their end, so the status is collected from a
    // child that has finished writing.
    auto st = child->wait();
    if (st) o.status = *st;
    return o;
}

// The name includes the process id so concurrent runs do not share a directory. It is emptied
// first in case a previous run left it, and removed on destruction.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name) {
        path =
            fs::temp_directory_path() / ("hollin-fake-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // Writes content to a file in the directory and returns its full path, for use in scenario
    // text or arguments.
    std::string file(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }
};

// A streamed invocation whose settings path points nowhere, so no hook is configured.
const std::vector<std::string> kStreamArgs = {
    "-p",         "--output-format",           "stream-json",
    "--verbose",  "--permission-mode",         "bypassPermissions",
    "--settings", "/nonexistent/settings.json"};

// stream-json output without --verbose must exit 1, print nothing on stdout and print exactly the
// fixture's error text.
TEST(FakeAgent, StreamJsonWithoutVerboseFailsLikeTheRealAgent) {
    Output o = run_fake({"-p", "--output-format", "stream-json"}, {}, "prompt");
    EXPECT_EQ(o.status.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, get_file(kFixtures + "/no-verbose.stderr.txt"));
}

// The scenario replays a fixture stream and exits 0. FAKE_CLAUDE_DUMP makes the fake record its
// stdin, cwd, argv and environment as files in that directory. The argv dump's first line is
// skipped before comparing. cwd is compared after canonical resolution because the temp path may
// go through a link. The environment must hold the value with its quote intact, ending in NUL.
TEST(FakeAgent, ReplaysCapturedStreamAndDumpsWhatItGot) {
    TempDir dir("replay");
    std::string scenario = dir.file("s", "replay " + kFixtures + "/stream-success.jsonl\nexit 0\n");
    std::string prompt(200000, 'p');  // more than a pipe holds: read in full first
    Output o = run_fake(kStreamArgs,
                        {"FAKE_CLAUDE_SCENARIO=" + scenario,
                         "FAKE_CLAUDE_DUMP=" + dir.path.string(), "SECRET=a\"b"},
                        prompt, dir.path.string());
    EXPECT_EQ(o.status.code, 0);
    EXPECT_EQ(o.out, get_file(kFixtures + "/stream-success.jsonl"));
    EXPECT_EQ(get_file((dir.path / "stdin").string()), prompt);
    EXPECT_EQ(get_file((dir.path / "cwd").string()), fs::canonical(dir.path).string());
    std::string argv = get_file((dir.path / "argv").string());
    EXPECT_EQ(argv.substr(argv.find('\n') + 1),
              "-p\n--output-format\nstream-json\n--verbose\n--permission-mode\n"
              "bypassPermissions\n--settings\n/nonexistent/settings.json\n");
    std::string env = get_file((dir.path / "env").string());
    EXPECT_NE(env.find(std::string("SECRET=a\"b") + '\0'), std::string::npos);
}

// In the scenario, say emits assistant text with ${SECRET} filled from the environment, tool emits
// a tool-use call, err writes to stderr, result emits an error result and exit sets the status.
// Three stdout steps give three JSON lines.
TEST(FakeAgent, ScriptedLinesFollowTheRealFormat) {
    TempDir dir("lines");
    std::string scenario = dir.file("s",
                                    "say Hello ${SECRET}\n"
                                    "tool Bash command ls -la\n"
                                    "err warn one\n"
                                    "result 1 broke\n"
                                    "exit 3\n");
    Output o = run_fake(kStreamArgs, {"FAKE_CLAUDE_SCENARIO=" + scenario, "SECRET=q\"\\x"}, "");
    EXPECT_EQ(o.status.code, 3);
    EXPECT_EQ(o.err, "warn one\n");
    std::istringstream lines(o.out);
    std::vector<nlohmann::json> parsed;
    for (std::string l; std::getline(lines, l);) parsed.push_back(nlohmann::json::parse(l));
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0]["message"]["content"][0]["text"], "Hello q\"\\x");
    // The raw line holds the secret in its escaped form only.
    EXPECT_NE(o.out.find(R"(Hello q\"\\x)"), std::string::npos);
    EXPECT_EQ(parsed[1]["message"]["content"][0]["name"], "Bash");
    EXPECT_EQ(parsed[1]["message"]["content"][0]["input"]["command"], "ls -la");
    EXPECT_EQ(parsed[2]["type"], "result");
    EXPECT_EQ(parsed[2]["is_error"], true);
    EXPECT_EQ(parsed[2]["result"], "broke");
}

// The fake reads the PreToolUse command from the --settings file and feeds it the fixture request
// on stdin. Because the hook exits 2, the Write call's result is marked as an error naming the
// hook and its command. PATH is set so the shell finds cat.
TEST(FakeAgent, RunsTheHookCommandOfTheSettingsFile) {
    TempDir dir("hook");
    // A hook that refuses every call, as the guard does for a protected path.
    std::string settings = dir.file(
        "settings.json",
        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"cat > )" + (dir.path / "req").string() +
            R"(; echo 'blocked: protected path .env' >&2; exit 2","type":"command"}],"matcher":"Edit|Write|MultiEdit|NotebookEdit|Bash"}]}})");
    std::string scenario = dir.file("s", "hook " + kFixtures + "/hook-request-3.json\n");
    Output o =
        run_fake({"-p", "--output-format", "stream-json", "--verbose", "--settings", settings},
                 {"FAKE_CLAUDE_SCENARIO=" + scenario, "PATH=/usr/bin:/bin"}, "");
    // The run itself still exits 0; the refusal shows only in the tool result.
    EXPECT_EQ(o.status.code, 0);
    EXPECT_EQ(get_file((dir.path / "req").string()), get_file(kFixtures + "/hook-request-3.json"));
    std::istringstream lines(o.out);
    std::string call, result;
    std::getline(lines, call);
    std::getline(lines, result);
    auto r = nlohmann::json::parse(result);
    EXPECT_EQ(nlohmann::json::parse(call)["message"]["content"][0]["name"], "Write");
    EXPECT_EQ(r["message"]["content"][0]["is_error"], true);
    EXPECT_NE(r["message"]["content"][0]["content"].get<std::string>().find(
                  "PreToolUse:Write hook error: [cat > "),
              std::string::npos);
}

// With --output-format json the whole stdout is one object whose result field is the scenario's
// reply text.
TEST(FakeAgent, DiscussionReplyIsOneJsonObject) {
    TempDir dir("reply");
    std::string scenario = dir.file("s", "reply I suggest approving.\n");
    Output o = run_fake({"-p", "--output-format", "json", "--permission-mode", "bypassPermissions",
                         "--settings", "x"},
                        {"FAKE_CLAUDE_SCENARIO=" + scenario}, "prompt");
    EXPECT_EQ(o.status.code, 0);
    auto j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["result"], "I suggest approving.");
}

}  // namespace
}  // namespace hollin
