#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace hollin {

namespace {

Error os_error(const std::string& what) {
    return fail(what + ": " + std::strerror(errno));
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    std::string tmpl = path.string() + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return os_error(path.string());
    struct stat st {};
    unsigned final_mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode;
    ::fchmod(fd, final_mode);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error err = os_error(path.string());
            ::close(fd);
            ::unlink(tmpl.c_str());
            return err;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    int synced = ::fsync(fd);
    int closed = ::close(fd);
    if (synced != 0 || closed != 0) {
        Error err = os_error(path.string());
        ::unlink(tmpl.c_str());
        return err;
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        Error err = os_error(path.string());
        ::unlink(tmpl.c_str());
        return err;
    }
    return ok_status();
}

}  // namespace hollin
