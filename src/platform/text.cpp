#include "platform/text.h"

#include <utf8cpp/utf8.h>

#include <cstdint>
#include <cstring>

#include "platform/byte_scan.h"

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
    // An ASCII byte is always a character of its own, so text ending in one
    // that is no white space needs no decoding at all (the usual case).
    if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 &&
        !is_white_space(static_cast<char32_t>(s.back())))
        return s;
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

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF), the
// same verdict as utf8::is_valid; every file read and every agent line passes
// here, so runs of ASCII are skipped thirty-two bytes at a time, then eight.
bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        if (end - p >= 32 && bytes::ascii32(reinterpret_cast<const char*>(p))) {
            p += 32;
            continue;
        }
        if (end - p >= 8 && (bytes::load8(reinterpret_cast<const char*>(p)) & bytes::kHighs) == 0) {
            p += 8;
            continue;
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p < len) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += len;
    }
    return true;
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

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

}  // namespace hollin
