#include "run/guard.h"

#include <array>
#include <csignal>

#include <unistd.h>
#include <utf8cpp/utf8.h>

#include "platform/fd_io.h"

namespace hollin {
namespace {

constexpr std::array<std::string_view, 7> PROTECTED_PATTERNS = {
    ".github/", ".p12", ".pem", ".keystore", ".jks", ".mobileprovision", ".env",
};

constexpr std::array<std::string_view, 24> WRITE_PATTERNS = {
    ">",
    "rm ",
    "mv ",
    "cp ",
    "sed -i",
    "tee ",
    "git checkout --",
    "git restore",
    "chmod ",
    "truncate ",
    "unlink ",
    "del ",
    "erase ",
    "copy ",
    "move ",
    "rd ",
    "rmdir ",
    "Remove-Item",
    "Set-Content",
    "Add-Content",
    "Out-File",
    "Copy-Item",
    "Move-Item",
    "New-Item",
};

bool is_edit_tool(std::string_view name) {
    return name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit";
}

std::string slashes_forward(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

const nlohmann::ordered_json* member(const nlohmann::ordered_json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string string_member(const nlohmann::ordered_json& value, const char* key) {
    const auto* found = member(value, key);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string> check_edit(const nlohmann::ordered_json& input) {
    // file_path decides when present, whatever its type: a non-string one is
    // an empty path even beside a notebook_path.
    const auto* target = member(input, "file_path");
    if (target == nullptr) target = member(input, "notebook_path");
    std::string path = target && target->is_string() ? target->get<std::string>() : "";
    std::string normal = slashes_forward(path);
    for (std::string_view pattern : PROTECTED_PATTERNS) {
        if (normal.find(pattern) == std::string::npos) continue;
        return "Hollin：" + path + " 属于受保护路径（" + std::string(pattern) +
               "），不能自动修改。请停下，在原平台说明需要人工处理。";
    }
    return std::nullopt;
}

std::optional<std::string> check_shell(const nlohmann::ordered_json& input) {
    std::string command = slashes_forward(string_member(input, "command"));
    bool writes = false;
    for (std::string_view pattern : WRITE_PATTERNS)
        writes = writes || command.find(pattern) != std::string::npos;
    if (!writes) return std::nullopt;
    for (std::string_view pattern : PROTECTED_PATTERNS) {
        // "rm -rf .github" names the folder without its slash.
        std::string_view bare = pattern.substr(0, pattern.find_last_not_of('/') + 1);
        if (command.find(bare) == std::string::npos) continue;
        return "Hollin：这条命令会写受保护路径（" + std::string(pattern) +
               "），已拦下。请停下，在原平台说明需要人工处理。";
    }
    return std::nullopt;
}

nlohmann::ordered_json parse_request(std::string_view text) {
    // A byte-order mark is not JSON; the parser would skip it silently.
    if (!utf8::is_valid(text.begin(), text.end()) ||
        utf8::starts_with_bom(text.begin(), text.end()))
        return nullptr;
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    // Never copied: copying a value is recursive, and the request may nest
    // deeper than the stack allows.
    if (value.is_discarded()) return nullptr;
    return value;
}

}  // namespace

std::optional<std::string> guard_check(std::string_view tool_name,
                                       const nlohmann::ordered_json& tool_input) {
    if (is_edit_tool(tool_name)) return check_edit(tool_input);
    if (tool_name == "Bash") return check_shell(tool_input);
    return std::nullopt;
}

GuardAnswer guard_answer(std::string_view request) {
    nlohmann::ordered_json value = parse_request(request);
    std::string tool_name = string_member(value, "tool_name");
    const auto* input = member(value, "tool_input");
    const nlohmann::ordered_json no_input;
    auto refusal = guard_check(tool_name, input ? *input : no_input);
    if (!refusal) return {0, {}};
    return {2, *refusal + "\n"};
}

int guard_main(int in_fd, int err_fd) {
    GuardAnswer answer = guard_answer(read_all_fd(in_fd));
    // The refusal still stands when its text cannot be delivered.
    if (!answer.err.empty()) write_all_fd(err_fd, answer.err);
    return answer.exit_code;
}

int guard_main() {
    // The agent may stop reading early; the exit code is the answer that
    // counts, so a closed pipe must not turn it into a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    return guard_main(STDIN_FILENO, STDERR_FILENO);
}

}  // namespace hollin
