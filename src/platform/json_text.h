#pragma once
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <utf8cpp/utf8.h>

// Header-only: the guard, which links none of the core, needs it too.

namespace hollin {

namespace json_text_detail {

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
inline long escape_unit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int d = hex_digit(text[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

inline bool is_high(long u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool is_low(long u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// True when the text may hold a surrogate escape at all ("\ud" / "\uD").
inline bool may_hold_surrogate(std::string_view text) {
    for (std::size_t i = text.find("\\u"); i != std::string_view::npos;
         i = text.find("\\u", i + 2)) {
        if (i + 2 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D')) return true;
    }
    return false;
}

}  // namespace json_text_detail

// How an escape outside the JSON grammar is read.
enum class EscapeReading {
    strict,   // refused: the text is not JSON
    lenient,  // as the character after the backslash ("\u" without four hex
              // digits as "u"); a backslash that ends the text as nothing
};

// Decodes the escape whose backslash is at text[at], appends what it stands
// for to `out` when given, and returns the bytes it takes: 2, 6, or 12 for a
// surrogate pair. Half of a surrogate pair alone, as a JavaScript writer
// leaves it when it cuts a character, is valid JSON: it reads as U+FFFD, and
// the escape after it stands on its own. A strict reading returns 0 for an
// escape the grammar does not know.
inline std::size_t decode_escape(std::string_view text, std::size_t at, std::string* out,
                                 EscapeReading reading) {
    using namespace json_text_detail;
    const bool strict = reading == EscapeReading::strict;
    if (at + 1 >= text.size()) return strict ? 0 : text.size() - at;
    const char e = text[at + 1];
    char plain = e;
    switch (e) {
        case '"':
        case '\\':
        case '/':
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            const long unit = escape_unit(text, at);
            if (unit < 0) {
                if (strict) return 0;
                break;
            }
            std::size_t size = 6;
            char32_t cp = static_cast<char32_t>(unit);
            if (is_high(unit)) {
                const long low = escape_unit(text, at + 6);
                if (is_low(low)) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
                    size = 12;
                } else {
                    cp = 0xFFFD;
                }
            } else if (is_low(unit)) {
                cp = 0xFFFD;
            }
            if (out) utf8::append(cp, std::back_inserter(*out));
            return size;
        }
        default:
            if (strict) return 0;
    }
    if (out) out->push_back(plain);
    return 2;
}

// JSON text in which every escape of a lone UTF-16 surrogate ("\ud800" not
// followed by a low half, or a low half alone) is replaced by "\ufffd". A
// JavaScript writer produces such escapes when it cuts a character in half;
// the text is valid JSON, but a strict reader would refuse it. The rewrite
// keeps every byte offset, touches only escapes inside strings, and leaves
// text that is not JSON as invalid as it was. Returns `text` itself when
// nothing needs replacing, else a view of `storage`.
inline std::string_view replace_lone_surrogates(std::string_view text, std::string& storage) {
    using namespace json_text_detail;
    if (!may_hold_surrogate(text)) return text;
    bool copied = false;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        long unit = escape_unit(text, i);
        if (unit < 0) {
            ++i;  // a one-character escape, or a malformed one the reader refuses
            continue;
        }
        bool lone = is_low(unit) || (is_high(unit) && !is_low(escape_unit(text, i + 6)));
        if (is_high(unit) && !lone) {
            i += 11;  // the whole pair
            continue;
        }
        if (lone) {
            if (!copied) {
                storage.assign(text);
                copied = true;
            }
            storage.replace(i, 6, "\\ufffd");
        }
        i += 5;
    }
    return copied ? std::string_view(storage) : text;
}

}  // namespace hollin
