#include "ws/projects.h"

#include <unistd.h>

#include <mutex>
#include <unordered_set>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "ws/doc.h"
#include "ws/doc_cache.h"
#include "ws/workspace.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

// A document whose id must be replaced keeps its other header lines and its
// body; a document without any id keeps its whole text behind a new block.
std::string with_new_id(const Doc& doc, std::string_view text, const std::string& id, bool had_id) {
    if (!had_id) return render_doc({{"ID", id}}, text);
    Headers headers = doc.headers;
    for (auto& [k, v] : headers) {
        if (k == "ID") {
            v = id;
            break;
        }
    }
    return render_doc(headers, doc.body);
}

}  // namespace

namespace {

// The project files as they read, before any repair, each parsed again only
// when it changed.
std::vector<DocCache<Project>::Loaded> project_files(const fs::path& root) {
    static DocCache<Project> parsed;
    auto parse = [](const fs::path& path, std::string text, const struct stat&) {
        Doc doc = parse_doc(text);
        return Project{header_value(doc.headers, "ID").value_or(""), stem_of(path),
                       std::move(doc.body)};
    };
    auto parse_large = [](const fs::path& path, std::string opening, const struct stat& st) {
        DocHead head = parse_doc_head(opening);
        return std::optional<Project>(Project{header_value(head.headers, "ID").value_or(""),
                                              stem_of(path), std::string(),
                                              static_cast<std::uint64_t>(st.st_size)});
    };
    return parsed.load(root / kProjectsDir, parse, parse_large);
}

}  // namespace

std::vector<std::shared_ptr<const Project>> load_shared_projects(const fs::path& root,
                                                                 bool repair) {
    std::vector<std::shared_ptr<const Project>> out;
    std::unordered_set<std::string_view> seen;
    // One load at a time, for the same reason as the tasks' (taken after it).
    static std::mutex repairing;
    std::lock_guard lock(repairing);
    for (const auto& loaded : project_files(root)) {
        std::shared_ptr<const Project> project(loaded, &loaded->value);
        const std::string& id = project->id;
        if (project->too_large || (!repair && (!usable_id(id) || seen.count(id)))) {
            // Never rewritten: a too large one would need the whole body in
            // memory, and a window that does not hold the workspace writes
            // nothing into it. A too large one's line is made at each load,
            // in the language of the moment.
            auto listed = std::make_shared<Project>(*project);
            // Its id, when it has none of its own, comes from its name,
            // which finds it again.
            if (!usable_id(id) || seen.count(id)) {
                std::string named = name_id("p-", listed->name);
                listed->id = seen.count(named) ? new_id("p-") : named;
            }
            if (listed->too_large) listed->body = too_large_line(listed->too_large);
            seen.insert(listed->id);
            out.push_back(std::move(listed));
            continue;
        }
        // A copied file carries its original's id; giving it a new one keeps
        // a later rename or delete of either from reaching the other. The
        // rewrite needs the whole text, read again for this rare case.
        if (!usable_id(id) || seen.count(id)) {
            auto text = read_text_file(loaded->path);
            if (!text) continue;
            Doc doc = parse_doc(*text);
            auto renewed = std::make_shared<Project>(*project);
            renewed->id = new_id("p-");
            bool had_id = !id.empty();
            // retried next load
            write_file(loaded->path, with_new_id(doc, *text, renewed->id, had_id));
            if (!had_id) renewed->body = std::move(*text);
            project = std::move(renewed);
        }
        seen.insert(project->id);
        out.push_back(std::move(project));
    }
    return out;
}

std::vector<Project> load_projects(const fs::path& root, bool repair) {
    std::vector<Project> out;
    for (const auto& project : load_shared_projects(root, repair)) out.push_back(*project);
    return out;
}

std::optional<fs::path> find_project_file(const fs::path& root, std::string_view id) {
    // Answered from the parsed files the listings keep, as a task's lookup is.
    for (const auto& file : project_files(root)) {
        const Project& project = file->value;
        bool named = project.too_large || !usable_id(project.id);
        if (project.id == id || (named && name_id("p-", project.name) == id)) return file->path;
    }
    return std::nullopt;
}

Result<std::string> store_project(const fs::path& root, std::string_view id, std::string_view name,
                                  std::string_view body) {
    if (Status checked = check_name(name); !checked) return fail(checked.error());
    fs::path target = root / kProjectsDir / (std::string(name) + ".md");
    std::string project_id(id);
    std::optional<fs::path> previous;
    if (project_id.empty()) {
        project_id = new_id("p-");
    } else {
        previous = find_project_file(root, project_id);
    }
    if (previous && is_too_large(*previous)) return fail(too_large_to_change());
    std::string text = render_doc({{"ID", project_id}}, body);
    if (previous && *previous == target) {
        if (Status written = write_file(target, text); !written) return fail(written.error());
        return project_id;
    }
    if (path_exists(target)) return fail(tr("已有同名项目"));
    // Created without replacing: a file that appeared since the check is
    // another project's and must not be overwritten.
    if (std::error_code ec = write_file_new(target, text)) {
        if (ec == std::errc::file_exists) return fail(tr("已有同名项目"));
        return fail(io_error_text(ec));
    }
    if (previous) ::unlink(previous->c_str());  // failure leaves both files, never neither
    return project_id;
}

Json project_to_json(const Project& project) {
    return Json{{"id", project.id}, {"name", project.name}, {"body", project.body}};
}

}  // namespace hollin
