#include "ws/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSampleProjectText =
    "这里用自然语言写你的项目：代码在哪（本地路径或 git/svn 地址，没有就 "
    "clone）、项目之间什么关系。\n"
    "各项目怎么测试、发版看仓库里的 README 和脚本。\n"
    "不要改 .github/ 和签名相关的文件。\n";

constexpr const char* kDocumentFolders[] = {kProjectsDir,  kTasksDir,     "确认/待确认",
                                            "确认/已确认", "验收/待验收", "验收/已验收"};

}  // namespace

Result<UniqueFd> open_app_folder(const fs::path& root, std::string_view rel, bool create) {
    UniqueFd dir;
    std::string step;
    std::error_code ec = open_folder_beneath(root, rel, create, dir, &step);
    if (ec == linked_folder_error())
        return fail(tr_args("「{path}」不是真正的文件夹（可能是链接），Hollin 不经由它读写",
                            {{"path", utf8_lossy(step)}}));
    if (ec) return fail(io_error_text(ec));
    return dir;
}

namespace {

// Takes others' access away from a folder of ours open as `dir_fd`.
void close_to_others(int dir_fd) {
    struct stat st {};
    if (::fstat(dir_fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        ::fchmod(dir_fd, 0700);
    }
}

}  // namespace

void close_logs_folder(const fs::path& root) {
    if (auto dir = open_app_folder(root, kLogsDir, false)) close_to_others(dir->get());
}

Status init_workspace(const fs::path& root) {
    if (has_nul(root.native()))
        return fail(io_error_text(std::make_error_code(std::errc::invalid_argument)));
    // The document folders may be links to folders kept elsewhere; the
    // program's own folder may not.
    std::vector<const char*> folders(std::begin(kDocumentFolders), std::end(kDocumentFolders));
    folders.insert(folders.begin() + 2, kLogsDir);
    for (const char* folder : folders) {
        if (std::string_view(folder) == kLogsDir) {
            auto logs = open_app_folder(root, kLogsDir, true);
            if (!logs) return fail(logs.error());
            close_to_others(logs->get());
            continue;
        }
        std::error_code ec;
        fs::create_directories(root / folder, ec);
        if (ec) return fail(io_error_text(ec));
    }
    std::vector<std::string> entries;
    if (std::error_code ec = list_dir(root / kProjectsDir, entries)) return fail(io_error_text(ec));
    if (!entries.empty()) return ok_status();
    fs::path sample = root / kProjectsDir / (tr("示例项目") + ".md");
    return write_file(sample, tr(kSampleProjectText));
}

void remove_leftover_temp_files(const fs::path& root) {
    for (const char* folder : kDocumentFolders) remove_stale_temp_files(root / folder);
    if (auto app = open_app_folder(root, kAppDir, false)) remove_stale_temp_files_at(app->get());
    auto trash = open_app_folder(root, kTrashDir, false);
    if (!trash) return;
    remove_stale_temp_files_at(trash->get());
    for (const char* kind : {kTasksDir, kProjectsDir}) {
        if (auto sub = open_app_folder(root, std::string(kTrashDir) + "/" + kind, false))
            remove_stale_temp_files_at(sub->get());
    }
}

}  // namespace hollin
