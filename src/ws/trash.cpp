#include "ws/trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/json_write.h"
#include "platform/text.h"
#include "platform/timefmt.h"
#include "ws/doc.h"
#include "ws/doc_cache.h"
#include "ws/projects.h"
#include "ws/tasks.h"
#include "ws/workspace.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

struct TrashFolder {
    const char* dir;
    const char* kind;
};
constexpr TrashFolder kFolders[] = {{"任务", "task"}, {"项目", "project"}};

std::error_code errno_code() {
    return std::error_code(errno, std::generic_category());
}

// Splits a trash file's stem at its last "__" into name and stamp.
std::pair<std::string, std::string> split_stem(const std::string& stem) {
    size_t at = stem.rfind("__");
    if (at == std::string::npos) return {stem, ""};
    return {stem.substr(0, at), stem.substr(at + 2)};
}

// Reads up to `width` digits (at least one) as a number, as a strptime-like
// reader with fixed field widths does.
bool take_digits(std::string_view& s, size_t width, int& out) {
    size_t n = 0;
    out = 0;
    while (n < width && n < s.size() && s[n] >= '0' && s[n] <= '9') {
        out = out * 10 + (s[n] - '0');
        ++n;
    }
    s.remove_prefix(n);
    return n > 0;
}

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// "%Y%m%d%H%M%S" shown as "%m/%d %H:%M", without any time zone applied.
std::string display_stamp(std::string_view stamp) {
    int y, mo, d, h, mi, s;
    if (!take_digits(stamp, 4, y) || !take_digits(stamp, 2, mo) || !take_digits(stamp, 2, d) ||
        !take_digits(stamp, 2, h) || !take_digits(stamp, 2, mi) || !take_digits(stamp, 2, s) ||
        !stamp.empty()) {
        return {};
    }
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 60) {
        return {};
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", mo, d, h, mi);
    return buf;
}

// The trash subfolder of one kind, relative to the root.
std::string trash_folder(std::string_view kind_dir) {
    return std::string(kTrashDir) + "/" + std::string(kind_dir);
}

std::string sort_key(const std::string& id) {
    size_t at = id.rfind("__");
    return at == std::string::npos ? id : id.substr(at + 2);
}

// The raw stem of a file name, kept byte for byte so that the trash file
// restores to exactly the old name.
std::string raw_stem(const fs::path& path) {
    std::string name = path.filename().native();
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A document's stem longer than kMaxNameBytes (a name given by another
// program) leaves no room for the trash suffix: its trash file carries the
// stem cut to kCutStemBytes, and the whole stem is kept beside it in
// "." + the trash file's name + ".name", which the cut leaves room for.
constexpr std::size_t kCutStemBytes = kMaxNameBytes - 6;
constexpr std::size_t kMaxWholeStemBytes = 255 - 3;  // ".md" after it

std::string side_name(const std::string& trash_file) {
    return "." + trash_file + ".name";
}

// The longest start of `s` within `max` bytes that ends between two UTF-8
// characters.
std::string cut_at_char(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

// The whole stem kept for the trash file `file` of the folder `dir_fd`, whose
// name gives `cut`; none when there is no usable one. A side file is only
// believed when it could belong to the entry: it continues the cut stem and
// stays a plain file name.
std::optional<std::string> whole_stem(int dir_fd, const std::string& file, const std::string& cut) {
    if (cut.size() + 3 < kCutStemBytes) return std::nullopt;  // never cut
    std::string whole;
    if (read_file_nofollow_at(dir_fd, side_name(file), whole, 4096)) return std::nullopt;
    if (whole.size() <= cut.size() || whole.size() > kMaxWholeStemBytes ||
        !whole.starts_with(cut) ||
        whole.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return std::nullopt;
    return whole;
}

// Keeps `stem` beside the trash file `file`, never replacing an entry there.
std::error_code keep_whole_stem(int dir_fd, const std::string& file, const std::string& stem) {
    TempName tmp = write_temp_file_at(dir_fd, "name", stem, 0644);
    if (tmp.error) return tmp.error;
    std::error_code ec = rename_noreplace_at(dir_fd, tmp.name, dir_fd, side_name(file));
    if (ec) ::unlinkat(dir_fd, tmp.name.c_str(), 0);
    return ec;
}

}  // namespace

Status move_to_trash(const fs::path& root, std::string_view kind, std::string_view id,
                     std::time_t now) {
    bool task = kind == "task";
    std::optional<fs::path> doc = task ? find_task_file(root, id) : find_project_file(root, id);
    if (!doc) return fail(tr("找不到这个文件"));
    auto folder = open_app_folder(root, trash_folder(task ? kTasksDir : kProjectsDir), true);
    if (!folder) return fail(folder.error());
    std::string stem = raw_stem(*doc);
    const bool cut = stem.size() > kMaxNameBytes;
    const std::string kept = cut ? cut_at_char(stem, kCutStemBytes) : stem;
    // Two deletions of one name within a second must not replace each
    // other's trash file: the later one takes the next free second.
    for (int bump = 0;; ++bump) {
        std::string stamp = format_local_time(now + bump, "%Y%m%d%H%M%S");
        std::string file = kept + "__" + stamp + ".md";
        std::error_code ec;
        if (cut) ec = keep_whole_stem(folder->get(), file, stem);
        if (!ec) {
            ec = rename_noreplace_at(AT_FDCWD, doc->native(), folder->get(), file);
            if (!ec) return ok_status();
            if (cut) ::unlinkat(folder->get(), side_name(file).c_str(), 0);
        }
        if (ec != std::errc::file_exists || bump >= 3600) return fail(io_error_text(ec));
    }
}

namespace {

// One trash file as listed, before anything of it is read.
struct TrashFile {
    const TrashFolder* folder;
    std::string file;
    std::string id;
};

// The item of a listed file: its name, and its body read.
TrashItem trash_item(int dir_fd, const TrashFile& f) {
    TrashItem item;
    item.id = f.id;
    item.kind = f.folder->kind;
    auto [name, stamp] = split_stem(stem_of(fs::path(f.file)));
    item.name = std::move(name);
    item.deleted = display_stamp(stamp);
    if (auto whole = whole_stem(dir_fd, f.file, split_stem(raw_stem(f.file)).first))
        item.name = utf8_lossy(*whole);
    std::string body;
    std::error_code ec = read_file_nofollow_at(dir_fd, f.file, body);
    struct stat st {};
    if (!ec && is_valid_utf8(body))
        item.body = std::move(body);
    else if (ec == std::errc::file_too_large &&
             ::fstatat(dir_fd, f.file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        item.body = too_large_line(static_cast<std::uint64_t>(st.st_size));
    return item;
}

}  // namespace

TrashWindow load_trash_window(const fs::path& root, const ListWindow& window) {
    std::vector<TrashFile> files;
    std::vector<std::optional<UniqueFd>> folders;
    for (const TrashFolder& f : kFolders) {
        auto folder = open_app_folder(root, trash_folder(f.dir), false);
        if (!folder) {
            folders.emplace_back();
            continue;
        }
        for (std::string& file : md_names_at(folder->get())) {
            std::string id = std::string(f.dir) + "/" + utf8_lossy(file);
            files.push_back(TrashFile{&f, std::move(file), std::move(id)});
        }
        folders.emplace_back(std::move(*folder));
    }
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) keys.emplace_back(sort_key(files[i].id), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    auto id_of = [&](const std::pair<std::string, size_t>& k) -> const std::string& {
        return files[k.second].id;
    };
    TrashWindow out;
    out.total = files.size();
    const WindowRows rows = window_rows(keys, window, id_of);
    out.items.reserve(rows.end - rows.first);
    for (std::size_t i = rows.first; i < rows.end; ++i) {
        const TrashFile& f = files[keys[i].second];
        const std::size_t at = static_cast<std::size_t>(f.folder - kFolders);
        out.items.push_back(trash_item(folders[at]->get(), f));
    }
    return out;
}

std::vector<TrashItem> load_trash(const fs::path& root) {
    return load_trash_window(root, ListWindow{0, UINT64_MAX, {}}).items;
}

Result<fs::path> trash_item_path(const fs::path& root, std::string_view id) {
    size_t slash = id.find('/');
    if (slash == std::string_view::npos) return fail(tr("不对"));
    std::string_view dir = id.substr(0, slash);
    std::string_view file = id.substr(slash + 1);
    if (dir != kTasksDir && dir != kProjectsDir) return fail(tr("不对"));
    // An empty file part would name the subfolder itself.
    if (file.empty() || file.front() == '.' ||
        file.find_first_of("/\\") != std::string_view::npos || has_nul(file)) {
        return fail(tr("不对"));
    }
    return root / kTrashDir / std::string(dir) / std::string(file);
}

Result<std::string> restore_item(const fs::path& root, std::string_view id) {
    auto path = trash_item_path(root, id);
    if (!path) return fail(path.error());
    std::string dir(id.substr(0, id.find('/')));
    auto folder = open_app_folder(root, trash_folder(dir), false);
    if (!folder) return fail(folder.error());
    const std::string file = path->filename().native();
    std::string raw_name = split_stem(raw_stem(*path)).first;
    std::optional<std::string> whole = whole_stem(folder->get(), file, raw_name);
    if (whole) raw_name = *whole;
    std::string name = utf8_lossy(raw_name);
    fs::path target = root / dir / (raw_name + ".md");
    auto taken = [&] {
        return fail(tr_args("已有同名的「{name}」，先改名或删掉那个再恢复", {{"name", name}}));
    };
    if (path_exists(target)) return taken();
    std::error_code ignored;
    fs::create_directories(root / dir, ignored);
    if (std::error_code ec = rename_noreplace_at(folder->get(), file, AT_FDCWD, target.native())) {
        if (ec == std::errc::file_exists) return taken();
        return fail(io_error_text(ec));
    }
    if (whole) ::unlinkat(folder->get(), side_name(file).c_str(), 0);
    return name;
}

Status purge_trash_item(const fs::path& root, std::string_view id) {
    if (id.empty()) {
        if (!path_exists(root / kTrashDir)) return ok_status();
        // Both opened without following links: a link at either place is
        // refused, and the removal inside never follows one either.
        if (auto trash = open_app_folder(root, kTrashDir, false); !trash)
            return fail(trash.error());
        auto app = open_app_folder(root, kAppDir, false);
        if (!app) return fail(app.error());
        std::string trash_name = fs::path(kTrashDir).filename().native();
        if (std::error_code ec = remove_tree_at(app->get(), trash_name))
            return fail(io_error_text(ec));
        return ok_status();
    }
    auto path = trash_item_path(root, id);
    if (!path) return fail(path.error());
    auto folder = open_app_folder(root, trash_folder(id.substr(0, id.find('/'))), false);
    if (!folder) return fail(folder.error());
    if (::unlinkat(folder->get(), path->filename().c_str(), 0) != 0)
        return fail(io_error_text(errno_code()));
    ::unlinkat(folder->get(), side_name(path->filename().native()).c_str(), 0);
    return ok_status();
}

Json trash_item_to_json(const TrashItem& item) {
    return Json{{"id", item.id},
                {"kind", item.kind},
                {"name", item.name},
                {"deleted", item.deleted},
                {"body", item.body}};
}

}  // namespace hollin
