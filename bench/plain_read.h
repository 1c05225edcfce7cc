#pragma once
// The baseline both refresh benchmarks measure against: reading files with
// plain system calls, nothing parsed, nothing kept.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace bench {

// The bytes of one file, read and thrown away.
inline std::size_t read_whole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[65536];
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<std::size_t>(n);
    ::close(fd);
    return total;
}

// Every file of a folder (hidden ones left out), read once.
inline std::size_t read_folder(const std::string& folder) {
    std::size_t total = 0;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        total += read_whole(folder + "/" + e->d_name);
    }
    ::closedir(d);
    return total;
}

}  // namespace bench
