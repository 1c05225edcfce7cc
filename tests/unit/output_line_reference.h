// The output line scan written the plain way, a byte at a time and with plain
// searches: the tests compare the real scan's verdicts with it, so that no
// speed-up changes which lines reach the parser.
#pragma once
#include <string_view>

namespace hollin::reference {

namespace scan_detail {

// A cursor over one line for the top-level scan.
struct Scan {
    std::string_view s;
    size_t i = 0;

    bool done() const { return i >= s.size(); }
    char peek() const { return s[i]; }
    void skip_ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // At an opening quote: the raw text up to the closing quote, and whether
    // it held an escape. False when the string does not end.
    bool string(std::string_view& raw, bool& escaped) {
        size_t start = ++i;
        escaped = false;
        while (true) {
            while (i < s.size() && s[i] != '"' && s[i] != '\\') ++i;
            if (i >= s.size()) return false;
            if (s[i] == '"') {
                raw = s.substr(start, i - start);
                ++i;
                return true;
            }
            escaped = true;
            i += 2;
        }
    }

    // Skips one value of any kind. False when the line ends inside it.
    bool value() {
        if (done()) return false;
        std::string_view raw;
        bool escaped;
        if (peek() == '"') return string(raw, escaped);
        int depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                if (!string(raw, escaped)) return false;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (depth == 0) return true;
                --depth;
            } else if (c == ',' && depth == 0) {
                return true;
            }
            ++i;
            if (depth == 0 && (c == '}' || c == ']')) return true;
        }
        return depth == 0;
    }
};

// Whether `text` may hold a second "type" key: the word in quotes, or a
// "\u" escape, which could spell it.
inline bool may_hold_type_key(std::string_view text) {
    return text.find("\"type\"") != std::string_view::npos ||
           text.find("\\u") != std::string_view::npos;
}

}  // namespace scan_detail

inline bool may_be_stream_event(std::string_view line) {
    using namespace scan_detail;
    Scan sc{line};
    sc.skip_ws();
    if (sc.done() || sc.peek() != '{') return false;  // no object: never an event
    ++sc.i;
    bool seen_type = false;
    std::string_view type;
    bool type_is_string = false;
    for (;;) {
        sc.skip_ws();
        if (sc.done()) return false;
        if (sc.peek() == '}') break;
        if (sc.peek() != '"') return false;
        std::string_view key;
        bool escaped;
        if (!sc.string(key, escaped)) return false;
        if (escaped) return true;
        sc.skip_ws();
        if (sc.done() || sc.peek() != ':') return false;
        ++sc.i;
        sc.skip_ws();
        if (key == "type") {
            if (seen_type) return true;
            seen_type = true;
            if (!sc.done() && sc.peek() == '"') {
                if (!sc.string(type, escaped)) return false;
                if (escaped) return true;
                type_is_string = true;
                // The agent puts the type first. An event type settles it
                // whatever follows; any other type does when nothing after
                // it can be a second "type" key (a key spelt with escapes
                // needs "\u" to spell those letters).
                if (type == "assistant" || type == "result") return true;
                if (!may_hold_type_key(line.substr(sc.i))) return false;
            } else if (!sc.value()) {
                return false;
            }
        } else if (!sc.value()) {
            return false;
        }
        sc.skip_ws();
        if (sc.done()) return false;
        if (sc.peek() == ',') {
            ++sc.i;
            continue;
        }
        if (sc.peek() == '}') break;
        return false;
    }
    return type_is_string && (type == "assistant" || type == "result");
}

}  // namespace hollin::reference
