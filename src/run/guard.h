#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hollin {

// Pre-tool-use hook mode: reads one hook request from standard input and
// answers with the exit code: 0 lets the tool call go ahead, 2 refuses it
// with the reason on standard error.
int guard_main();

// The same with the standard streams handed in.
int guard_main(int in_fd, int err_fd);

// The members of a tool call's input that the decision looks at. A member
// given with a value that is not a string is present but holds nothing.
struct GuardInput {
    using Member = std::optional<std::optional<std::string>>;
    Member file_path;
    Member notebook_path;
    Member command;
};

struct GuardRequest {
    std::string tool_name;  // empty when absent or not a string
    GuardInput input;
};

// The parts of a hook request the decision needs; empty parts when the text
// is not JSON at all.
GuardRequest read_guard_request(std::string_view text);

// Whether the agent may make this tool call: none allows it; otherwise the
// refusal text handed back to the model.
std::optional<std::string> guard_check(std::string_view tool_name, const GuardInput& tool_input);

struct GuardAnswer {
    int exit_code;
    std::string err;  // written to standard error as it stands
};

// The answer to one hook request as read from standard input (any bytes).
GuardAnswer guard_answer(std::string_view request);

}  // namespace hollin
