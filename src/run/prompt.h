#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ws/task.h"

namespace hollin {

// What the run prompt uses of a task.
struct PromptTask {
    std::string id;
    std::string name;
    std::string mode;                   // "auto"; anything else is "confirm"
    std::vector<std::string> projects;  // ids or names of related projects
    std::string body;
};

// What the run prompt uses of a project.
struct PromptProject {
    std::string id;
    std::string name;
    std::string body;
};

// The Chinese run prompt for a task: the working rules filled for the
// acceptance switch, the task's mode and the output-language rule, then the
// notes of the related projects (every project when the task names none) and
// the task itself. Never translated; only lang_rule follows the language.
std::string render_prompt(const PromptTask& task, const std::vector<PromptProject>& projects,
                          bool accept_on, std::string_view lang_rule);

// The prompt for a task run: reads ACCEPT_ON, the message language's rule and
// the workspace's projects once each. Never fails.
std::string build_prompt(const std::filesystem::path& root, const Task& task);

}  // namespace hollin
