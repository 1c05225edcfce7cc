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

// The rows of a long list asked for: `count` of them from index `from`, and
// on to the entry `keep` wherever it stands, so that the entry shown is always
// among those a page holds.
struct ListWindow {
    std::uint64_t from = 0;
    std::uint64_t count = 0;
    std::optional<std::string> keep;
};

// The entries of `items` a window holds, as the indices [first, end); key(entry)
// is the text `keep` names an entry by.
struct WindowRows {
    std::size_t first = 0;
    std::size_t end = 0;
};

template <typename T, typename Key>
WindowRows window_rows(const std::vector<T>& items, const ListWindow& w, Key key) {
    const std::uint64_t size = items.size();
    WindowRows rows;
    rows.first = static_cast<std::size_t>(std::min(w.from, size));
    rows.end = static_cast<std::size_t>(std::min(size - rows.first, w.count) + rows.first);
    if (!w.keep) return rows;
    for (std::size_t i = rows.end; i < items.size(); ++i) {
        if (key(items[i]) == *w.keep) {
            rows.end = i + 1;
            break;
        }
    }
    return rows;
}

}  // namespace hollin
