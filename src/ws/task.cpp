/*
 * Converts between a task document (a header block with Chinese header names plus a body) and the
 * Task record, and between Task and JSON. parse_task reads the headers through parse_doc and falls
 * back to defaults for missing or unreadable values, and render_task writes them back under the
 * same names for write_task_file. write_task_json and task_json_members emit the same eight keys
 * in the same order, one into a Json object and one as raw text. task_from_json reads a command's
 * record back into a Task.
 */
#include "ws/task.h"

#include <optional>

#include "platform/fs.h"
#include "platform/json_write.h"
#include "platform/text.h"
#include "ws/doc.h"

namespace hollin {

namespace {

constexpr std::string_view kMinutes = "分钟";

// Accepts one optional leading '+' and then only decimal digits; empty text, any other character,
// or a value above UINT64_MAX gives false and leaves `out` untouched. The check before each step
// rejects exactly when v * 10 + d would exceed the maximum.
bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// A missing header, or text that is not a number once every trailing "分钟" and the surrounding
// whitespace are stripped, gives 60; e.g. "90 分钟" gives 90, "abc" gives 60, and "0" is kept as 0.
std::uint64_t parse_timeout(const std::optional<std::string>& value) {
    if (!value) return 60;
    std::string_view s = *value;
    while (s.ends_with(kMinutes)) s.remove_suffix(kMinutes.size());
    std::uint64_t minutes = 60;
    if (!parse_u64(trim_ws(s), minutes)) return 60;
    return minutes;
}

// Entries are joined unquoted, e.g. {"a", "b"} becomes "[a, b]" and an empty list "[]", which
// split_list reads back.
std::string join_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out + "]";
}

}  // namespace

std::vector<std::string> split_list(std::string_view value) {
    std::string_view s = trim_ws(value);
    while (!s.empty() && s.front() == '[') s.remove_prefix(1);
    while (!s.empty() && s.back() == ']') s.remove_suffix(1);
    std::vector<std::string> out;
    // Each piece ends at whichever of the ASCII comma, the ideographic comma or the full-width
    // comma comes first after `start`; e.g. "[a、b, c]" gives a, b, c.
    const std::string_view seps[] = {",", "、", "，"};
    size_t start = 0;
    for (;;) {
        size_t at = std::string_view::npos;
        size_t len = 0;
        for (std::string_view sep : seps) {
            size_t f = s.find(sep, start);
            if (f < at) {
                at = f;
                len = sep.size();
            }
        }
        // With no separator left, the piece runs to the end; empty pieces such as the middle of
        // "a,,b" are dropped, and quotes are stripped from both ends.
        std::string_view piece =
            trim_ws(s.substr(start, at == std::string_view::npos ? at : at - start));
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        if (at == std::string_view::npos) break;
        start = at + len;
    }
    return out;
}

Task parse_task(std::string_view name, std::string_view text) {
    Doc doc = parse_doc(text);
    Task task;
    task.id = header_value(doc.headers, "ID").value_or("");
    task.name = std::string(name);
    task.schedule = header_value(doc.headers, "定时").value_or("");
    auto on = header_value(doc.headers, "开启");
    // Only the exact values "否" or "false" disable; any other value, or no header, leaves the task
    // enabled.
    task.enabled = !(on && (*on == "否" || *on == "false"));
    if (auto list = header_value(doc.headers, "相关项目")) task.projects = split_list(*list);
    task.timeout_min = parse_timeout(header_value(doc.headers, "超时"));
    auto mode = header_value(doc.headers, "模式");
    // Any header value containing "全自动" gives "auto"; everything else, including a missing header,
    // gives "confirm".
    task.mode = mode && mode->find("全自动") != std::string::npos ? "auto" : "confirm";
    task.body = std::move(doc.body);
    return task;
}

std::string render_task(const Task& task) {
    // The timeout is written with a " 分钟" suffix, which parse_timeout strips again, and every mode
    // other than "auto" is written as "敏感需确认".
    Headers headers = {
        {"ID", task.id},
        {"定时", task.schedule},
        {"开启", task.enabled ? "true" : "false"},
        {"相关项目", join_list(task.projects)},
        {"超时", std::to_string(task.timeout_min) + " 分钟"},
        {"模式", task.mode == "auto" ? "全自动" : "敏感需确认"},
    };
    return render_doc(headers, task.body);
}

Status write_task_file(const std::filesystem::path& path, const Task& task) {
    return write_file(path, render_task(task));
}

void write_task_json(Json& object, const Task& task) {
    object["id"] = task.id;
    object["name"] = task.name;
    object["schedule"] = task.schedule;
    object["enabled"] = task.enabled;
    object["projects"] = task.projects;
    object["timeout_min"] = task.timeout_min;
    object["mode"] = task.mode;
    object["body"] = task.body;
}

std::string task_json_members(const Task& task) {
    std::string out;
    // The 128 bytes leave room for the keys, punctuation and short fields; the body, name and
    // schedule are the members that can be long.
    out.reserve(task.body.size() + task.name.size() + task.schedule.size() + 128);
    append_json_key(out, "id");
    append_json_string(out, task.id);
    append_json_next_key(out, "name");
    append_json_string(out, task.name);
    append_json_next_key(out, "schedule");
    append_json_string(out, task.schedule);
    append_json_next_key(out, "enabled");
    append_json_bool(out, task.enabled);
    append_json_next_key(out, "projects");
    append_json_strings(out, task.projects);
    append_json_next_key(out, "timeout_min");
    append_json_uint(out, task.timeout_min);
    append_json_next_key(out, "mode");
    append_json_string(out, task.mode);
    append_json_next_key(out, "body");
    append_json_string(out, task.body);
    return out;
}

Json task_to_json(const Task& task) {
    Json object = Json::object();
    write_task_json(object, task);
    return object;
}

Result<Task> task_from_json(const Json& value) {
    static const std::vector<std::string_view> keys = {
        "id", "name", "schedule", "enabled", "projects", "timeout_min", "mode", "body"};
    // The fields come back in the order of `keys`, so f[0] is "id" and f[7] is "body".
    auto fields = record_fields(value, keys);
    if (!fields) return fail(fields.error());
    const auto& f = *fields;
    Task task;
    // Only id and mode are checked for presence here: an absent id leaves it empty, and an absent
    // mode keeps "confirm".
    if (f[0]) {
        auto id = field_string(f[0], "id");
        if (!id) return fail(id.error());
        task.id = *id;
    }
    auto name = field_string(f[1], "name");
    if (!name) return fail(name.error());
    auto schedule = field_string(f[2], "schedule");
    if (!schedule) return fail(schedule.error());
    auto enabled = field_bool(f[3], "enabled");
    if (!enabled) return fail(enabled.error());
    auto projects = field_string_list(f[4], "projects");
    if (!projects) return fail(projects.error());
    auto timeout = field_u64(f[5], "timeout_min");
    if (!timeout) return fail(timeout.error());
    if (f[6]) {
        auto mode = field_string(f[6], "mode");
        if (!mode) return fail(mode.error());
        task.mode = *mode;
    }
    auto body = field_string(f[7], "body");
    if (!body) return fail(body.error());
    // Values are moved into the task only after every field has been read, so any field error
    // returns before the task is filled.
    task.name = std::move(*name);
    task.schedule = std::move(*schedule);
    task.enabled = *enabled;
    task.projects = std::move(*projects);
    task.timeout_min = *timeout;
    task.body = std::move(*body);
    return task;
}

}  // namespace hollin
