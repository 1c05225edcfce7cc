/*
 * Local-time formatting with strftime, and the current time in seconds.
 */
#include "platform/timefmt.h"

namespace hollin {

std::string format_local_time(std::time_t t, const char* format) {
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return {};
    char buf[128];
    // Text that does not fit the 128 bytes yields an empty string.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::time_t now_seconds() {
    return std::time(nullptr);
}

}  // namespace hollin
