#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace hollin {

// The process-wide message language ("zh", "en" or "ja") and the preference
// it was derived from ("" means: follow the system).
void apply_lang(std::string_view setting);
std::string_view current_lang();
std::string current_lang_pref();
// The preference a setting stands for: "zh", "en", "ja", or "" for anything
// else (follow the system).
std::string lang_pref_of(std::string_view setting);

// The user's preferred UI language names, most preferred first ("ja-JP").
std::vector<std::string> preferred_ui_languages();
std::optional<std::string> system_ui_language();

// Preferred UI languages from the locale variables: LANGUAGE (a colon list),
// else the first non-empty of LC_ALL, LC_MESSAGES, LANG. "ll_CC.codeset@mod"
// becomes "ll-CC"; "C" and "POSIX" name no language.
std::vector<std::string> ui_languages_from_env(const EnvLookup& env);

// One locale name as a UI language name ("pt_BR.UTF-8" -> "pt-BR"), or none
// for "C", "POSIX", empty or invalid UTF-8 names.
std::optional<std::string> ui_language_from_locale(std::string_view locale);

// The message language for a system UI language name (none counts as "").
std::string_view lang_for_system_name(const std::optional<std::string>& name);

// apply_lang with the system's languages taken from `env`.
void apply_lang(std::string_view setting, const EnvLookup& env);

}  // namespace hollin
