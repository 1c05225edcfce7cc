#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record.h"
#include "platform/result.h"

namespace hollin {

// One project note of the projects folder.
struct Project {
    std::string id;  // "p-" and 8 hex digits
    std::string name;
    std::string body;
    // The file's size when it is too large to be read whole, else 0: only
    // its header block was read, and `body` is a line saying so.
    std::uint64_t too_large = 0;
};

// Every readable project, in file name order. A file without an id, or with
// an id an earlier file already has, is given a new id written into it; with
// `repair` off nothing is written and it is listed with the id made from its
// file name.
std::vector<Project> load_projects(const std::filesystem::path& root, bool repair = true);

// The same, without copying: each project is shared with the parsed copy
// kept for its unchanged file.
std::vector<std::shared_ptr<const Project>> load_shared_projects(const std::filesystem::path& root,
                                                                 bool repair = true);

// Creates (empty id), updates or renames a project; returns its id. A rename
// never replaces another file.
Result<std::string> store_project(const std::filesystem::path& root, std::string_view id,
                                  std::string_view name, std::string_view body);

// The first project file whose first ID header is `id`; never writes.
std::optional<std::filesystem::path> find_project_file(const std::filesystem::path& root,
                                                       std::string_view id);

Json project_to_json(const Project& project);

}  // namespace hollin
