#include "i18n/lang.h"

#include <mutex>
#include <shared_mutex>

#include <utf8cpp/utf8.h>

namespace hollin {
namespace {

// Both values only ever refer to static texts, so they need no allocation
// and no work before main: plain views behind their own reader-writer locks.
std::shared_mutex lang_lock;
std::string_view lang_value = "zh";
std::shared_mutex pref_lock;
std::string_view pref_value = "";

std::optional<std::string_view> explicit_code(std::string_view setting) {
    for (std::string_view code : {"zh", "en", "ja"})
        if (setting == code) return code;
    return std::nullopt;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::vector<std::string> split_colons(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (auto name = ui_language_from_locale(list.substr(start, end - start)))
            out.push_back(*name);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> ui_language_from_locale(std::string_view locale) {
    std::string_view base = locale.substr(0, locale.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
    if (!utf8::is_valid(base.begin(), base.end())) return std::nullopt;
    std::string name(base);
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

std::vector<std::string> ui_languages_from_env(const EnvLookup& env) {
    if (const char* language = env("LANGUAGE")) {
        auto names = split_colons(language);
        if (!names.empty()) return names;
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = env(var);
        if (value == nullptr || *value == '\0') continue;
        if (auto name = ui_language_from_locale(value)) return {*name};
        return {};
    }
    return {};
}

std::vector<std::string> preferred_ui_languages() {
    return ui_languages_from_env(process_env);
}

std::optional<std::string> system_ui_language() {
    auto names = preferred_ui_languages();
    if (names.empty()) return std::nullopt;
    return names.front();
}

std::string_view lang_for_system_name(const std::optional<std::string>& name) {
    // The name is to be lower-cased with full Unicode rules before its prefix
    // is tested. Of all characters outside A-Z, only two lower-case to text
    // that begins with an ASCII letter: U+0130 (to "i" and a combining dot)
    // and the Kelvin sign U+212A (to "k"). Neither can start "zh" or "ja",
    // and any name that does not start with those ends as "en" whatever its
    // length, so lower-casing the first two bytes as ASCII gives the same
    // answer as the full mapping.
    std::string_view text = name ? std::string_view(*name) : std::string_view();
    if (text.size() < 2) return "en";
    char a = ascii_lower(text[0]);
    char b = ascii_lower(text[1]);
    if (a == 'z' && b == 'h') return "zh";
    if (a == 'j' && b == 'a') return "ja";
    return "en";
}

void apply_lang(std::string_view setting, const EnvLookup& env) {
    auto code = explicit_code(setting);
    std::string_view effective;
    if (code) {
        effective = *code;
    } else {
        auto names = ui_languages_from_env(env);
        effective = lang_for_system_name(names.empty() ? std::nullopt
                                                       : std::optional<std::string>(names.front()));
    }
    {
        std::unique_lock lock(lang_lock);
        lang_value = effective;
    }
    {
        std::unique_lock lock(pref_lock);
        pref_value = code ? *code : std::string_view();
    }
}

void apply_lang(std::string_view setting) {
    apply_lang(setting, process_env);
}

std::string_view current_lang() {
    std::shared_lock lock(lang_lock);
    return lang_value;
}

std::string lang_pref_of(std::string_view setting) {
    return std::string(explicit_code(setting).value_or(std::string_view()));
}

std::string current_lang_pref() {
    std::shared_lock lock(pref_lock);
    return std::string(pref_value);
}

}  // namespace hollin
