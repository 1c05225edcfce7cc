#pragma once
#include <string>
#include <string_view>

namespace hollin {

// Reads `fd` to its end. A read error ends reading; what came before it is
// kept. Returns the bytes read.
std::string read_all_fd(int fd);

// Writes all of `data` to `fd`, resuming after interrupts and short writes.
// Returns false when the write fails (a closed pipe, say).
bool write_all_fd(int fd, std::string_view data);

}  // namespace hollin
