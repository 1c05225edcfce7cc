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

// Whether the agent may make this tool call: none allows it; otherwise the
// refusal text handed back to the model.
std::optional<std::string> guard_check(std::string_view tool_name,
                                       const nlohmann::ordered_json& tool_input);

struct GuardAnswer {
    int exit_code;
    std::string err;  // written to standard error as it stands
};

// The answer to one hook request as read from standard input (any bytes).
GuardAnswer guard_answer(std::string_view request);

}  // namespace hollin
