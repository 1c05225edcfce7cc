#include "run/workspace_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "i18n/messages.h"
#include "ws/workspace.h"

namespace hollin {
namespace {

constexpr const char* kLockName = "hollin.lock";

}  // namespace

WorkspaceHold hold_workspace(const std::filesystem::path& root) {
    WorkspaceHold hold;
    auto dir = open_app_folder(root, kAppDir, true);
    if (!dir) return hold;
    UniqueFd fd(::openat(dir->get(), kLockName,
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    // Read-only workspace: a lock opened for reading serves as well.
    if (!fd.valid() && (errno == EACCES || errno == EROFS))
        fd.reset(::openat(dir->get(), kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return hold;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        hold.lock = std::move(fd);
    } else if (errno == EWOULDBLOCK) {
        hold.elsewhere = true;
    }
    return hold;
}

bool is_lock_of(int lock, const std::filesystem::path& root) {
    if (lock < 0) return false;
    auto dir = open_app_folder(root, kAppDir, false);
    struct stat held {
    }, named{};
    return dir && ::fstat(lock, &held) == 0 &&
           ::fstatat(dir->get(), kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::string held_elsewhere_text(const std::filesystem::path& root) {
    return tr_args(
        "工作区「{path}」正由另一个 Hollin "
        "使用：这个窗口不定时也不运行其中的任务。关掉另一个后重新打开 Hollin",
        {{"path", root.string()}});
}

}  // namespace hollin
