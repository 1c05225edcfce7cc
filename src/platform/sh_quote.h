#pragma once
#include <string>
#include <string_view>

namespace hollin {

// `s` as one word for sh: between single quotes, each single quote inside
// written as '\''. Safe for any text without NUL.
std::string sh_quote(std::string_view s);

}  // namespace hollin
