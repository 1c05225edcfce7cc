/*
 * Tests where the settings file lives, its exact rendered bytes, saving the App's state into it,
 * and parsing it back with refusals worded in the chosen language. settings_path picks the file
 * from VANTRY_SETTINGS, XDG_CONFIG_HOME or HOME. save_settings writes root, paused, the global
 * ACCEPT_ON and the current language, and parse_settings reads the object or list form back into a
 * Settings value. The tests change environment variables and the language, and several switch back
 * to Chinese at the end because other tests expect Chinese messages.
 */
#include "run/settings.h"

#include "i18n/lang.h"
#include "i18n/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace hollin;

namespace {

using hollin::testing::get_file;
using hollin::testing::put_file;
using hollin::testing::TempDir;

// The words in Latin letters of `text` that are not in `allowed`: in a Chinese
// or Japanese text, what is left there is English that slipped in.
std::set<std::string> latin_words(const std::string& text, const std::set<std::string>& allowed) {
    // The bound runs one past the end so that a sentinel space closes a word that ends the text.
    // isalpha gets an unsigned char; in the default C locale, UTF-8 bytes of Chinese or Japanese
    // are not letters, so they split words.
    std::set<std::string> found;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ' ';
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += c;
            continue;
        }
        if (!word.empty() && !allowed.count(word)) found.insert(word);
        word.clear();
    }
    return found;
}

}  // namespace

TEST(SettingsPath, OverrideAndConfigFolder) {
    TempDir tmp;
    ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("VANTRY_SETTINGS", "rel/s.json", 1);
    // A non-empty override is used as given, even when relative. An empty override, or the one
    // starting with the byte \xFF, falls back to HOME/.config/vantry. XDG_CONFIG_HOME is used only
    // when it is absolute.
    EXPECT_EQ(settings_path(), fs::path("rel/s.json"));
    ::setenv("VANTRY_SETTINGS", "", 1);
    EXPECT_EQ(settings_path(), tmp.path() / "home/.config/vantry/settings.json");
    ::setenv("VANTRY_SETTINGS", "\xFF/s.json", 1);
    EXPECT_EQ(settings_path(), tmp.path() / "home/.config/vantry/settings.json");
    ::unsetenv("VANTRY_SETTINGS");
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "xdg").c_str(), 1);
    EXPECT_EQ(settings_path(), tmp.path() / "xdg/vantry/settings.json");
    ::setenv("XDG_CONFIG_HOME", "relative/xdg", 1);
    EXPECT_EQ(settings_path(), tmp.path() / "home/.config/vantry/settings.json");
}

TEST(SettingsFile, ExactBytes) {
    // Keys come in the order root, paused, accept, lang, with two-space indents and no final
    // newline. Non-ASCII text is written as is, while backslash and quote are escaped.
    EXPECT_EQ(render_settings("/home/李/工作 区", true, false, "ja"),
              "{\n  \"root\": \"/home/李/工作 区\",\n  \"paused\": true,\n  \"accept\": false,\n"
              "  \"lang\": \"ja\"\n}");
    EXPECT_EQ(render_settings("C:\\a\"b", false, true, ""),
              "{\n  \"root\": \"C:\\\\a\\\"b\",\n  \"paused\": false,\n  \"accept\": true,\n"
              "  \"lang\": \"\"\n}");
}

TEST(SettingsFile, SaveWritesTheStateAndCreatesFolders) {
    TempDir tmp;
    const fs::path target = tmp.path() / "a/b/c/settings.json";
    ::setenv("VANTRY_SETTINGS", target.c_str(), 1);
    apply_lang("");  // other tests may have left a language preference behind
    AppState init;
    init.root = "/srv/工作区";
    init.paused = true;
    App app = App::create(std::move(init));
    // The file takes ACCEPT_ON and the language as they are at the moment of saving. Both are
    // reset right afterwards, so later tests start from off and Chinese.
    ACCEPT_ON = true;
    apply_lang("ja");
    save_settings(app);
    ACCEPT_ON = false;
    apply_lang("zh");  // other tests expect Chinese messages
    const std::string want =
        "{\n  \"root\": \"/srv/工作区\",\n  \"paused\": true,\n  \"accept\": true,\n"
        "  \"lang\": \"ja\"\n}";
    EXPECT_EQ(get_file(target), want);
    auto back = parse_settings(get_file(target));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, (Settings{fs::path("/srv/工作区"), true, true, "ja"}));

    // A save replaces the whole file: an extra key is dropped.
    std::ofstream(target) << R"({"root":"/x","paused":false,"extra":[1,{"a":2}],"lang":"xx"})";
    ASSERT_TRUE(parse_settings(get_file(target)));
    app.lock()->paused = false;
    save_settings(app);
    // This save writes lang zh and accept false, because both were changed back before it.
    EXPECT_EQ(get_file(target),
              "{\n  \"root\": \"/srv/工作区\",\n  \"paused\": false,\n"
              "  \"accept\": false,\n  \"lang\": \"zh\"\n}");
    ::unsetenv("VANTRY_SETTINGS");
}

TEST(SettingsFile, SaveIntoAnUnwritablePlaceSaysWhatFailed) {
    ::setenv("VANTRY_SETTINGS", "/dev/null/x/settings.json", 1);
    App app = App::create(AppState{});
    Status saved = save_settings(app);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              tr_args("设置没有保存：{e}", {{"e", "/dev/null/x/settings.json: Not a directory"}}));
    EXPECT_FALSE(fs::exists("/dev/null/x/settings.json"));
    ::unsetenv("VANTRY_SETTINGS");
}

TEST(SettingsReader, AcceptsAndRefuses) {
    struct Case {
        std::string text;
        bool ok;
        Settings want;
    };
    // The object form needs paused. root may be null or absent, accept and lang default to false
    // and empty, and unknown keys, even nested ones, are skipped. The list form takes 2 to 4
    // values in the order root, paused, accept, lang. Duplicate keys, wrong types, trailing text,
    // a leading UTF-8 byte order mark and a bare string are refused.
    const Case cases[] = {
        {R"({"paused":false})", true, {std::nullopt, false, false, ""}},
        {R"({"root":null,"paused":true})", true, {std::nullopt, true, false, ""}},
        {R"({"root":"/w","paused":false,"accept":true,"lang":"fr"})",
         true,
         {fs::path("/w"), false, true, "fr"}},
        {" \r\n\t{\"paused\":false,\"x\":{\"paused\":1}} \n",
         true,
         {std::nullopt, false, false, ""}},
        {R"(["/w",true])", true, {fs::path("/w"), true, false, ""}},
        {R"([null,false,true,"en"])", true, {std::nullopt, false, true, "en"}},
        {R"({"root":"/w"})", false, {}},
        {R"({"paused":"false"})", false, {}},
        {R"({"paused":false,"paused":true})", false, {}},
        {R"({"paused":false,"root":1})", false, {}},
        {R"({"paused":false,"accept":null})", false, {}},
        {R"({"paused":false,"lang":null})", false, {}},
        {R"({"paused":false}x)", false, {}},
        {"\xEF\xBB\xBF{\"paused\":false}", false, {}},
        {R"(["/w"])", false, {}},
        {R"(["/w",false,false,"",1])", false, {}},
        {R"("paused")", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        auto s = parse_settings(c.text);
        ASSERT_EQ(s.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*s, c.want) << c.text;
        } else {
            EXPECT_FALSE(s.error().empty());
        }
    }
}

// A file that reads as JSON but not as settings is refused in the person's own
// words, naming the field as the file spells it.
TEST(SettingsReader, RefusalsSayWhatIsWrongInThePersonsLanguage) {
    struct Case {
        std::string text;
        const char* zh;
        const char* en;
        const char* ja;
    };
    // 200 nested brackets go past the 128-level limit that the message names.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const Case cases[] = {
        {R"({"root":"/w"})", "缺少「paused」这一项", "the field “paused” is missing",
         "「paused」の項目がありません"},
        {R"({"paused":"false"})", "「paused」应为 true 或 false", "“paused” must be true or false",
         "「paused」は true か false でなければなりません"},
        {R"({"paused":false,"accept":null})", "「accept」应为 true 或 false",
         "“accept” must be true or false", "「accept」は true か false でなければなりません"},
        {R"({"paused":false,"lang":null})", "「lang」应为加引号的文字",
         "“lang” must be text in quotes", "「lang」は引用符で囲んだ文字列でなければなりません"},
        {R"({"paused":false,"root":1})", "「root」应为加引号的文字或 null",
         "“root” must be text in quotes or null",
         "「root」は引用符で囲んだ文字列か null でなければなりません"},
        {R"({"paused":false,"paused":true})", "「paused」写了不止一次",
         "“paused” is given more than once", "「paused」が複数回書かれています"},
        {R"(["/w"])", "列表应有 2 到 4 项，这里有 1 项", "the list must hold 2 to 4 values, not 1",
         "リストの値は 2～4 個のはずですが、1 個あります"},
        {R"(["/w",false,false,"",1])", "列表应有 2 到 4 项，这里有 5 项",
         "the list must hold 2 to 4 values, not 5",
         "リストの値は 2～4 個のはずですが、5 個あります"},
        {R"("paused")", "内容应为一个 JSON 对象", "the content must be a JSON object",
         "内容は JSON オブジェクトでなければなりません"},
        {deep, "括号嵌套超过 128 层", "brackets are nested more than 128 levels deep",
         "括弧の入れ子が 128 段を超えています"},
    };
    // Field names and JSON literals may stay in Latin letters in Chinese and Japanese refusals;
    // any other Latin word would be untranslated English.
    const std::set<std::string> names = {"root", "paused", "accept", "lang",
                                         "true", "false",  "null",   "JSON"};
    for (const char* lang : {"zh", "en", "ja"}) {
        apply_lang(lang);
        for (const Case& c : cases) {
            auto s = parse_settings(c.text);
            ASSERT_FALSE(s.ok()) << c.text.substr(0, 40);
            const std::string want = lang == std::string("zh")   ? c.zh
                                     : lang == std::string("en") ? c.en
                                                                 : c.ja;
            EXPECT_EQ(s.error(), want) << lang << " " << c.text.substr(0, 40);
            if (lang != std::string("en")) {
                EXPECT_EQ(latin_words(s.error(), names), std::set<std::string>{})
                    << lang << " " << s.error();
            }
        }
    }
    apply_lang("zh");
}

// The whole notice of a start on such a file: the field named inside a text that
// is wholly in the person's language, whatever the language.
TEST(SettingsFile, NoticeOfAFileMissingAFieldIsInThePersonsLanguage) {
    for (const char* lang : {"zh", "ja"}) {
        TempDir tmp;
        const fs::path file = tmp.path() / "settings.json";
        ::setenv("VANTRY_SETTINGS", file.c_str(), 1);
        // The file has root and accept but no paused. load_start_settings reports where the file
        // went in moved_to, and the notice names the field in corner brackets.
        put_file(file, "{\"root\": \"/w\", \"accept\": true}");
        apply_lang(lang);
        StartSettings start = load_start_settings(0);
        ASSERT_TRUE(start.moved_to) << start.move_error;
        std::string notice = settings_notice(start);
        EXPECT_NE(notice.find("「paused」"), std::string::npos) << notice;
        // The path where the file went is the person's own; what else is in
        // Latin letters is the field's name.
        std::string rest = notice;
        // The moved-to path is cut out because it may hold Latin letters of its own, such as in
        // the temp directory's name.
        rest.erase(rest.find(start.moved_to->string()), start.moved_to->string().size());
        EXPECT_EQ(latin_words(rest, {"paused"}), std::set<std::string>{}) << notice;
    }
    apply_lang("zh");
    ::unsetenv("VANTRY_SETTINGS");
}

TEST(SettingsFile, SaveWithoutOverrideGoesToTheConfigFolder) {
    TempDir tmp;
    ::unsetenv("VANTRY_SETTINGS");
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "xdg").c_str(), 1);
    AppState init;
    init.root = "/w";
    App app = App::create(std::move(init));
    // With no override, the save goes to XDG_CONFIG_HOME/vantry/settings.json, creating its
    // folders, and reads back with the same root.
    save_settings(app);
    auto back = parse_settings(get_file(tmp.path() / "xdg/vantry/settings.json"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->root, std::optional<fs::path>("/w"));
    ::unsetenv("XDG_CONFIG_HOME");
}
