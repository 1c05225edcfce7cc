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
