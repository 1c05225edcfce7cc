#include "ws/sheets.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/json_write.h"
#include "platform/text.h"
#include "platform/timefmt.h"
#include "platform/unique_fd.h"
#include "ws/doc_cache.h"
#include "ws/tasks.h"

namespace hollin {

namespace fs = std::filesystem;

const std::vector<SheetKind> SHEET_KINDS = {
    {"confirm", "确认/待确认", "确认/已确认", {"同意做", "不做"}},
    {"accept", "验收/待验收", "验收/已验收", {"通过", "不通过"}},
};

namespace {

// The header keys that answering writes (or that an older tool wrote); an
// answered-again sheet loses all of them before the new stamps.
bool is_answer_key(const std::string& key) {
    return key == "处理时间" || key == "已处理" || key == "结果" || key == "备注";
}

std::string done_stem(std::string_view file) {
    while (file.ends_with(".md")) file.remove_suffix(3);
    return std::string(file);
}

}  // namespace

const SheetKind* find_sheet_kind(std::string_view kind) {
    for (const SheetKind& k : SHEET_KINDS) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

TaskLookup::TaskLookup(const SharedTasks& tasks) {
    for (const auto& t : tasks) add(t->task);
}

void TaskLookup::add(const Task& task) {
    by_id_.emplace(task.id, &task);  // emplace keeps the first
    by_name_.emplace(task.name, &task);
}

const Task* TaskLookup::find(const std::string& ref) const {
    if (auto it = by_id_.find(ref); it != by_id_.end()) return it->second;
    if (auto it = by_name_.find(ref); it != by_name_.end()) return it->second;
    return nullptr;
}

namespace {

// A sheet as its file gives it: `task` holds the file's task reference, not
// yet looked up.
Sheet sheet_of_text(const std::vector<std::string>& default_options, const fs::path& path,
                    std::string text, const struct stat& st) {
    Doc doc = parse_doc(text);
    Sheet sheet;
    sheet.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    if (auto options = header_value(doc.headers, "选项")) sheet.options = split_list(*options);
    if (sheet.options.empty()) sheet.options = default_options;
    sheet.task = header_value(doc.headers, "任务").value_or("");
    sheet.file = utf8_lossy(path.filename().native());
    sheet.title = header_value(doc.headers, "标题").value_or(stem_of(path));
    sheet.link = header_value(doc.headers, "链接").value_or("");
    sheet.suggestion = header_value(doc.headers, "建议").value_or("");
    sheet.body = doc.headers.empty() ? std::move(text) : std::move(doc.body);
    return sheet;
}

// The task named by the reference: its name and id, or the reference as it
// stands when no task answers to it.
// The task a sheet's reference names; none for an empty reference.
const Task* linked_task(const std::string& ref, const TaskLookup& tasks) {
    return ref.empty() ? nullptr : tasks.find(ref);
}

void link_task(Sheet& sheet, const TaskLookup& tasks) {
    if (const Task* task = linked_task(sheet.task, tasks)) {
        sheet.task = task->name;
        sheet.task_id = task->id;
    }
}

// A sheet as its file gives it, with the parts of its JSON text that do not
// depend on its task written out once: everything before the "task" key and
// everything after "task_id".
struct ListedSheet {
    Sheet sheet;
    std::string json_head;
    std::string json_tail;

    explicit ListedSheet(Sheet s) : sheet(std::move(s)) {
        json_head = "{";
        append_json_key(json_head, "file");
        append_json_string(json_head, sheet.file);
        append_json_next_key(json_tail, "title");
        append_json_string(json_tail, sheet.title);
        append_json_next_key(json_tail, "link");
        append_json_string(json_tail, sheet.link);
        append_json_next_key(json_tail, "options");
        append_json_strings(json_tail, sheet.options);
        append_json_next_key(json_tail, "suggestion");
        append_json_string(json_tail, sheet.suggestion);
        append_json_next_key(json_tail, "body");
        append_json_string(json_tail, sheet.body);
        append_json_next_key(json_tail, "modified");
        append_json_int(json_tail, sheet.modified);
        json_tail += '}';
    }
};

using SheetCache = DocCache<ListedSheet>;

// The pending sheets of the kind as their files give them, read again only
// where a file changed.
std::vector<SheetCache::Loaded> pending_files(const fs::path& root, const SheetKind& k) {
    static SheetCache parsed;
    auto parse = [&k](const fs::path& path, std::string text, const struct stat& st) {
        return ListedSheet(sheet_of_text(k.default_options, path, std::move(text), st));
    };
    auto parse_large = [&k](const fs::path& path, std::string opening, const struct stat& st) {
        opening.resize(parse_doc_head(opening).body_offset);
        Sheet sheet = sheet_of_text(k.default_options, path, std::move(opening), st);
        sheet.too_large = static_cast<std::uint64_t>(st.st_size);
        sheet.body.clear();
        return std::optional<ListedSheet>(ListedSheet(std::move(sheet)));
    };
    return parsed.load(root / k.pending_dir, parse, parse_large);
}

// The sheet as listed: one too large to show gets its line, in the language
// of the moment.
Sheet listed_sheet(const Sheet& kept) {
    Sheet sheet = kept;
    if (sheet.too_large) sheet.body = too_large_line(sheet.too_large);
    return sheet;
}

// Oldest first; files of the same time in list order.
void sort_by_age(std::vector<SheetCache::Loaded>& sheets) {
    std::stable_sort(sheets.begin(), sheets.end(), [](const auto& a, const auto& b) {
        return a->value.sheet.modified < b->value.sheet.modified;
    });
}

}  // namespace

std::uint64_t count_sheets(const fs::path& root, std::string_view kind) {
    const SheetKind* k = find_sheet_kind(kind);
    return k ? pending_files(root, *k).size() : 0;
}

std::vector<Sheet> load_sheets(const fs::path& root, std::string_view kind) {
    const SheetKind* k = find_sheet_kind(kind);
    if (!k) return {};
    std::vector<SheetCache::Loaded> files = pending_files(root, *k);
    // Most of the time nothing waits: then the tasks need not be loaded.
    if (files.empty()) return {};
    sort_by_age(files);
    SharedTasks tasks = load_shared_tasks(root, true);
    TaskLookup lookup(tasks);
    std::vector<Sheet> sheets;
    sheets.reserve(files.size());
    for (const auto& loaded : files) {
        Sheet sheet = listed_sheet(loaded->value.sheet);
        link_task(sheet, lookup);
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

namespace {

// The lookup of the tasks as loaded now. Its tables of every task are made
// again only when the tasks changed, not for each window of a few sheets.
struct HeldLookup {
    SharedTasks tasks;
    TaskLookup lookup;

    explicit HeldLookup(SharedTasks t) : tasks(std::move(t)), lookup(tasks) {}
};

std::shared_ptr<const HeldLookup> task_lookup(const fs::path& root, bool repair) {
    static std::mutex mu;
    static std::shared_ptr<const HeldLookup> held;
    SharedTasks tasks = load_shared_tasks(root, repair);
    std::lock_guard lock(mu);
    if (!held || held->tasks != tasks) held = std::make_shared<const HeldLookup>(std::move(tasks));
    return held;
}

// The sheets [first, end) of the files, oldest first, as a JSON array.
std::string sheets_json(const fs::path& root, const std::vector<SheetCache::Loaded>& files,
                        std::size_t first, std::size_t end, bool repair) {
    const std::size_t n = std::min(end, files.size());
    if (first >= n) return "[]";
    std::shared_ptr<const HeldLookup> held = task_lookup(root, repair);
    const TaskLookup& lookup = held->lookup;
    size_t size = 2;
    for (std::size_t i = first; i < n; ++i)
        size += files[i]->value.json_head.size() + files[i]->value.json_tail.size() + 64;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = first; i < n; ++i) {
        const SheetCache::Loaded& loaded = files[i];
        std::optional<ListedSheet> with_line;
        if (loaded->value.sheet.too_large) with_line.emplace(listed_sheet(loaded->value.sheet));
        const ListedSheet& listed = with_line ? *with_line : loaded->value;
        if (out.size() > 1) out += ',';
        // The task as link_task names it.
        const Task* task = linked_task(listed.sheet.task, lookup);
        out += listed.json_head;
        append_json_next_key(out, "task");
        append_json_string(out, task ? task->name : listed.sheet.task);
        append_json_next_key(out, "task_id");
        append_json_string(out, task ? task->id : listed.sheet.task_id);
        out += listed.json_tail;
    }
    out += ']';
    return out;
}

}  // namespace

std::string pending_sheets_json(const fs::path& root, std::string_view kind, bool repair) {
    const SheetKind* k = find_sheet_kind(kind);
    if (!k) return "[]";
    std::vector<SheetCache::Loaded> files = pending_files(root, *k);
    sort_by_age(files);
    return sheets_json(root, files, 0, files.size(), repair);
}

std::string pending_sheets_window_json(const fs::path& root, std::string_view kind,
                                       const ListWindow& window, bool repair) {
    const SheetKind* k = find_sheet_kind(kind);
    std::vector<SheetCache::Loaded> files;
    if (k) files = pending_files(root, *k);
    sort_by_age(files);
    auto file_of = [](const SheetCache::Loaded& f) -> const std::string& {
        return f->value.sheet.file;
    };
    WindowRows rows = window_rows(files, window, file_of);
    return window_json(files.size(), sheets_json(root, files, rows.first, rows.end, repair));
}

std::string sheet_file_on_disk(const fs::path& folder, std::string_view file) {
    // A listed name is valid UTF-8 with replacement characters where the
    // file's own name was not; such a name is found again by its listed form
    // when exactly one file of the folder gives it.
    if (file.find("\xEF\xBF\xBD") == std::string_view::npos ||
        path_exists(folder / std::string(file)))
        return std::string(file);
    std::vector<std::string> names;
    list_dir(folder, names);
    std::string match;
    for (std::string& name : names) {
        if (is_valid_utf8(name) || utf8_lossy(name) != file) continue;
        if (!match.empty()) return std::string(file);
        match = std::move(name);
    }
    return match.empty() ? std::string(file) : match;
}

namespace {

// A pending sheet opened for answering: its headers, and its body either
// read (`body`) or, for a sheet too large to be read whole, left in the file
// from `tail.from` on.
struct OpenSheet {
    UniqueFd fd;
    struct stat st {};
    Headers headers;
    std::string body;
    FileTail tail;
};

Result<OpenSheet> open_sheet(const SheetFolderLock& lock, const std::string& name) {
    OpenSheet sheet;
    if (std::error_code ec = open_locked_sheet(lock, name, sheet.fd, sheet.st))
        return fail(io_error_text(ec));
    std::string text;
    std::error_code ec = read_open_regular(sheet.fd.get(), sheet.st, text);
    if (ec == std::errc::file_too_large) {
        if (std::error_code head = read_open_head(sheet.fd.get(), kDocHeadBytes, text))
            return fail(io_error_text(head));
        DocHead parsed = parse_doc_head(text);
        sheet.headers = std::move(parsed.headers);
        sheet.tail = FileTail{sheet.fd.get(), static_cast<off_t>(parsed.body_offset)};
        return sheet;
    }
    if (ec) return fail(io_error_text(ec));
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    Doc doc = parse_doc(text);
    sheet.body = doc.headers.empty() ? std::move(text) : std::move(doc.body);
    sheet.headers = std::move(doc.headers);
    return sheet;
}

}  // namespace

namespace {

// The sheet's headers with the answer stamped in: the stamps of an earlier
// answer go, the new ones come last.
Headers stamped(Headers old, std::string_view result, std::string_view note, std::time_t now) {
    Headers headers;
    for (Header& h : old) {
        if (!is_answer_key(h.first)) headers.push_back(std::move(h));
    }
    headers.emplace_back("结果", std::string(result));
    if (!trim_ws(note).empty()) {
        std::string one_line(note);
        std::replace(one_line.begin(), one_line.end(), '\n', ' ');
        headers.emplace_back("备注", std::move(one_line));
    }
    headers.emplace_back("处理时间", format_local_time(now, "%Y-%m-%d %H:%M"));
    return headers;
}

// The names a sheet `file` may take in a folder, first free first: the name
// itself, then "<stem>-2.md", "<stem>-3.md" and so on.
std::string numbered_name(std::string_view file, unsigned long long i) {
    return i == 0 ? std::string(file) : done_stem(file) + "-" + std::to_string(i + 1) + ".md";
}

}  // namespace

Result<std::string> answer_sheet(const fs::path& root, std::string_view kind, std::string_view file,
                                 std::string_view result, std::string_view note, std::time_t now) {
    if (file.find_first_of("/\\") != std::string_view::npos || has_nul(file)) {
        return fail(tr("文件名不对"));
    }
    const SheetKind* k = find_sheet_kind(kind);
    if (!k) return fail(tr("类别不对"));
    const fs::path folder = root / k->pending_dir;
    SheetFolderLock lock;
    if (std::error_code ec = lock.take(folder)) return fail(io_error_text(ec));
    const fs::path done_path = root / k->done_dir;
    UniqueFd done(::open(done_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!done.valid()) return fail(io_error_text(std::error_code(errno, std::generic_category())));
    const std::string name = sheet_file_on_disk(folder, file);
    // Each candidate name is taken without replacing anything, so neither an
    // earlier answer nor a planted link at that name is ever written through.
    auto names = [file](unsigned long long i) { return numbered_name(file, i); };
    for (int tries = 1;; ++tries) {
        auto opened = open_sheet(lock, name);
        if (!opened) return fail(opened.error());
        OpenSheet& sheet = *opened;
        Headers headers = stamped(std::move(sheet.headers), result, note, now);
        std::string task_ref = header_value(headers, "任务").value_or("");
        // A sheet too large to hold is copied from its file after the new
        // header block, byte for byte.
        const bool whole = sheet.tail.fd < 0;
        const std::string text = whole ? render_doc(headers, sheet.body) : render_head(headers);
        std::error_code ec = decide_locked_sheet(lock, name, sheet.st, done.get(), text,
                                                 whole ? nullptr : &sheet.tail, names);
        if (ec == edited_file_error() && tries < kSheetWriteTries) continue;
        if (ec) return fail(sheet_write_status(ec).error());
        return task_ref;
    }
}

std::optional<Header> take_task_header(Headers headers) {
    for (Header& h : headers) {
        if (h.first == "任务") return std::move(h);
    }
    return std::nullopt;
}

Json sheet_to_json(const Sheet& s) {
    return Json{{"file", s.file},
                {"task", s.task},
                {"task_id", s.task_id},
                {"title", s.title},
                {"link", s.link},
                {"options", s.options},
                {"suggestion", s.suggestion},
                {"body", s.body},
                {"modified", s.modified}};
}

static bool lock_unsupported(int err) {
    return err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL;
}

std::mutex& sheet_mutex() {
    static std::mutex m;
    return m;
}

SheetFolderLock::~SheetFolderLock() {
    // Let go explicitly: a child forked meanwhile may share the open folder
    // until it starts its program, and would hold the lock that long.
    if (folder_.valid()) ::flock(folder_.get(), LOCK_UN);
}

std::error_code SheetFolderLock::take(const fs::path& folder) {
    threads_ = std::unique_lock<std::mutex>(sheet_mutex());
    exclusive_ = false;
    if (has_nul(folder.native())) return std::make_error_code(std::errc::invalid_argument);
    folder_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.valid()) return std::error_code(errno, std::generic_category());
    while (::flock(folder_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // A file system that has no such lock for a folder (NFS refuses an
        // exclusive lock on a descriptor not open for writing) still lets
        // sheets be written: the exchange that replaces a sheet checks it
        // is the very file read, so only other Hollin processes' writes go
        // unordered there.
        if (lock_unsupported(errno)) return {};
        return std::error_code(errno, std::generic_category());
    }
    exclusive_ = true;
    return {};
}

std::error_code open_locked_sheet(const SheetFolderLock& lock, const std::string& name,
                                  UniqueFd& fd, struct stat& st) {
    fd.reset(open_regular_follow_at(lock.folder(), name, st));
    if (!fd.valid()) return std::error_code(errno, std::generic_category());
    return {};
}

Status sheet_write_status(const std::error_code& ec) {
    if (!ec) return ok_status();
    if (ec == changed_file_error()) return fail(tr("这张单子在写入前被移走或换掉了，没有写入"));
    if (ec == edited_file_error()) return fail(tr("这张单子在写入时被别的程序改了，没有写入"));
    return fail(io_error_text(ec));
}

std::error_code replace_locked_sheet(const SheetFolderLock& lock, const std::string& name,
                                     const struct stat& st, std::string_view text,
                                     const FileTail* tail) {
    return replace_same_file_at(lock.folder(), name, st, text, tail);
}

// A decision takes a sheet out of its pending folder in steps, each of which
// leaves a state the next start can tell apart (settle_decisions):
//  1. a folder named by the decision's own hidden name <token>
//     (".deciding-<pid>-<n>") is made in the pending folder;
//  2. the decided copy is written to the done folder under <token>;
//  3. the sheet moves into that folder under its own name, if it is still
//     the file read, unchanged;
//  4. the decided copy takes its name in the done folder: from here on the
//     decision is taken;
//  5. the sheet and its folder go.
// A folder <token> with the decided copy still at <token> is a decision not
// taken, undone by putting the sheet back; one whose copy has left <token>
// is a decision taken, completed by removing the sheet. Every trace of a
// decision lies in or beside its folder, so a start reads the pending
// folder alone, never the done folder, which grows with every decision.
namespace {

constexpr std::string_view kDecidingPrefix = ".deciding-";

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

std::atomic<unsigned long long> decision_counter{0};

std::string decision_token() {
    return std::string(kDecidingPrefix) + std::to_string(::getpid()) + "-" +
           std::to_string(decision_counter.fetch_add(1));
}

// The id of the process that named a decision, or 0 for any other name.
long decision_pid(std::string_view name) {
    if (!name.starts_with(kDecidingPrefix)) return 0;
    name.remove_prefix(kDecidingPrefix.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size() || dash > 9)
        return 0;
    if (name.find_first_not_of("0123456789-") != std::string_view::npos ||
        name.find('-', dash + 1) != std::string_view::npos)
        return 0;
    return std::stol(std::string(name.substr(0, dash)));
}

UniqueFd open_subfolder(int dir_fd, const std::string& name) {
    return UniqueFd(
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool same_entry(int dir_a, const std::string& a, int dir_b, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::fstatat(dir_a, a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dir_b, b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Puts what the decision's folder holds back into the pending folder, under
// its own name or, when that was taken meanwhile, the first free name of the
// same pattern. A second name of the file still at its own name (a move
// between two names cut short) just goes.
std::error_code put_back(int aside, int pending) {
    std::vector<std::string> names;
    if (std::error_code ec = list_dir_at(aside, names)) return ec;
    for (const std::string& name : names) {
        if (same_entry(aside, name, pending, name)) {
            if (::unlinkat(aside, name.c_str(), 0) != 0) return last_error();
            continue;
        }
        std::string used;
        auto free_names = [&name](unsigned long long i) { return numbered_name(name, i); };
        if (std::error_code ec = rename_to_free_name_at(aside, name, pending, free_names, used))
            return ec;
    }
    return {};
}

// Undoes a decision not taken. The decided copy goes only after the sheet
// is back: until then it says what the decision's folder is.
std::error_code undo_decision(int pending, int done, const std::string& token) {
    UniqueFd aside = open_subfolder(pending, token);
    if (aside.valid()) {
        if (std::error_code ec = put_back(aside.get(), pending)) return ec;
    } else if (errno != ENOENT) {
        return last_error();
    }
    if (::unlinkat(done, token.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    if (::unlinkat(pending, token.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return last_error();
    return {};
}

// Removes the decision's folder with the sheets in it.
std::error_code remove_decided(int pending, int aside, const std::string& token) {
    std::vector<std::string> names;
    if (std::error_code ec = list_dir_at(aside, names)) return ec;
    for (const std::string& name : names) {
        if (::unlinkat(aside, name.c_str(), 0) != 0) return last_error();
    }
    if (::unlinkat(pending, token.c_str(), AT_REMOVEDIR) != 0) return last_error();
    return {};
}

// The "任务" value of the sheet `name` in the decision's folder, read from
// its header block; empty when it has none or cannot be read.
std::string task_of_decided(int aside, const std::string& name, int pending) {
    struct stat st {};
    UniqueFd fd(open_regular_from_at(aside, name, pending, st));
    std::string head;
    if (!fd.valid() || read_open_head(fd.get(), kDocHeadBytes, head)) return {};
    return header_value(parse_doc_head(head).headers, "任务").value_or("");
}

// Completes a decision taken: its sheet goes, and its task reference, which
// nobody queued, is added to `refs` once it is gone.
std::error_code complete_decision(int pending, int done, const std::string& token,
                                  std::vector<std::string>& refs) {
    UniqueFd aside = open_subfolder(pending, token);
    std::vector<std::string> taken;
    // A second name of the decided copy, left by a rename made of a link and
    // an unlink, goes first: the folder is what says the decision was taken.
    if (::unlinkat(done, token.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    if (aside.valid()) {
        std::vector<std::string> names;
        if (std::error_code ec = list_dir_at(aside.get(), names)) return ec;
        for (const std::string& name : names) {
            std::string ref = task_of_decided(aside.get(), name, pending);
            if (!ref.empty()) taken.push_back(std::move(ref));
        }
        if (std::error_code ec = remove_decided(pending, aside.get(), token)) return ec;
    } else if (errno != ENOENT) {
        return last_error();
    }
    for (std::string& ref : taken) {
        if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(std::move(ref));
    }
    return {};
}

// Whether the file `st`, at `name` in the folder, has another name there
// too: a rename made of a link and an unlink was cut short between the two.
bool named_elsewhere(int dir_fd, const std::string& name, const struct stat& st) {
    if (st.st_nlink < 2) return false;
    std::vector<std::string> names;
    (void)list_dir_at(dir_fd, names);
    for (const std::string& other : names) {
        struct stat o {};
        if (other != name && ::fstatat(dir_fd, other.c_str(), &o, AT_SYMLINK_NOFOLLOW) == 0 &&
            o.st_dev == st.st_dev && o.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// Whether the process that named a decision may still be taking it: only
// where the folder lock does not keep it out, and not this process, whose
// threads the lock does keep out.
bool may_be_deciding(const SheetFolderLock& lock, long pid) {
    if (lock.exclusive() || pid == ::getpid()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void settle_folder(const SheetFolderLock& lock, int done, std::vector<std::string>& refs) {
    const int pending = lock.folder();
    std::vector<std::string> names;
    (void)list_dir_at(pending, names);
    for (const std::string& token : names) {
        const long pid = decision_pid(token);
        struct stat st {};
        if (pid <= 0 || may_be_deciding(lock, pid) ||
            ::fstatat(pending, token.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        struct stat copy {};
        if (::fstatat(done, token.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0) {
            // The decided copy at its hidden name alone says the decision was
            // not taken; with its own name too, it was.
            if (named_elsewhere(done, token, copy))
                (void)complete_decision(pending, done, token, refs);
            else
                (void)undo_decision(pending, done, token);
        } else if (errno == ENOENT) {
            (void)complete_decision(pending, done, token, refs);
        }
    }
}

}  // namespace

std::error_code decide_locked_sheet(const SheetFolderLock& lock, const std::string& name,
                                    const struct stat& st, int done, std::string_view text,
                                    const FileTail* tail,
                                    const std::function<std::string(unsigned long long)>& names) {
    const int pending = lock.folder();
    std::string token;
    std::error_code ec;
    // A name left by an earlier process of the same id is passed over.
    for (int i = 0; i < 100; ++i) {
        token = decision_token();
        ec = ::mkdirat(pending, token.c_str(), 0700) == 0 ? std::error_code() : last_error();
        if (ec != std::errc::file_exists) break;
    }
    if (ec) return ec;
    TempName tmp = write_temp_file_at(done, "new", text, 0644, tail);
    ec = tmp.error ? tmp.error : rename_noreplace_at(done, tmp.name, done, token);
    if (ec) {
        if (!tmp.error) ::unlinkat(done, tmp.name.c_str(), 0);
        ::unlinkat(pending, token.c_str(), AT_REMOVEDIR);
        return ec;
    }
    UniqueFd aside = open_subfolder(pending, token);
    ec = aside.valid() ? move_same_file_at(pending, name, st, aside.get()) : last_error();
    std::string used;
    if (!ec) ec = rename_to_free_name_at(done, token, done, names, used);
    if (ec) {
        // Left as it is when it cannot be undone now: the next start does.
        (void)undo_decision(pending, done, token);
        return ec;
    }
    // Taken. Should the sheet not go now, the next start removes it and
    // queues its task: the error keeps the caller from queuing it too.
    return remove_decided(pending, aside.get(), token);
}

std::vector<std::string> settle_decisions(const fs::path& root) {
    std::vector<std::string> refs;
    for (const SheetKind& k : SHEET_KINDS) {
        SheetFolderLock lock;
        if (lock.take(root / k.pending_dir)) continue;
        // Without its done folder a decision cannot be told taken or not.
        const fs::path done_path = root / k.done_dir;
        UniqueFd done(::open(done_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (done.valid()) settle_folder(lock, done.get(), refs);
    }
    return refs;
}

}  // namespace hollin
