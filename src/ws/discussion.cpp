#include "ws/discussion.h"

#include <sys/stat.h>

#include <string>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/timefmt.h"
#include "ws/doc.h"
#include "ws/sheets.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

std::string too_large_text() {
    return tr_args("写进去会让单子超过 {s}，所以没有写入", {{"s", mib_text(kMaxReadSize)}});
}

// The text of the sheet with the entry added at its end; the file is `fd`.
Result<std::string> with_entry(int fd, const struct stat& st, std::string_view speaker,
                               std::string_view text, std::time_t now) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadSize) return fail(too_large_text());
    Result<std::string> read = read_open_text(fd, st);
    if (!read) return read;
    std::string content = std::move(*read);
    if (content.find("\n## 讨论") == std::string::npos) {
        content = std::string(trim_end_ws(content)) + "\n\n## 讨论\n";
    }
    std::string_view entry = trim_ws(text);
    std::string_view kept = trim_end_ws(content);
    // Past the bound the sheet could no longer be shown nor discussed: the
    // entry is refused before anything is written.
    const std::string head =
        "\n\n**" + std::string(speaker) + "**（" + format_local_time(now, "%m/%d %H:%M") + "）：";
    if (kept.size() + head.size() + entry.size() + 1 > kMaxReadSize) return fail(too_large_text());
    std::string out(kept);
    out += head;
    out += entry;
    out += '\n';
    return out;
}

// Appends under the sheets' lock. A sheet that is not there at all is
// `false` when `only_if_there`, an error otherwise; one that leaves while
// the entry is written is not made again, and the write is given up. One
// that another program writes into meanwhile is read again and the entry
// added to its new text, a few times at most.
Result<bool> append_locked(const fs::path& path, std::string_view speaker, std::string_view text,
                           std::time_t now, bool only_if_there) {
    auto gone = [only_if_there](const std::error_code& ec) {
        return only_if_there && ec == std::errc::no_such_file_or_directory;
    };
    SheetFolderLock lock;
    if (std::error_code ec =
            lock.take(path.has_parent_path() ? path.parent_path() : fs::path("."))) {
        if (gone(ec)) return false;
        return fail(io_error_text(ec));
    }
    const std::string name = path.filename().native();
    for (int tries = 1;; ++tries) {
        struct stat st {};
        UniqueFd fd;
        if (std::error_code ec = open_locked_sheet(lock, name, fd, st)) {
            if (gone(ec)) return false;
            return fail(io_error_text(ec));
        }
        auto out = with_entry(fd.get(), st, speaker, text, now);
        if (!out) return fail(out.error());
        std::error_code ec = replace_locked_sheet(lock, name, st, *out);
        if (ec == edited_file_error() && tries < kSheetWriteTries) continue;
        if (ec) return fail(sheet_write_status(ec).error());
        return true;
    }
}

}  // namespace

Status append_discussion(const fs::path& path, std::string_view speaker, std::string_view text,
                         std::time_t now) {
    auto appended = append_locked(path, speaker, text, now, false);
    if (!appended) return fail(appended.error());
    return ok_status();
}

Result<bool> append_discussion_if_pending(const fs::path& path, std::string_view speaker,
                                          std::string_view text, std::time_t now) {
    return append_locked(path, speaker, text, now, true);
}

}  // namespace hollin
