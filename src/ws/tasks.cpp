#include "ws/tasks.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/json_record.h"
#include "ws/doc.h"
#include "ws/doc_cache.h"
#include "ws/projects.h"
#include "ws/workspace.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

// Project ids first, then the first project of each name.
struct ProjectRefs {
    std::unordered_set<std::string> ids;
    std::unordered_map<std::string, std::string> id_of_name;

    explicit ProjectRefs(const std::vector<Project>& projects) {
        for (const Project& p : projects) {
            ids.insert(p.id);
            id_of_name.emplace(p.name, p.id);  // emplace keeps the first
        }
    }

    bool resolve(std::vector<std::string>& entries) const {
        bool changed = false;
        for (std::string& entry : entries) {
            if (ids.count(entry)) continue;
            auto it = id_of_name.find(entry);
            if (it == id_of_name.end()) continue;
            entry = it->second;
            changed = true;
        }
        return changed;
    }
};

size_t place_of(const std::unordered_map<std::string, size_t>& places, const Task& task) {
    size_t place = std::numeric_limits<size_t>::max();
    if (auto it = places.find(task.id); it != places.end()) place = it->second;
    if (auto it = places.find(task.name); it != places.end()) place = std::min(place, it->second);
    return place;
}

}  // namespace

std::vector<Task> load_tasks(const fs::path& root) {
    ProjectRefs refs(load_projects(root));
    std::vector<Task> tasks;
    std::unordered_set<std::string> seen;
    static DocCache<Task> parsed;
    auto parse = [](const fs::path& path, std::string text, const struct stat&) {
        return parse_task(stem_of(path), text);
    };
    for (const auto& [path, value] : parsed.load(root / kTasksDir, parse)) {
        Task task = *value;
        bool new_id_given = false;
        // A copied document carries its original's id; a new one keeps a
        // rename or delete of either from reaching the other.
        if (!usable_id(task.id) || seen.count(task.id)) {
            task.id = new_id("t-");
            new_id_given = true;
        }
        bool changed = refs.resolve(task.projects) || new_id_given;
        if (changed && !write_task_file(path, task) && new_id_given) task.id_unsaved = true;
        seen.insert(task.id);
        tasks.push_back(std::move(task));
    }
    sort_tasks(tasks, load_order(root));
    return tasks;
}

std::vector<std::string> load_order(const fs::path& root) {
    std::string text;
    if (read_file(root / kOrderFile, text)) return {};
    auto json = parse_json_strict(text);
    if (!json || !json->is_array()) return {};
    std::vector<std::string> entries;
    entries.reserve(json->size());
    for (const Json& item : *json) {
        if (!item.is_string()) return {};
        entries.push_back(item.get<std::string>());
    }
    return entries;
}

bool order_is_less(const std::vector<std::string>& entries, const Task& a, const Task& b) {
    auto place = [&](const Task& t) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == t.id || entries[i] == t.name) return i;
        }
        return entries.size();
    };
    size_t pa = place(a);
    size_t pb = place(b);
    if (pa != pb) return pa < pb;
    return a.name < b.name;
}

void sort_tasks(std::vector<Task>& tasks, const std::vector<std::string>& entries) {
    // The same order as order_is_less, with each place looked up once.
    std::unordered_map<std::string, size_t> places;
    for (size_t i = 0; i < entries.size(); ++i) places.emplace(entries[i], i);
    std::vector<std::pair<size_t, size_t>> keys;  // (place, index)
    keys.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) keys.emplace_back(place_of(places, tasks[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        return tasks[x.second].name < tasks[y.second].name;
    });
    std::vector<Task> sorted;
    sorted.reserve(tasks.size());
    for (const auto& key : keys) sorted.push_back(std::move(tasks[key.second]));
    tasks = std::move(sorted);
}

std::optional<Task> find_task(const fs::path& root, std::string_view key) {
    std::vector<Task> tasks = load_tasks(root);
    for (const Task& t : tasks) {
        if (t.id == key) return t;
    }
    for (const Task& t : tasks) {
        if (t.name == key) return t;
    }
    return std::nullopt;
}

std::optional<fs::path> find_task_file(const fs::path& root, std::string_view id) {
    for (const fs::path& path : list_md_files(root / kTasksDir)) {
        auto text = read_text_file(path);
        if (!text) continue;
        if (parse_task("", *text).id == id) return path;
    }
    return std::nullopt;
}

Result<std::string> store_task(const fs::path& root, const Task& task) {
    if (Status checked = check_name(task.name); !checked) return fail(checked.error());
    Task copy = task;
    fs::path target = root / kTasksDir / (task.name + ".md");
    std::optional<fs::path> previous;
    if (copy.id.empty()) {
        copy.id = new_id("t-");
    } else {
        previous = find_task_file(root, copy.id);
    }
    std::string text = render_task(copy);
    if (previous && *previous == target) {
        if (Status written = write_file(target, text); !written) return fail(written.error());
        return copy.id;
    }
    if (path_exists(target)) return fail(tr("已有同名任务"));
    // Created without replacing: a file that appeared since the check is
    // another task's and must not be overwritten.
    if (std::error_code ec = write_file_new(target, text)) {
        if (ec == std::errc::file_exists) return fail(tr("已有同名任务"));
        return fail(io_error_text(ec));
    }
    if (previous) ::unlink(previous->c_str());  // failure leaves both files, never neither
    return copy.id;
}

Status set_task_enabled(const fs::path& root, std::string_view key, bool enabled) {
    std::optional<Task> task = find_task(root, key);
    if (!task) return fail(tr("任务不见了"));
    task->enabled = enabled;
    auto stored = store_task(root, *task);
    if (!stored) return fail(stored.error());
    return ok_status();
}

Status store_order(const fs::path& root, const std::vector<std::string>& entries) {
    std::error_code ignored;
    fs::create_directories(root / kAppDir, ignored);
    return write_file(root / kOrderFile, dump_compact(Json(entries)));
}

}  // namespace hollin
