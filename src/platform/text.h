#pragma once
#include <string>
#include <string_view>

namespace hollin {

// White space in the Unicode sense (the White_Space property): besides the
// ASCII blanks it covers NEL, the no-break space and the ideographic space.
bool is_white_space(char32_t c);

// Trimming of Unicode white space. Bytes that are not valid UTF-8 count as
// ordinary characters, so these never fail.
std::string_view trim_ws(std::string_view s);
std::string_view trim_start_ws(std::string_view s);
std::string_view trim_end_ws(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD, as names from the file system are shown.
std::string utf8_lossy(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace hollin
