#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hollin {

using MessageArgs = std::vector<std::pair<std::string_view, std::string>>;

// Native messages are written in Chinese at their call site; that text is the
// key into the message table.
std::string tr(std::string_view key);
std::string tr_args(std::string_view key, const MessageArgs& args);
std::string_view lang_name();
std::string_view prompt_lang_rule();

}  // namespace hollin
