#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hollin {

// The process-wide message language ("zh", "en" or "ja") and the preference
// it was derived from ("" means: follow the system).
void apply_lang(std::string_view setting);
std::string_view current_lang();
std::string current_lang_pref();

// The user's preferred UI language names, most preferred first ("ja-JP").
std::vector<std::string> preferred_ui_languages();
std::optional<std::string> system_ui_language();

}  // namespace hollin
