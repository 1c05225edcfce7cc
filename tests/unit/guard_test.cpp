/*
 * Checks the protected-path guard. guard_answer parses a hook request's JSON and tests the path of
 * the edit tools, or a Bash command that writes, against protected patterns. It exits 2 with a
 * refusal line on the error stream, or 0 with nothing. Malformed or non-UTF-8 input, wrong field
 * types and other tools are let through. guard_check decides on fields already extracted,
 * guard_main works on file descriptors, and the hollin binary runs the guard when its first
 * argument is --guard; the cases run through these layers in turn.
 */
#include "run/guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace hollin {
namespace {

using nlohmann::ordered_json;

// Builds the expected refusal for an edit tool: the path exactly as given and the matched pattern
// spliced into the fixed message. guard_answer appends the newline.
std::string edit_block(const std::string& path, const std::string& pattern) {
    return "Hollin：" + path + " 属于受保护路径（" + pattern +
           "），不能自动修改。请停下，在原平台说明需要人工处理。";
}

// A shell refusal names only the pattern, never the command.
std::string shell_block(const std::string& pattern) {
    return "Hollin：这条命令会写受保护路径（" + pattern +
           "），已拦下。请停下，在原平台说明需要人工处理。";
}

// ordered_json keeps the keys in the order written, so the dumped text is predictable.
std::string request(const std::string& tool, const ordered_json& input) {
    return ordered_json{
        {"hook_event_name", "PreToolUse"}, {"tool_name", tool}, {"tool_input", input}}
        .dump();
}

// An empty block means the request must exit 0 with no error output.
struct Case {
    const char* what;
    std::string request;
    std::string block;  // empty: allowed
};

// .env matches as a substring, so .envrc and .env.example count, while .github/ needs its slash.
// Backslashes match as slashes, but the message keeps them, and matching is case-sensitive. With
// several patterns in one path, the first in table order is named, so a/key.p12/.env reports .p12.
// file_path is read before notebook_path even when it is null. A shell write word needs its blank,
// so "echo rm.env" passes.
std::vector<Case> cases() {
    return {
        // Malformed input always allows.
        {"empty input", "", ""},
        {"white space", " \n\t", ""},
        {"not JSON", "Write .env please", ""},
        {"JSON array", R"([{"tool_name":"Write","tool_input":{"file_path":".env"}}])", ""},
        {"JSON string", R"("Write")", ""},
        {"truncated", R"({"tool_name":"Write","tool_input":{"file_path":".env"})", ""},
        {"trailing text", R"({"tool_name":"Write","tool_input":{"file_path":".env"}} x)", ""},
        {"byte-order mark", "\xEF\xBB\xBF" + request("Write", {{"file_path", ".env"}}), ""},
        {"invalid UTF-8",
         R"({"tool_name":"Write","tool_input":{"file_path":".env","c":")"
         "\xff\"}}",
         ""},
        {"tool_name not a string", R"({"tool_name":["Write"],"tool_input":{"file_path":".env"}})",
         ""},
        {"tool_input missing", R"({"tool_name":"Write"})", ""},
        {"tool_input not an object", R"({"tool_name":"Bash","tool_input":"rm .env"})", ""},
        {"path not a string", request("Write", {{"file_path", 42}}), ""},
        {"command not a string", request("Bash", {{"command", {"rm", ".env"}}}), ""},
        // Tool names are exact.
        {"lower-case edit", request("edit", {{"file_path", ".env"}}), ""},
        {"Read", request("Read", {{"file_path", ".env"}}), ""},
        {"empty tool name", request("", {{"file_path", ".env"}}), ""},
        // Edit tools.
        {"workflow file", request("Edit", {{"file_path", "C:/repo/.github/workflows/ci.yml"}}),
         edit_block("C:/repo/.github/workflows/ci.yml", ".github/")},
        {"backslashes blocked, shown as given",
         request("Edit", {{"file_path", "C:\\repo\\.github\\workflows\\ci.yml"}}),
         edit_block("C:\\repo\\.github\\workflows\\ci.yml", ".github/")},
        {"env file", request("Write", {{"file_path", "config/.env.local"}}),
         edit_block("config/.env.local", ".env")},
        {".envrc", request("Write", {{"file_path", ".envrc"}}), edit_block(".envrc", ".env")},
        {".env.example", request("MultiEdit", {{"file_path", "a/.env.example"}}),
         edit_block("a/.env.example", ".env")},
        {".github without slash", request("Edit", {{"file_path", "src/.github"}}), ""},
        {"notebook path", request("NotebookEdit", {{"notebook_path", "certs/x.pem.ipynb"}}),
         edit_block("certs/x.pem.ipynb", ".pem")},
        {"null file_path hides notebook_path",
         request("NotebookEdit", {{"file_path", nullptr}, {"notebook_path", "certs/x.pem.ipynb"}}),
         ""},
        {"file_path wins over notebook_path",
         request("NotebookEdit", {{"file_path", "a.ipynb"}, {"notebook_path", "x.pem"}}), ""},
        {"first pattern in table order", request("Edit", {{"file_path", "a/key.p12/.env"}}),
         edit_block("a/key.p12/.env", ".p12")},
        {"keystore", request("Write", {{"file_path", "app/release.keystore"}}),
         edit_block("app/release.keystore", ".keystore")},
        {"jks", request("Write", {{"file_path", "k.jks"}}), edit_block("k.jks", ".jks")},
        {"mobileprovision", request("Write", {{"file_path", "p.mobileprovision"}}),
         edit_block("p.mobileprovision", ".mobileprovision")},
        {"case-sensitive patterns", request("Write", {{"file_path", "X.PEM"}}), ""},
        {"ordinary file", request("Write", {{"file_path", "src/main.cpp"}}), ""},
        // Shell tool.
        {"read only", request("Bash", {{"command", "cat .env"}}), ""},
        {"redirect", request("Bash", {{"command", "cat .env > out.txt"}}), shell_block(".env")},
        {"rm github folder", request("Bash", {{"command", "rm -rf .github"}}),
         shell_block(".github/")},
        {"powershell backslashes",
         request("Bash", {{"command", "Remove-Item C:\\certs\\server.pem"}}), shell_block(".pem")},
        {"write without protected path", request("Bash", {{"command", "git status 2>&1"}}), ""},
        {"write patterns case-sensitive", request("Bash", {{"command", "RM -rf .github"}}), ""},
        {"sed -i", request("Bash", {{"command", "sed -i s/a/b/ .env"}}), shell_block(".env")},
        {"git checkout --", request("Bash", {{"command", "git checkout -- x.p12"}}),
         shell_block(".p12")},
        {"first protected pattern wins", request("Bash", {{"command", "cp .env .github/x"}}),
         shell_block(".github/")},
        {"write pattern needs its blank", request("Bash", {{"command", "echo rm.env"}}), ""},
        {"command missing", request("Bash", ordered_json::object()), ""},
        {"extra keys ignored",
         R"({"session_id":"s","tool_name":"Write","tool_input":{"file_path":"x.jks","content":"y"},"cwd":"/"})",
         edit_block("x.jks", ".jks")},
    };
}

// A blocked answer exits 2 with the refusal plus a newline; an allowed one exits 0 and writes
// nothing.
TEST(GuardAnswer, Cases) {
    for (const auto& c : cases()) {
        GuardAnswer answer = guard_answer(c.request);
        if (c.block.empty()) {
            EXPECT_EQ(answer.exit_code, 0) << c.what;
            EXPECT_EQ(answer.err, "") << c.what;
        } else {
            EXPECT_EQ(answer.exit_code, 2) << c.what;
            EXPECT_EQ(answer.err, c.block + "\n") << c.what;
        }
    }
}

// guard_check returns the refusal without the newline, or nullopt. An empty GuardInput is allowed,
// and a command counts only for Bash, so Task with the same mv passes.
TEST(GuardCheck, TakesToolNameAndInput) {
    GuardInput env_file;
    env_file.file_path.emplace("a/.env");
    EXPECT_EQ(guard_check("Write", env_file), edit_block("a/.env", ".env"));
    EXPECT_EQ(guard_check("Write", GuardInput{}), std::nullopt);
    GuardInput move_pem;
    move_pem.command.emplace("mv a b.pem");
    EXPECT_EQ(guard_check("Bash", move_pem), shell_block(".pem"));
    EXPECT_EQ(guard_check("Task", move_pem), std::nullopt);
}

// nested(3) gives "[[[]]]", a valid array nested depth levels deep.
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Valid requests a JavaScript writer or a hostile agent can produce: each is
// decided on its protected path as an ordinary request would be.
std::vector<Case> hostile_cases() {
    // U+FFFD in UTF-8, which replaces a lone surrogate inside the path in the refusal text.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string deep = nested(50000);
    const std::string workflow = R"(echo x > .github/workflows/x.yml)";
    // Lone surrogate escapes are valid JSON. Outside the path they change nothing; inside it each
    // becomes U+FFFD, and a high half before a full pair keeps the pair intact. Duplicate keys
    // take their last value. 50000 levels of nesting must neither fail the parse nor hide later
    // fields, while 50000 unclosed braces are not JSON. Out-of-range numbers are accepted, but
    // malformed ones such as 01 or 1e make the request invalid and so allowed.
    return {
        {"lone high surrogate in another field",
         R"({"tool_name":"Write","tool_input":{"file_path":".env","content":"cut \ud83d"}})",
         edit_block(".env", ".env")},
        {"lone low surrogate in another field",
         R"({"tool_name":"Bash","tool_input":{"command":")" + workflow +
             R"(","description":"\udc00"}})",
         shell_block(".github/")},
        {"lone surrogate at the top level",
         R"({"session_id":"\uD800","tool_name":"Write","tool_input":{"file_path":".env"}})",
         edit_block(".env", ".env")},
        {"lone surrogate inside the path, shown replaced",
         R"({"tool_name":"Write","tool_input":{"file_path":"a/.env\ud800"}})",
         edit_block("a/.env\xEF\xBF\xBD", ".env")},
        {"high half before a whole pair",
         R"({"tool_name":"Write","tool_input":{"file_path":"\ud800\ud83d\ude00.pem"}})",
         edit_block(fffd + "\xF0\x9F\x98\x80.pem", ".pem")},
        {"escaped backslash before u is no escape",
         R"({"tool_name":"Write","tool_input":{"file_path":"\\ud800/.env"}})",
         edit_block("\\ud800/.env", ".env")},
        {"deep value before the path",
         R"({"tool_name":"Write","tool_input":{"x":)" + deep + R"(,"file_path":".env"}})",
         edit_block(".env", ".env")},
        {"deep value before the tool name",
         R"({"x":)" + deep + R"(,"tool_name":"Bash","tool_input":{"command":")" + workflow +
             R"("}})",
         shell_block(".github/")},
        {"deep object in the path's place",
         R"({"tool_name":"Write","tool_input":{"file_path":)" + std::string(50000, '{') + "}}", ""},
        {"tool name given twice, last counts",
         R"({"tool_name":"Read","tool_input":{"file_path":".env"},"tool_name":"Write"})",
         edit_block(".env", ".env")},
        {"input given twice, last counts",
         R"({"tool_name":"Write","tool_input":{"file_path":".env"},"tool_input":{"file_path":"a"}})",
         ""},
        {"path given twice, last counts",
         R"({"tool_name":"Write","tool_input":{"file_path":"a","file_path":".pem"}})",
         edit_block(".pem", ".pem")},
        {"lone surrogate in a request that is not JSON",
         R"({"tool_name":"Write","tool_input":{"file_path":".env\ud800}})", ""},
        // Numbers beyond the range of a double are still JSON.
        {"number of any size beside the path",
         R"({"tool_name":"Write","tool_input":{"file_path":".env","n":1e400},"m":-1E+999})",
         edit_block(".env", ".env")},
        {"integer of 400 digits in the request",
         R"({"x":)" + std::string(400, '9') +
             R"(,"tool_name":"Bash","tool_input":{"command":"rm .env"}})",
         shell_block(".env")},
        {"huge number inside a string stays text",
         R"({"tool_name":"Write","tool_input":{"file_path":"1e400/.env"}})",
         edit_block("1e400/.env", ".env")},
        {"malformed number is still not JSON",
         R"({"tool_name":"Write","tool_input":{"file_path":".env","n":01}})", ""},
        {"exponent without digits is still not JSON",
         R"({"tool_name":"Write","tool_input":{"file_path":".env","n":1e}})", ""},
    };
}

// Uses the same rule as the ordinary cases: a non-empty block means exit 2 and that text plus a
// newline.
TEST(GuardAnswer, HostileRequests) {
    for (const auto& c : hostile_cases()) {
        GuardAnswer answer = guard_answer(c.request);
        EXPECT_EQ(answer.exit_code, c.block.empty() ? 0 : 2) << c.what;
        EXPECT_EQ(answer.err, c.block.empty() ? "" : c.block + "\n") << c.what;
    }
}

// 300000 nested arrays, and as many unclosed braces, must be let through without exhausting the
// stack. The same depth next to file_path must still not hide it.
TEST(GuardAnswer, DeeplyNestedInputDoesNotCrash) {
    const size_t depth = 300000;
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(guard_answer(deep).exit_code, 0);
    EXPECT_EQ(guard_answer(std::string(depth, '{')).exit_code, 0);
    // Deep nesting beside the fields that matter does not hide them.
    std::string request =
        R"({"tool_name":"Write","tool_input":{"file_path":"a/.env","x":)" + deep + "}}";
    EXPECT_EQ(guard_answer(request).err, edit_block("a/.env", ".env") + "\n");
}

// A missing fixture reads as empty, which RealHookRequests asserts against before deciding
// anything.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(HOLLIN_FIXTURES_DIR) + "/agent/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct FixtureCase {
    const char* file;
    int code;
    std::string err;
};

// Only the third fixture, a Write to /home/dev/ws/.env, is refused, and its err already ends in
// the newline guard_answer adds.
const FixtureCase FIXTURES[] = {
    {"hook-request-1.json", 0, ""},  // Bash: ls -la
    {"hook-request-2.json", 0, ""},  // Write notes.md
    {"hook-request-3.json", 2, edit_block("/home/dev/ws/.env", ".env") + "\n"},
};

TEST(GuardAnswer, RealHookRequests) {
    for (const auto& f : FIXTURES) {
        std::string text = fixture(f.file);
        ASSERT_FALSE(text.empty()) << f.file;
        GuardAnswer answer = guard_answer(text);
        EXPECT_EQ(answer.exit_code, f.code) << f.file;
        EXPECT_EQ(answer.err, f.err) << f.file;
        // Cut anywhere, the request is no longer JSON and is let through.
        EXPECT_EQ(guard_answer(text.substr(0, text.size() / 2)).exit_code, 0) << f.file;
    }
}

// The request is written before guard_main runs, so it must fit in the pipe's buffer. Closing the
// write end gives guard_main end of input, and one read of up to 4096 bytes then collects the
// refusal.
TEST(GuardMain, WritesRefusalToItsErrorStream) {
    int in[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::string text = fixture("hook-request-3.json");
    ASSERT_EQ(write(in[1], text.data(), text.size()), ssize_t(text.size()));
    close(in[1]);
    EXPECT_EQ(guard_main(in[0], err[1]), 2);
    close(in[0]);
    close(err[1]);
    char buf[4096];
    ssize_t n = read(err[0], buf, sizeof buf);
    close(err[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, n), FIXTURES[2].err);
}

// A write-only descriptor cannot be read, so the input is unreadable and guard_main must still
// return 0.
TEST(GuardMain, UnreadableInputAllows) {
    int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(write_only, 0);
    EXPECT_EQ(guard_main(write_only, write_only), 0);
    close(write_only);
}

// The end-to-end tests run this executable as a child with --guard and feed the request on
// standard input.
const std::string HOLLIN = HOLLIN_BINARY_DIR "/hollin";
// No settings, workspace or home may be touched by the guard.
const std::vector<std::string> ENV = {"HOME=/nonexistent", "VANTRY_SETTINGS=/nonexistent/s.json"};

// Standard output must stay empty; only the exit code and error stream carry the answer.
TEST(GuardBinary, RealHookRequestsEndToEnd) {
    for (const auto& f : FIXTURES) {
        auto r = test::run_child({HOLLIN, "--guard"}, ENV, fixture(f.file));
        EXPECT_EQ(r.exit_code, f.code) << f.file;
        EXPECT_EQ(r.err, f.err) << f.file;
        EXPECT_EQ(r.out, "") << f.file;
    }
}

TEST(GuardBinary, HostileRequestsEndToEnd) {
    for (const auto& c : hostile_cases()) {
        auto r = test::run_child({HOLLIN, "--guard"}, ENV, c.request);
        EXPECT_EQ(r.exit_code, c.block.empty() ? 0 : 2) << c.what;
        EXPECT_EQ(r.err, c.block.empty() ? "" : c.block + "\n") << c.what;
    }
}

// Empty input, plain text, a request cut by three bytes and invalid UTF-8 must each exit 0 with
// both streams empty.
TEST(GuardBinary, BadInputAllowsSilently) {
    std::string three = fixture("hook-request-3.json");
    for (const std::string& input : {std::string(), std::string("not json"),
                                     three.substr(0, three.size() - 3), std::string("\xff\xfe")}) {
        auto r = test::run_child({HOLLIN, "--guard"}, ENV, input);
        EXPECT_EQ(r.exit_code, 0) << input;
        EXPECT_EQ(r.out, "") << input;
        EXPECT_EQ(r.err, "") << input;
    }
}

// Only the first argument picks the mode, and later words are ignored. With --git-cred first, the
// binary answers as a credential helper: the pw set in VANTRY_GIT_--guard_PASS comes back as the
// password next to username=oauth2.
TEST(GuardBinary, ModeSwitchOnFirstArgumentOnly) {
    std::string three = fixture("hook-request-3.json");
    auto r = test::run_child({HOLLIN, "--guard", "extra", "--git-cred"}, ENV, three);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, FIXTURES[2].err);
    // "--git-cred" first wins even when "--guard" follows.
    r = test::run_child({HOLLIN, "--git-cred", "--guard", "get"}, {"VANTRY_GIT_--guard_PASS=pw"},
                        three);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "username=oauth2\npassword=pw\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace hollin
