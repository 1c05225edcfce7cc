#pragma once
#include <cstddef>
#include <string_view>

namespace hollin {

// The scalar value at byte `i`, moving `i` past it; an invalid byte gives
// U+FFFD and a step of one byte.
char32_t utf8_next(std::string_view s, size_t& i);

// Number of Unicode scalar values; an invalid byte counts as one.
size_t utf8_length(std::string_view s);

}  // namespace hollin
