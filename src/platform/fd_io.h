#pragma once
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

// Header-only: the command-line modes are built into the executable, apart
// from the core library, and use these too.
namespace hollin {

// Reads `fd` to its end. A read error ends reading; what came before it is
// kept. Returns the bytes read.
inline std::string read_all_fd(int fd) {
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

// Writes all of `data` to `fd`, resuming after interrupts and short writes.
// Returns false when the write fails (a closed pipe, say).
inline bool write_all_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace hollin
