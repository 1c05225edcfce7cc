#include "i18n/messages.h"

namespace hollin {

// Temporary: replaced by the message table.
std::string tr(std::string_view key) { return std::string(key); }
std::string tr_args(std::string_view key, const MessageArgs&) { return std::string(key); }
std::string_view lang_name() { return "中文"; }
std::string_view prompt_lang_rule() { return ""; }

}  // namespace hollin
