#pragma once
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hollin {

using MessageArgs = std::vector<std::pair<std::string_view, std::string>>;

// Native messages are written in Chinese at their call site; that text is the
// key into the message table.
std::string tr(std::string_view key);
// Translates `key`, then fills each "{name}" placeholder with its value, pair
// by pair in the order given. Values are never translated.
std::string tr_args(std::string_view key, const MessageArgs& args);
// The current language's name in Chinese, for the prompts given to the agent.
std::string_view lang_name();
// The rule on the language of the agent's texts, for the run prompt.
std::string_view prompt_lang_rule();

struct MessageRow {
    std::string_view zh;
    std::string_view en;
    std::string_view ja;
};

// Every row of the message table, in table order.
std::span<const MessageRow> message_table();

}  // namespace hollin
