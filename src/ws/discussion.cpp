#include "ws/discussion.h"

#include <mutex>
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

Status append_unlocked(const fs::path& path, std::string_view speaker, std::string_view text,
                       std::time_t now) {
    auto too_large = [] {
        return fail(
            tr_args("写进去会让单子超过 {s}，所以没有写入", {{"s", mib_text(kMaxReadSize)}}));
    };
    if (is_too_large(path)) return too_large();
    auto read = read_text_file(path);
    if (!read) return fail(read.error());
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
    if (kept.size() + head.size() + entry.size() + 1 > kMaxReadSize) return too_large();
    std::string out(kept);
    out += head;
    out += entry;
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
