#include "ws/tasks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "i18n/lang.h"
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

// Project ids first, then the first project of each name. The views point
// into the projects, which the lookup keeps.
struct ProjectRefs {
    std::vector<std::shared_ptr<const Project>> projects;
    std::unordered_set<std::string_view> ids;
    std::unordered_map<std::string_view, std::string_view> id_of_name;

    explicit ProjectRefs(std::vector<std::shared_ptr<const Project>> all)
        : projects(std::move(all)) {
        for (const auto& p : projects) {
            ids.insert(p->id);
            id_of_name.emplace(p->name, p->id);  // emplace keeps the first
        }
    }

    // The project id an entry stands for, when it is a name and not an id.
    std::optional<std::string_view> id_for(const std::string& entry) const {
        if (ids.count(entry)) return std::nullopt;
        auto it = id_of_name.find(entry);
        if (it == id_of_name.end()) return std::nullopt;
        return it->second;
    }

    bool would_change(const std::vector<std::string>& entries) const {
        for (const std::string& entry : entries) {
            if (id_for(entry)) return true;
        }
        return false;
    }

    bool resolve(std::vector<std::string>& entries) const {
        bool changed = false;
        for (std::string& entry : entries) {
            if (auto id = id_for(entry)) {
                entry = std::string(*id);
                changed = true;
            }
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

// The display order as indices into `tasks`: the order's place, then the
// name, ties in load order (the same order as order_is_less, with each place
// looked up once).
template <typename TaskOf, typename Item>
std::vector<size_t> display_order(const std::vector<Item>& tasks,
                                  const std::vector<std::string>& entries, TaskOf task_of) {
    std::unordered_map<std::string, size_t> places;
    for (size_t i = 0; i < entries.size(); ++i) places.emplace(entries[i], i);
    std::vector<std::pair<size_t, size_t>> keys;  // (place, index)
    keys.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i)
        keys.emplace_back(place_of(places, task_of(tasks[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        return task_of(tasks[x.second]).name < task_of(tasks[y.second]).name;
    });
    std::vector<size_t> order;
    order.reserve(keys.size());
    for (const auto& key : keys) order.push_back(key.second);
    return order;
}

// The task files as they read, before any repair, each parsed again only
// when it changed.
std::vector<DocCache<LoadedTask>::Loaded> task_files(const fs::path& root) {
    static DocCache<LoadedTask> parsed;
    auto parse = [](const fs::path& path, std::string text, const struct stat&) {
        return LoadedTask(parse_task(stem_of(path), text));
    };
    auto parse_large = [](const fs::path& path, std::string opening, const struct stat& st) {
        DocHead head = parse_doc_head(opening);
        opening.resize(head.body_offset);
        Task task = parse_task(stem_of(path), opening);
        task.too_large = static_cast<std::uint64_t>(st.st_size);
        return std::optional<LoadedTask>(LoadedTask(std::move(task)));
    };
    return parsed.load(root / kTasksDir, parse, parse_large);
}

// Everything a load of the tasks is made from: the parsed task and project
// files, the display order and the language of the lines made at the load.
struct TaskInputs {
    fs::path root;
    bool repair = true;
    std::vector<DocCache<LoadedTask>::Loaded> files;
    std::vector<std::shared_ptr<const Project>> projects;
    std::vector<std::string> order;
    std::string lang;

    bool operator==(const TaskInputs&) const = default;
};

TaskInputs task_inputs(const fs::path& root, bool repair) {
    return TaskInputs{root,
                      repair,
                      task_files(root),
                      load_shared_projects(root, repair),
                      load_order(root),
                      std::string(current_lang())};
}

// The tasks in display order, each file without a usable id given one and
// written back; with `repair` off, nothing is written and such a file is
// given the id made from its name.
SharedTasks load_and_repair(const TaskInputs& in) {
    const bool repair = in.repair;
    ProjectRefs refs(in.projects);
    SharedTasks tasks;
    std::unordered_set<std::string_view> seen;
    for (const auto& loaded : in.files) {
        std::shared_ptr<const LoadedTask> entry(loaded, &loaded->value);
        const Task& parsed_task = entry->task;
        // A copied document carries its original's id; a new one keeps a
        // rename or delete of either from reaching the other.
        bool needs_id = !usable_id(parsed_task.id) || seen.count(parsed_task.id);
        if (needs_id || refs.would_change(parsed_task.projects) || parsed_task.too_large) {
            Task task = parsed_task;
            if (needs_id) task.id = new_id("t-");
            refs.resolve(task.projects);
            if (task.too_large || !repair) {
                // Rewriting a too large one would need the whole body in
                // memory, and a window that does not hold the workspace
                // writes nothing into it: the id is made from the name, which
                // finds it again, and a too large one's line at each load, in
                // the language of the moment.
                if (task.too_large) task.body = too_large_line(task.too_large);
                if (needs_id && !seen.count(name_id("t-", task.name)))
                    task.id = name_id("t-", task.name);
                task.id_unsaved = needs_id;
            } else if (!write_task_file(loaded->path, task) && needs_id) {
                task.id_unsaved = true;
            }
            entry = std::make_shared<const LoadedTask>(std::move(task));
        }
        seen.insert(entry->task.id);
        tasks.push_back(std::move(entry));
    }
    auto task_of = [](const std::shared_ptr<const LoadedTask>& t) -> const Task& {
        return t->task;
    };
    std::vector<size_t> order = display_order(tasks, in.order, task_of);
    SharedTasks sorted;
    sorted.reserve(tasks.size());
    for (size_t i : order) sorted.push_back(std::move(tasks[i]));
    return sorted;
}

}  // namespace

SharedTasks load_shared_tasks(const fs::path& root, bool repair) {
    // Loads from several threads at once would each give a file without an
    // id an id of its own, the last write winning over the id another already
    // answered with: they run one at a time, and the next reads the repaired
    // file. The page's refresh asks from several listings at once; a caller
    // that waited while a load begun after its call ran takes that load's
    // answer, which read the files as they were at the call or later.
    static std::mutex repairing;
    static std::atomic<std::uint64_t> begun{0};
    static std::uint64_t done = 0;
    static TaskInputs done_inputs;
    static SharedTasks done_tasks;
    const std::uint64_t asked = begun.load();
    std::lock_guard lock(repairing);
    if (done > asked && done_inputs.root == root && done_inputs.repair == repair) return done_tasks;
    const std::uint64_t mine = ++begun;
    // Made from the same files as the last load, the tasks are the same: the
    // checks and the sort of every task are not made again at each refresh.
    TaskInputs inputs = task_inputs(root, repair);
    if (inputs != done_inputs) {
        done_tasks = load_and_repair(inputs);
        done_inputs = std::move(inputs);
    }
    done = mine;
    return done_tasks;
}

std::vector<Task> load_tasks(const fs::path& root) {
    std::vector<Task> tasks;
    for (const auto& t : load_shared_tasks(root, true)) tasks.push_back(t->task);
    return tasks;
}

std::vector<std::string> load_order(const fs::path& root) {
    auto dir = open_app_folder(root, kAppDir, false);
    if (!dir) return {};
    std::string text;
    if (read_file_nofollow_at(dir->get(), kOrderName, text)) return {};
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
    // Every save, switch and delete looks its task up: the parsed files the
    // listings keep answer it, each file's stamp compared, instead of every
    // file being read again.
    for (const auto& file : task_files(root)) {
        const Task& task = file->value.task;
        // One listed without a usable id of its own has the id made from its
        // name (see load_and_repair).
        bool named = task.too_large || !usable_id(task.id);
        if (task.id == id || (named && name_id("t-", task.name) == id)) return file->path;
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
    if (previous && is_too_large(*previous)) return fail(too_large_to_change());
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
    auto dir = open_app_folder(root, kAppDir, true);
    if (!dir) return fail(dir.error());
    if (std::error_code ec =
            write_file_replace_at(dir->get(), kOrderName, dump_compact(Json(entries))))
        return fail(io_error_text(ec));
    return ok_status();
}

}  // namespace hollin
