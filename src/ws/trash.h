#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record.h"
#include "platform/json_write.h"
#include "platform/result.h"

namespace hollin {

// One deleted document in the trash.
struct TrashItem {
    std::string id;    // "任务/<file>" or "项目/<file>"
    std::string kind;  // "task" or "project"
    std::string name;
    std::string deleted;  // "%m/%d %H:%M", or empty
    std::string body;
};

// Moves the task ("task") or project (any other kind) with that id into the
// trash as "<name>__<local %Y%m%d%H%M%S>.md". Never replaces a trash file: a
// name already taken in that second takes the next free second.
Status move_to_trash(const std::filesystem::path& root, std::string_view kind, std::string_view id,
                     std::time_t now = std::time(nullptr));

// Every trash file, newest deletion first; never fails.
std::vector<TrashItem> load_trash(const std::filesystem::path& root);

// Those of a window (`keep` naming an entry by id) with how many there are:
// only the files of those are read.
struct TrashWindow {
    std::size_t total = 0;
    std::vector<TrashItem> items;
};
TrashWindow load_trash_window(const std::filesystem::path& root, const ListWindow& window);

// The file a trash entry id names, after checking that the id cannot leave
// its trash subfolder.
Result<std::filesystem::path> trash_item_path(const std::filesystem::path& root,
                                              std::string_view id);

// Moves the entry back under its name; never replaces a live document.
Result<std::string> restore_item(const std::filesystem::path& root, std::string_view id);

// Deletes one entry for good; the empty id empties the whole trash.
Status purge_trash_item(const std::filesystem::path& root, std::string_view id);

Json trash_item_to_json(const TrashItem& item);

}  // namespace hollin
