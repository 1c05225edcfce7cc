/*
 * Finds the per-user folders the program uses: the home folder, the configuration folder and this
 * executable's path. config_dir takes XDG_CONFIG_HOME, then the home folder's .config, and only
 * when both are missing a per-user folder under TMPDIR or /tmp; that last case alone is checked on
 * disk. prepare_config_dir and config_dir_trusted both go through is_private_dir, which requires a
 * real directory owned by the effective user and narrows its mode to 0700. The environment is read
 * again on every call, so results follow any change to it.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "i18n/messages.h"

namespace hollin {
namespace {

constexpr const char* kAppFolder = "vantry";

// A relative or empty value counts as unset: a relative HOME gives an empty path, so callers fall
// through to their next source.
std::filesystem::path absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return {};
    std::filesystem::path p(v);
    return p.is_absolute() ? p : std::filesystem::path();
}

// The folder that takes the configuration base's place when no home or
// XDG_CONFIG_HOME can be found: per user, so users never share it.
std::filesystem::path private_fallback_base() {
    std::filesystem::path tmp = absolute_env("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    // For uid 1000 and no TMPDIR this gives /tmp/vantry-1000.
    return tmp / ("vantry-" + std::to_string(getuid()));
}

std::filesystem::path config_base() {
    std::filesystem::path base = absolute_env("XDG_CONFIG_HOME");
    if (!base.empty()) return base;
    std::filesystem::path home = home_dir();
    if (!home.empty()) return home / ".config";
    return {};
}

// The fallback folder must be a directory (not a link to one) and ours; it is
// closed to everyone else if it was not.
bool is_private_dir(const std::filesystem::path& dir, std::string* why) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        *why = std::system_category().message(errno);
        return false;
    }
    // lstat does not follow links, so a symbolic link in the folder's place fails here, with the
    // folder's path as the reason.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        *why = dir.string();
        return false;
    }
    // Any group or other bit leads to the chmod: mode 0755 gives 0755 & 077 = 055, so the folder
    // becomes 0700.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        *why = std::system_category().message(errno);
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path home_dir() {
    std::filesystem::path home = absolute_env("HOME");
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, and a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::filesystem::path config_dir() {
    std::filesystem::path base = config_base();
    if (base.empty()) base = private_fallback_base();
    return base / kAppFolder;
}

bool config_dir_trusted() {
    if (!config_base().empty()) return true;
    std::string why;
    std::filesystem::path base = private_fallback_base();
    struct stat st {};
    if (lstat(base.c_str(), &st) != 0) return true;  // nothing there yet to distrust
    return is_private_dir(base, &why);
}

Status prepare_config_dir() {
    std::error_code ec;
    if (!config_base().empty()) {
        std::filesystem::create_directories(config_dir(), ec);
        return ok_status();
    }
    if (auto st = ensure_private_dir(private_fallback_base()); !st) return st;
    if (mkdir(config_dir().c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(std::system_category().message(errno));
    }
    return ok_status();
}

Status ensure_private_dir(const std::filesystem::path& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(std::system_category().message(errno));
    }
    std::string why;
    if (!is_private_dir(dir, &why)) {
        return fail(tr_args("文件夹不是本用户私有的，没有使用：{e}", {{"e", why}}));
    }
    return ok_status();
}

std::filesystem::path executable_path() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // A result as long as the buffer may be a cut path, so the buffer doubles (4096, 8192,
        // ...) and the read repeats.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string p(buf.data(), static_cast<size_t>(n));
            const std::string deleted = " (deleted)";
            if (p.size() > deleted.size() && p.ends_with(deleted)) {
                p.resize(p.size() - deleted.size());
            }
            return p;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace hollin
