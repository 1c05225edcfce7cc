/*
 * Tests how the UI language is picked. Locale environment variables become hyphenated tags, a
 * system tag maps to zh, ja or en, and apply_lang keeps the chosen language and the stored
 * preference as process-wide state. Most tests pass a fake environment lookup, so results do not
 * depend on the machine. Tests that change the global language use LangTest, whose TearDown
 * restores it for later tests.
 */
#include "i18n/lang.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace hollin {
namespace {

using Env = std::map<std::string, std::string>;
using testing::fake_env;

class LangTest : public ::testing::Test {
  protected:
    // Back to the start-up state that other tests in this process expect:
    // Chinese, following the system.
    void TearDown() override {
        // Every name other than LANG reads as unset because the lookup returns nullptr for it.
        apply_lang("", [](const char* name) -> const char* {
            return std::string_view(name) == "LANG" ? "zh_CN.UTF-8" : nullptr;
        });
    }
};

TEST(LangInitial, ChineseAndNoPreferenceBeforeAnyApply) {
    // Re-executes the test binary so that no earlier test has set the language.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only when both initial checks hold. The empty pattern places no
    // demand on its stderr.
    EXPECT_EXIT(
        {
            bool initial = current_lang() == "zh" && current_lang_pref().empty();
            std::exit(initial ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// One row: a label for failure messages, the fake environment, and the expected tags in order.
struct EnvCase {
    const char* what;
    Env env;
    std::vector<std::string> languages;
};

TEST(UiLanguages, FromLocaleVariables) {
    // Per the rows, a LANGUAGE colon list wins when it yields at least one usable entry. Otherwise
    // the first non-empty of LC_ALL, LC_MESSAGES and LANG decides, and C, C.UTF-8 or POSIX there
    // yields nothing and hides later variables. Codeset and modifier are dropped and underscores
    // become hyphens, so sr_RS.UTF-8@latin gives sr-RS.
    const EnvCase cases[] = {
        {"nothing set", {}, {}},
        {"LANG only", {{"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}},
        {"codeset and modifier dropped", {{"LANG", "sr_RS.UTF-8@latin"}}, {"sr-RS"}},
        {"modifier without codeset", {{"LANG", "ca_ES@valencia"}}, {"ca-ES"}},
        {"language only", {{"LANG", "fr"}}, {"fr"}},
        {"LC_ALL before LC_MESSAGES and LANG",
         {{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "ja_JP"}, {"LANG", "en_US"}},
         {"zh-TW"}},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "ja_JP"}, {"LANG", "en_US"}}, {"ja-JP"}},
        {"empty counts as unset", {{"LC_ALL", ""}, {"LANG", "ja_JP"}}, {"ja-JP"}},
        {"C gives nothing", {{"LANG", "C"}}, {}},
        {"C.UTF-8 gives nothing", {{"LANG", "C.UTF-8"}}, {}},
        {"POSIX gives nothing", {{"LANG", "POSIX"}}, {}},
        {"LC_ALL=C hides LANG", {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, {}},
        {"LANGUAGE list first",
         {{"LANGUAGE", "ja_JP:en_US:zh"}, {"LANG", "fr_FR.UTF-8"}},
         {"ja-JP", "en-US", "zh"}},
        {"LANGUAGE skips empty and C pieces", {{"LANGUAGE", ":C:de_DE::"}}, {"de-DE"}},
        {"LANGUAGE without a language falls back",
         {{"LANGUAGE", ""}, {"LANG", "ja_JP"}},
         {"ja-JP"}},
        {"LANGUAGE of only C falls back", {{"LANGUAGE", "C"}, {"LANG", "zh_CN"}}, {"zh-CN"}},
        {"invalid UTF-8 skipped", {{"LANGUAGE", "\xff\xfe:ja"}}, {"ja"}},
        {"invalid UTF-8 locale gives nothing", {{"LANG", "\xc3"}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui_languages_from_env(fake_env(c.env)), c.languages) << c.what;
}

// Every underscore becomes a hyphen, so zh_Hant_TW gives zh-Hant-TW. An empty name, or one with
// nothing before '.' or '@', gives nullopt.
TEST(UiLanguages, NameForms) {
    EXPECT_EQ(ui_language_from_locale("pt_BR.UTF-8"), "pt-BR");
    EXPECT_EQ(ui_language_from_locale("zh_Hant_TW"), "zh-Hant-TW");
    EXPECT_EQ(ui_language_from_locale(".UTF-8"), std::nullopt);
    EXPECT_EQ(ui_language_from_locale("@euro"), std::nullopt);
    EXPECT_EQ(ui_language_from_locale(""), std::nullopt);
}

TEST(LangForSystemName, PrefixAfterLowerCasing) {
    // Only the first two characters after ASCII lower-casing decide. They give zh or ja, and
    // anything else, including a missing, empty or one-character name, gives en. So zhx gives zh
    // and z-h gives en.
    const std::pair<std::optional<std::string>, std::string_view> cases[] = {
        {std::nullopt, "en"},
        {"", "en"},
        {"z", "en"},  // one character
        {"j", "en"},
        {"zh", "zh"},
        {"zh-CN", "zh"},
        {"ZH-TW", "zh"},
        {"Ja-JP", "ja"},
        {"jA", "ja"},
        {"zhx", "zh"},  // prefix test only
        {"en-US", "en"},
        {"fr-FR", "en"},
        {"z-h", "en"},
        // Characters outside ASCII that look like or lower-case to Latin
        // letters never make "zh" or "ja".
        {"\xE2\x84\xAA"
         "a",
         "en"},  // KELVIN SIGN + a
        {"\xC4\xB0"
         "ja",
         "en"},                              // I WITH DOT ABOVE
        {"\xEF\xBC\xBA\xEF\xBC\xA8", "en"},  // FULLWIDTH Z H
        {"\xEF\xBC\xAA\xEF\xBD\x81", "en"},  // FULLWIDTH J a
        {"\xCE\x96\xCE\x97", "en"},          // GREEK ZETA ETA
        {"\xD0\x97", "en"},                  // CYRILLIC ZE (2 bytes)
    };
    // value_or gives a readable label when the name is nullopt.
    for (const auto& [name, lang] : cases)
        EXPECT_EQ(lang_for_system_name(name), lang) << name.value_or("<none>");
}

// An exact code wins over any system locale and is also stored as the preference.
TEST_F(LangTest, ExplicitSettingIgnoresTheSystem) {
    apply_lang("ja", fake_env({{"LANG", "en_US.UTF-8"}}));
    EXPECT_EQ(current_lang(), "ja");
    EXPECT_EQ(current_lang_pref(), "ja");
    apply_lang("en", fake_env({{"LANG", "zh_CN.UTF-8"}}));
    EXPECT_EQ(current_lang(), "en");
    EXPECT_EQ(current_lang_pref(), "en");
    apply_lang("zh", fake_env({{"LANG", "ja_JP.UTF-8"}}));
    EXPECT_EQ(current_lang(), "zh");
    EXPECT_EQ(current_lang_pref(), "zh");
}

TEST_F(LangTest, EmptySettingFollowsTheFirstSystemLanguage) {
    struct Case {
        Env env;
        std::string_view lang;
    };
    // An empty setting uses only the first system language, through the same prefix rule. So
    // fr_FR:ja_JP gives en, not ja, and the preference stays empty.
    const Case cases[] = {
        {{{"LANGUAGE", "zh_TW:en_US"}}, "zh"},
        {{{"LANGUAGE", "fr_FR:ja_JP"}}, "en"},  // only the first one counts
        {{{"LANGUAGE", "Ja_JP"}}, "ja"},
        {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
        {{}, "en"},  // no system language
        {{{"LANG", "C"}}, "en"},
        {{{"LANGUAGE", "j"}}, "en"},  // one-character name
    };
    for (const auto& c : cases) {
        apply_lang("", fake_env(c.env));
        EXPECT_EQ(current_lang(), c.lang);
        EXPECT_EQ(current_lang_pref(), "");
    }
}

TEST_F(LangTest, NonCodeSettingsFollowTheSystemAndAreHeldAsEmpty) {
    // Only exact lowercase codes count. Upper case, a region suffix, full names and stray spaces
    // all act like an empty setting.
    for (std::string_view setting : {"EN", "zh-CN", "english", "ZH", "j", "zh ", " ja"}) {
        // Starting from ja shows that the next call replaced the state instead of keeping it.
        apply_lang("ja", fake_env({}));
        apply_lang(setting, fake_env({{"LANG", "zh_CN.UTF-8"}}));
        EXPECT_EQ(current_lang(), "zh") << setting;
        EXPECT_EQ(current_lang_pref(), "") << setting;
    }
}

// Nothing is cached. Each call with an empty setting queries the lookup again, which the asked
// counter proves.
TEST_F(LangTest, EverySystemFollowingCallAsksTheSystemAgain) {
    apply_lang("ja", fake_env({{"LANG", "en_US"}}));
    int asked = 0;
    EnvLookup counting = [&asked](const char* name) -> const char* {
        ++asked;
        return std::string_view(name) == "LANG" ? "zh_CN.UTF-8" : nullptr;
    };
    apply_lang("", counting);
    EXPECT_EQ(current_lang(), "zh");
    EXPECT_EQ(current_lang_pref(), "");
    int first = asked;
    EXPECT_GT(first, 0);
    apply_lang("", counting);
    EXPECT_GT(asked, first);
}

// EXPECT failures do not abort the test, so the variable is still removed afterwards, and TearDown
// then restores zh.
TEST_F(LangTest, ProcessEnvironmentIsRead) {
    // The default overload reads the real environment of the process.
    ASSERT_EQ(setenv("LANGUAGE", "ja_JP", 1), 0);
    apply_lang("");
    EXPECT_EQ(current_lang(), "ja");
    // system_ui_language reads the same real environment and returns the full tag, not the mapped
    // code.
    EXPECT_EQ(system_ui_language(), "ja-JP");
    unsetenv("LANGUAGE");
}

TEST(ProcessEnv, NamesWithEqualsFindNothing) {
    ASSERT_EQ(setenv("HOLLIN_LANG_TEST", "SLOT_USER=value", 1), 0);
    EXPECT_STREQ(process_env("HOLLIN_LANG_TEST"), "SLOT_USER=value");
    // The raw entry begins with HOLLIN_LANG_TEST=SLOT_USER=, so prefix matching could find it. A
    // name containing '=' must instead find nothing.
    EXPECT_EQ(process_env("HOLLIN_LANG_TEST=SLOT_USER"), nullptr);
    unsetenv("HOLLIN_LANG_TEST");
}

}  // namespace
}  // namespace hollin
