#include "ws/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "i18n/messages.h"
#include "platform/fs.h"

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

void close_logs_folder(const fs::path& root) {
    const fs::path dir = root / kLogsDir;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        ::fchmod(fd, 0700);
    }
    ::close(fd);
}

Status init_workspace(const fs::path& root) {
    if (has_nul(root.native()))
        return fail(io_error_text(std::make_error_code(std::errc::invalid_argument)));
    std::vector<const char*> folders(std::begin(kDocumentFolders), std::end(kDocumentFolders));
    folders.insert(folders.begin() + 2, kLogsDir);
    for (const char* folder : folders) {
        std::error_code ec;
        fs::create_directories(root / folder, ec);
        if (ec) return fail(io_error_text(ec));
    }
    close_logs_folder(root);
    std::vector<std::string> entries;
    if (std::error_code ec = list_dir(root / kProjectsDir, entries)) return fail(io_error_text(ec));
    if (!entries.empty()) return ok_status();
    fs::path sample = root / kProjectsDir / (tr("示例项目") + ".md");
    return write_file(sample, tr(kSampleProjectText));
}

void remove_leftover_temp_files(const fs::path& root) {
    for (const char* folder : kDocumentFolders) remove_stale_temp_files(root / folder);
    remove_stale_temp_files(root / kAppDir);
    remove_stale_temp_files(root / kTrashDir);
    std::vector<std::string> trash_folders;
    list_dir(root / kTrashDir, trash_folders);
    for (const std::string& name : trash_folders) remove_stale_temp_files(root / kTrashDir / name);
}

}  // namespace hollin
