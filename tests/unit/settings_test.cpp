#include "run/settings.h"

#include "i18n/lang.h"
#include "i18n/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace hollin;

namespace {

using hollin::testing::get_file;
using hollin::testing::put_file;
using hollin::testing::TempDir;

}  // namespace

TEST(SettingsPath, OverrideAndConfigFolder) {
    TempDir tmp;
    ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("VANTRY_SETTINGS", "rel/s.json", 1);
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

TEST(SettingsFile, SaveWithoutOverrideGoesToTheConfigFolder) {
    TempDir tmp;
    ::unsetenv("VANTRY_SETTINGS");
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "xdg").c_str(), 1);
    AppState init;
    init.root = "/w";
    App app = App::create(std::move(init));
    save_settings(app);
    auto back = parse_settings(get_file(tmp.path() / "xdg/vantry/settings.json"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->root, std::optional<fs::path>("/w"));
    ::unsetenv("XDG_CONFIG_HOME");
}
