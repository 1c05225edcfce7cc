#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "ws/task.h"

namespace hollin {

// Every readable task in display order. Repairs documents on the way: a
// missing or duplicated id gets a new one, project names become project ids.
std::vector<Task> load_tasks(const std::filesystem::path& root);

// A loaded task together with its fields already written as JSON members
// (task_json_members), for the listings that are asked for every few seconds.
struct LoadedTask {
    Task task;
    std::string json_members;

    explicit LoadedTask(Task t) : task(std::move(t)), json_members(task_json_members(task)) {}
};
using SharedTasks = std::vector<std::shared_ptr<const LoadedTask>>;

// load_tasks without copying: the same tasks, repaired the same way, in the
// same order; each one shared with the parsed copy kept for its unchanged
// file. With `repair` off nothing is written: a task without a usable id is
// given the id made from its file name, the same while the file is unchanged.
SharedTasks load_shared_tasks(const std::filesystem::path& root, bool repair);

// The task whose id is `key`, else whose name is `key` (after a full load).
std::optional<Task> find_task(const std::filesystem::path& root, std::string_view key);

// The first task file whose ID header is `id`; never writes.
std::optional<std::filesystem::path> find_task_file(const std::filesystem::path& root,
                                                    std::string_view id);

// Creates, updates or renames a task document; returns its id. A rename keeps
// the id and never replaces another document.
Result<std::string> store_task(const std::filesystem::path& root, const Task& task);

Status set_task_enabled(const std::filesystem::path& root, std::string_view key, bool enabled);

// Saves the display order (task ids or names) as given.
Status store_order(const std::filesystem::path& root, const std::vector<std::string>& entries);

// The entries of the order file; empty when missing or not an array of
// strings.
std::vector<std::string> load_order(const std::filesystem::path& root);

bool order_is_less(const std::vector<std::string>& entries, const Task& a, const Task& b);

}  // namespace hollin
