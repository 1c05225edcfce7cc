#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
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

// A window of a list that may be long: the list's length as "total" and the
// JSON array `rows` of its first entries as "rows".
inline std::string window_json(std::size_t total, const std::string& rows) {
    std::string out = "{\"total\":";
    append_json_uint(out, total);
    append_json_next_key(out, "rows");
    out += rows;
    out += '}';
    return out;
}

// How many of the first entries of `items` a window of `count` rows holds: at
// least `count`, and on to the entry whose key(entry) is `keep`, wherever it
// stands, so that the entry shown is always among them.
template <typename T, typename Key>
std::size_t window_rows(const std::vector<T>& items, std::uint64_t count,
                        const std::optional<std::string>& keep, Key key) {
    std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(count, items.size()));
    if (!keep) return rows;
    for (std::size_t i = rows; i < items.size(); ++i) {
        if (key(items[i]) == *keep) return i + 1;
    }
    return rows;
}

}  // namespace hollin
