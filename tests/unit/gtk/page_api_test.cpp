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

}  // namespace
}  // namespace hollin
