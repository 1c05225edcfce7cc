#pragma once
#include <ctime>
#include <string>

namespace hollin {

// Formats a moment in the local time zone with a strftime format.
std::string format_local_time(std::time_t t, const char* format);

// The current moment (whole seconds).
std::time_t now_seconds();

}  // namespace hollin
