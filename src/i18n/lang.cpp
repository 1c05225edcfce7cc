#include "i18n/lang.h"

namespace hollin {

// Temporary: replaced by the real language state.
void apply_lang(std::string_view) {}
std::string_view current_lang() { return "zh"; }
std::string current_lang_pref() { return {}; }
std::vector<std::string> preferred_ui_languages() { return {}; }
std::optional<std::string> system_ui_language() { return std::nullopt; }

}  // namespace hollin
