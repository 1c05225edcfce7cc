#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"
#include "platform/json_record.h"
#include "platform/json_write.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "ws/doc.h"
#include "ws/task.h"
#include "ws/tasks.h"

namespace hollin {

// A kind of sheet with its folders (relative to the workspace root) and the
// answer options offered when a sheet names none.
struct SheetKind {
    std::string_view kind;
    std::string_view pending_dir;
    std::string_view done_dir;
    std::vector<std::string> default_options;
};

extern const std::vector<SheetKind> SHEET_KINDS;

// Exact, case-sensitive lookup; nullptr for any other kind.
const SheetKind* find_sheet_kind(std::string_view kind);

// One pending sheet as listed.
struct Sheet {
    std::string file;
    std::string task;
    std::string task_id;
    std::string title;
    std::string link;
    std::vector<std::string> options;
    std::string suggestion;
    std::string body;
    std::int64_t modified = 0;
    // The file's size when it is too large to be read whole, else 0: only
    // its header block was read, and `body` is a line saying so.
    std::uint64_t too_large = 0;
};

// Resolves a sheet's task reference: by id first, then by name, each the
// first task in list order.
// The tasks must outlive the lookup.
class TaskLookup {
  public:
    explicit TaskLookup(const SharedTasks& tasks);
    const Task* find(const std::string& ref) const;

  private:
    void add(const Task& task);

    std::unordered_map<std::string_view, const Task*> by_id_;
    std::unordered_map<std::string_view, const Task*> by_name_;
};

// The pending sheets of a kind, oldest first; never fails.
std::vector<Sheet> load_sheets(const std::filesystem::path& root, std::string_view kind);

// The pending sheets of a kind as the compact JSON text of the array of
// sheet_to_json values load_sheets would give. The sheets' tasks are loaded
// with `repair` as load_shared_tasks takes it: off in a window that does not
// hold the workspace.
std::string pending_sheets_json(const std::filesystem::path& root, std::string_view kind,
                                bool repair);

// A window of them: {"total": every pending sheet of the kind, "rows": the
// sheets of the window, `keep` naming a sheet by file}.
std::string pending_sheets_window_json(const std::filesystem::path& root, std::string_view kind,
                                       const ListWindow& window, bool repair);

// How many sheets load_sheets would list, without looking up their tasks.
std::uint64_t count_sheets(const std::filesystem::path& root, std::string_view kind);

// The name on disk of the sheet `file` of `folder` as a listing gives it: a
// name that is not valid UTF-8 is listed with replacement characters and
// found again here when one file alone gives that listed form; otherwise
// `file` itself.
std::string sheet_file_on_disk(const std::filesystem::path& folder, std::string_view file);

// Stamps the answer into the sheet and moves it to the done folder (under a
// free name); returns the sheet's "任务" value or the empty text. The move
// is taken in steps that settle_decisions completes or undoes after a crash
// at any of them, so that the sheet ends decided once or still pending.
Result<std::string> answer_sheet(const std::filesystem::path& root, std::string_view kind,
                                 std::string_view file, std::string_view result,
                                 std::string_view note, std::time_t now = std::time(nullptr));

// Completes or undoes the decisions of the workspace's sheets that a
// program which died while taking them left half-taken: a sheet whose
// decided copy is in its done folder leaves its pending folder, any other
// goes back to it. Returns the "任务" values of the sheets decided so, once
// each, whose tasks nobody queued yet. Only for a workspace this program
// holds.
std::vector<std::string> settle_decisions(const std::filesystem::path& root);

// The first "任务" header, if any.
std::optional<Header> take_task_header(Headers headers);

Json sheet_to_json(const Sheet& sheet);

// Serialises every read-modify-write of a pending sheet: answering, appending
// a discussion entry, and a discussion's check that its sheet is still
// pending. Never taken while another store lock is held.
std::mutex& sheet_mutex();

// The lock every read-modify-write of a sheet takes on the sheet's folder:
// the threads of this process are kept out by sheet_mutex(), other Hollin
// processes on the same workspace by a lock on the folder itself, which
// goes with its holder, whatever ends it.
class SheetFolderLock {
  public:
    SheetFolderLock() = default;
    ~SheetFolderLock();
    SheetFolderLock(const SheetFolderLock&) = delete;
    SheetFolderLock& operator=(const SheetFolderLock&) = delete;

    // Waits for both locks; the error of opening the folder otherwise.
    std::error_code take(const std::filesystem::path& folder);
    // The folder, open.
    int folder() const { return folder_.get(); }
    // Whether other processes are kept out too: not on a file system that
    // has no such lock for a folder.
    bool exclusive() const { return exclusive_; }

  private:
    std::unique_lock<std::mutex> threads_;
    UniqueFd folder_;
    bool exclusive_ = false;
};

// A sheet of a locked folder opened for a rewrite: `st` is what was read,
// the file a link at the name leads to.
std::error_code open_locked_sheet(const SheetFolderLock& lock, const std::string& name,
                                  UniqueFd& fd, struct stat& st);

// How many times a write to a sheet that another program writes into
// meanwhile starts again from the sheet's new text before it gives up.
inline constexpr int kSheetWriteTries = 3;

// The one way a sheet's new text replaces it: only while the name still
// holds the file that was read (`st`), unchanged since, so that a sheet
// moved, decided or replaced meanwhile by another program is never made
// again, and one written in place meanwhile (an editor saving in place, the
// agent's own writes) is never overwritten. edited_file_error() asks for the
// write to start again from the new text; sheet_write_status says any error
// to the person.
std::error_code replace_locked_sheet(const SheetFolderLock& lock, const std::string& name,
                                     const struct stat& st, std::string_view text,
                                     const FileTail* tail = nullptr);
// The one way a sheet leaves its pending folder: `text` (then `tail`) is its
// decided copy, which takes the first name `names` gives that is free in
// the done folder open as `done_dir`, under the same conditions as
// replace_locked_sheet and with the same errors. Nothing changes when it
// fails, and a crash leaves what settle_decisions sets right.
std::error_code decide_locked_sheet(const SheetFolderLock& lock, const std::string& name,
                                    const struct stat& st, int done_dir, std::string_view text,
                                    const FileTail* tail,
                                    const std::function<std::string(unsigned long long)>& names);
// A write given up because of the sheet says it in the person's language;
// any other error is the I/O text.
Status sheet_write_status(const std::error_code& ec);

}  // namespace hollin
