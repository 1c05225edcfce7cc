/*
 * Walks UTF-8 by scalar value; invalid bytes give U+FFFD and a one-byte step.
 */
#include "platform/unicode_text.h"

#include <utf8cpp/utf8.h>

namespace hollin {

char32_t utf8_next(std::string_view s, size_t& i) {
    auto it = s.begin() + static_cast<std::ptrdiff_t>(i);
    auto start = it;
    try {
        char32_t c = utf8::next(it, s.end());
        i += static_cast<size_t>(it - start);
        return c;
    } catch (const utf8::exception&) {
        i += 1;
        return 0xFFFD;
    }
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    // Each call moves i at least one byte, so the loop ends and n counts calls.
    for (size_t i = 0; i < s.size(); ++n) utf8_next(s, i);
    return n;
}

}  // namespace hollin
