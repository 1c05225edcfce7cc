#include "ws/discussion.h"

#include <mutex>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/timefmt.h"
#include "ws/sheets.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

Status append_unlocked(const fs::path& path, std::string_view speaker, std::string_view text,
                       std::time_t now) {
    auto read = read_text_file(path);
    if (!read) return fail(read.error());
    std::string content = std::move(*read);
    if (content.find("\n## 讨论") == std::string::npos) {
        content = std::string(trim_end_ws(content)) + "\n\n## 讨论\n";
    }
    std::string out(trim_end_ws(content));
    out += "\n\n**";
    out += speaker;
    out += "**（";
    out += format_local_time(now, "%m/%d %H:%M");
    out += "）：";
    out += trim_ws(text);
    out += '\n';
    // The caller holds the sheet lock, so an answer cannot move the sheet
    // away between the read and this write and have it re-created here.
    return write_file(path, out);
}

}  // namespace

Status append_discussion(const fs::path& path, std::string_view speaker, std::string_view text,
                         std::time_t now) {
    std::lock_guard<std::mutex> lock(sheet_mutex());
    return append_unlocked(path, speaker, text, now);
}

Result<bool> append_discussion_if_pending(const fs::path& path, std::string_view speaker,
                                          std::string_view text, std::time_t now) {
    std::lock_guard<std::mutex> lock(sheet_mutex());
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    Status appended = append_unlocked(path, speaker, text, now);
    if (!appended) return fail(appended.error());
    return true;
}

}  // namespace hollin
