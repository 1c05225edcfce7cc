#include "gtk/page_api.h"

#include <gtest/gtest.h>

namespace hollin {
namespace {

TEST(PageApi, VersionBecomesAStringLiteral) {
    std::string s = page_api_script("0.1.3");
    EXPECT_NE(s.find("const VERSION = \"0.1.3\";"), std::string::npos);
    EXPECT_EQ(s.find("__HOLLIN_VERSION__"), std::string::npos);
    EXPECT_NE(s.find("'__HOLLIN__'"), std::string::npos);
    EXPECT_NE(s.find(std::string("messageHandlers.") + kIpcHandler), std::string::npos);
}

TEST(PageApi, VersionTextCannotBreakOutOfTheScript) {
    std::string s = page_api_script("1\"; alert(1); \"\n</script>");
    EXPECT_NE(s.find(R"(const VERSION = "1\"; alert(1); \"\n</script>";)"), std::string::npos) << s;
}

TEST(PageApi, UpdateSiteBecomesAStringLiteralOfItsOwn) {
    struct Case {
        std::string version, site, want_version, want_site;
    };
    const Case cases[] = {
        {"0.1.3", "https://updates.example", R"("0.1.3")", R"("https://updates.example")"},
        {"0.1.3", "", R"("0.1.3")", R"("")"},
        // A value holding the other marker stays a value.
        {"__HOLLIN_UPDATE_SITE__", "__HOLLIN_VERSION__", R"("__HOLLIN_UPDATE_SITE__")",
         R"("__HOLLIN_VERSION__")"},
        {"0.1.3", "http://x\"; alert(1); \"", R"("0.1.3")", R"("http://x\"; alert(1); \"")"},
        {"0.1.3", "http://\xff\xfe", R"("0.1.3")", "\"http://\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string s = page_api_script(c.version, c.site);
        EXPECT_NE(s.find("const VERSION = " + c.want_version + ";"), std::string::npos) << c.site;
        EXPECT_NE(s.find("const UPDATE_SITE = " + c.want_site + ";"), std::string::npos) << c.site;
        EXPECT_NE(s.find("updateSite: UPDATE_SITE,"), std::string::npos);
    }
}

TEST(PageApi, PickedNamesMustBeUtf8) {
    EXPECT_EQ(*picked_names_reply({}, false), Json(nullptr));
    EXPECT_EQ(*picked_names_reply({"/home/u/文件夹"}, false), Json("/home/u/文件夹"));
    EXPECT_EQ(*picked_names_reply({"/a", "/b"}, true), Json::array({"/a", "/b"}));
    EXPECT_EQ(*picked_names_reply({}, true), Json::array());
    for (bool multiple : {false, true}) {
        auto bad = picked_names_reply({"/a", "/home/u/caf\xE9"}, multiple);
        ASSERT_FALSE(bad);
        EXPECT_EQ(
            bad.error(),
            "Hollin: the name \"/home/u/caf\xEF\xBF\xBD\" is not valid UTF-8 and cannot be used");
    }
}

}  // namespace
}  // namespace hollin
