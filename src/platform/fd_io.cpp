/*
 * Read-to-end and write-all loops over a raw descriptor, both retrying calls a signal interrupted.
 */
#include "platform/fd_io.h"

#include <cerrno>

#include <unistd.h>

namespace hollin {

std::string read_all_fd(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return out;
        }
    }
}

bool write_all_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // After a short write the next pass sends the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace hollin
