#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hollin {

// JSON text written straight into a string, for replies built often enough
// that building a value tree first would cost more than the rest of the work.
// Every function writes exactly what the compact dump of the same value
// writes: characters outside ASCII stay UTF-8, control characters are
// escaped, and bytes that are not UTF-8 become U+FFFD.

void append_json_string(std::string& out, std::string_view s);
void append_json_strings(std::string& out, const std::vector<std::string>& items);
void append_json_uint(std::string& out, std::uint64_t v);
void append_json_int(std::string& out, std::int64_t v);
void append_json_bool(std::string& out, bool v);

// `"key":` for a key that needs no escaping.
inline void append_json_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

// `,"key":`, the start of every member but the first.
inline void append_json_next_key(std::string& out, std::string_view key) {
    out += ',';
    append_json_key(out, key);
}

}  // namespace hollin
