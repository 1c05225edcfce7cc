#include "platform/text.h"

#include <utf8cpp/utf8.h>

#include <cstdint>
#include <cstring>

namespace hollin {

namespace {

// Decodes one code point at s[i]; an invalid sequence yields U+FFFD and a
// length of one byte so that scanning always moves on.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    auto begin = s.begin() + static_cast<std::ptrdiff_t>(i);
    auto it = begin;
    uint32_t cp = 0;
    if (utf8::internal::validate_next(it, s.end(), cp) != utf8::internal::UTF8_OK) {
        len = 1;
        return 0xFFFD;
    }
    len = static_cast<size_t>(it - begin);
    return cp;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start_ws(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 0;
        if (!is_white_space(decode_at(s, i, len))) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end_ws(std::string_view s) {
    // Scanning forward keeps the decoding simple and still linear.
    size_t end = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 0;
        char32_t c = decode_at(s, i, len);
        i += len;
        if (!is_white_space(c)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) {
    return trim_end_ws(trim_start_ws(s));
}

bool is_valid_utf8(std::string_view s) {
    return utf8::is_valid(s.begin(), s.end());
}

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 0;
        char32_t c = decode_at(s, i, len);
        if (c == 0xFFFD && len == 1) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace hollin
