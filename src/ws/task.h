#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record.h"
#include "platform/result.h"

namespace hollin {

// One task document of the tasks folder.
struct Task {
    std::string id;  // "t-" and 8 hex digits; empty until one is assigned
    std::string name;
    std::string schedule;
    bool enabled = true;
    std::vector<std::string> projects;
    std::uint64_t timeout_min = 60;
    std::string mode = "confirm";
    std::string body;
    // Set by load_tasks when the id had to be assigned (missing or
    // duplicated) and could not be written back: the id changes on every
    // load, so such a task must not be scheduled.
    bool id_unsaved = false;
    // The file's size when it is too large to be read whole, else 0. Only
    // its header block was read: `body` is a line saying so, and the task
    // is neither run nor rewritten.
    std::uint64_t too_large = 0;
};

// Reads a task document; never fails, unreadable values take defaults.
Task parse_task(std::string_view name, std::string_view text);

// A list header value such as "[a, b]" or "a、b" as its entries.
std::vector<std::string> split_list(std::string_view value);

// The document text of a task (header block and body).
std::string render_task(const Task& task);

// Writes the task document as a whole; the error is the operating system's.
Status write_task_file(const std::filesystem::path& path, const Task& task);

// Adds the eight task keys, in record order, to an enclosing object.
void write_task_json(Json& object, const Task& task);
Json task_to_json(const Task& task);

// The eight task keys as JSON object members, `"id":...,"body":...` without
// the braces: the same text write_task_json gives once dumped.
std::string task_json_members(const Task& task);

// Reads the task record a command receives: an object (id and mode may be
// absent) or an array of the eight values in key order.
Result<Task> task_from_json(const Json& value);

}  // namespace hollin
