// The message language is process-wide. Tests that switch it would leave
// their language behind for whichever test runs next in the same process, so
// every test starts from the state of a fresh process: Chinese, with no
// preference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "i18n/lang.h"

namespace {

std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& v) {
    if (v)
        ::setenv(name, v->c_str(), 1);
    else
        ::unsetenv(name);
}

class LanguageReset : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        // An empty setting follows the system; a Chinese system gives "zh"
        // and leaves the preference empty, exactly the start-up values.
        auto saved = get("LANGUAGE");
        ::setenv("LANGUAGE", "zh_CN", 1);
        hollin::apply_lang("");
        put("LANGUAGE", saved);
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new LanguageReset);
    return true;
}();

}  // namespace
