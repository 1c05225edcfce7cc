/*
 * Tests the message table and the functions that translate with it. The table's zh column is the
 * key; rows must be distinct, fully filled, and use the same placeholders in every column. tr
 * looks a key up byte for byte in the current language and returns it unchanged when there is no
 * row; tr_args translates first and then fills the placeholders. A concurrent test checks that
 * each message comes out in one language while another thread switches, and a scanner reads the
 * sources for every literal key passed to tr or tr_args.
 */
#include "i18n/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/lang.h"

namespace hollin {
namespace {

class MessagesTest : public ::testing::Test {
  protected:
    // Back to the start-up state that other tests in this process expect:
    // Chinese, following the system.
    void TearDown() override {
        // The lookup answers only LANG with zh_CN.UTF-8, so an empty preference follows a Chinese
        // system.
        apply_lang("", [](const char* name) -> const char* {
            return std::string_view(name) == "LANG" ? "zh_CN.UTF-8" : nullptr;
        });
    }
};

// A multiset keeps counts, so "{x} 和 {x}" gives x twice; a '{' with no later '}' ends the scan,
// and "{{x}}" yields the name "{x".
std::multiset<std::string> placeholders(std::string_view text) {
    std::multiset<std::string> names;
    size_t pos = 0;
    while ((pos = text.find('{', pos)) != std::string_view::npos) {
        size_t end = text.find('}', pos);
        if (end == std::string_view::npos) break;
        names.emplace(text.substr(pos + 1, end - pos - 1));
        pos = end + 1;
    }
    return names;
}

TEST(MessageTable, KeysAreDistinctAndNoColumnIsEmpty) {
    auto table = message_table();
    // The table must hold exactly 104 rows.
    EXPECT_EQ(table.size(), 104u);
    std::set<std::string_view> keys;
    for (const auto& row : table) {
        EXPECT_TRUE(keys.insert(row.zh).second) << "duplicate key " << row.zh;
        EXPECT_FALSE(row.en.empty()) << row.zh;
        EXPECT_FALSE(row.ja.empty()) << row.zh;
    }
}

TEST(MessageTable, PlaceholdersAgreeAcrossColumns) {
    const std::set<std::string> known = {"e", "x",    "n",    "name",  "code",
                                         "s", "path", "line", "column"};
    int with_placeholders = 0;
    for (const auto& row : message_table()) {
        auto names = placeholders(row.zh);
        EXPECT_EQ(placeholders(row.en), names) << row.zh;
        EXPECT_EQ(placeholders(row.ja), names) << row.zh;
        for (const auto& name : names) EXPECT_TRUE(known.count(name)) << name << " in " << row.zh;
        if (!names.empty()) ++with_placeholders;
    }
    // 47 rows carry placeholders.
    EXPECT_EQ(with_placeholders, 47);
}

TEST_F(MessagesTest, EveryKeyTranslatesInEnglishAndJapanese) {
    for (const auto& row : message_table()) {
        std::string key(row.zh);
        // The language is switched for each key and left at zh, where tr must return the key
        // itself.
        apply_lang("en");
        std::string en = tr(key);
        apply_lang("ja");
        std::string ja = tr(key);
        apply_lang("zh");
        EXPECT_EQ(tr(key), key);
        EXPECT_NE(en, key);
        EXPECT_NE(ja, key);
        EXPECT_NE(en, ja) << key;
        // The two columns are not swapped: only Japanese uses kana or CJK.
        EXPECT_EQ(en.find("\xE3"), std::string::npos) << en;
    }
}

TEST_F(MessagesTest, ExactTexts) {
    struct Case {
        std::string_view lang, key, text;
    };
    // The cases show that near-misses of a key (a trailing space, ':' instead of '：') and text not
    // in the table come back unchanged.
    const Case cases[] = {
        {"en", "类别不对", "Wrong kind"},
        {"en", "类型不对", "Invalid type"},
        {"ja", "类别不对", "種類が正しくありません"},
        {"ja", "类型不对", "種類が正しくありません"},
        {"en", "关于 Hollin", "About Hollin"},
        {"ja", "缩放", "拡大/縮小"},
        {"en", "开始运行「{name}」", "Started \u201c{name}\u201d"},
        {"en", "名称不能为空，也不能包含 / \\ : 或以 . 开头",
         "Name can't be empty, contain / \\ : or start with a dot"},
        {"ja", "示例项目", "サンプルプロジェクト"},
        {"en",
         "这里用自然语言写你的项目：代码在哪（本地路径或 git/svn 地址，没有就 clone）、"
         "项目之间什么关系。\n各项目怎么测试、发版看仓库里的 README 和脚本。\n"
         "不要改 .github/ 和签名相关的文件。\n",
         "Describe your projects here in plain language: where the code is (local path or "
         "git/svn URL; clone it if missing) and how the projects relate.\nHow to test and "
         "release each one is in the repo's README and scripts.\nDon't change .github/ or "
         "anything related to signing.\n"},
        // Keys match byte for byte only.
        {"en", "类别不对 ", "类别不对 "},
        {"en", "打不开:{e}", "打不开:{e}"},
        {"ja", "打不开：{e}", "開けません：{e}"},
        {"en", "No such file or directory", "No such file or directory"},
        {"ja", "No such file or directory", "No such file or directory"},
        {"en", "", ""},
        {"zh", "不在表里的文字", "不在表里的文字"},
        {"zh", "类别不对", "类别不对"},
    };
    for (const auto& c : cases) {
        apply_lang(c.lang);
        EXPECT_EQ(tr(c.key), c.text) << c.lang << ": " << c.key;
    }
}

TEST_F(MessagesTest, ArgumentsAreFilledAfterTranslation) {
    apply_lang("ja");
    EXPECT_EQ(tr_args("超过 {n} 分钟，已结束", {{"n", "0"}}), "0 分を超えたため終了しました");
    apply_lang("en");
    EXPECT_EQ(tr_args("Claude Code 异常退出（退出码 {code}）：{x}", {{"code", "3"}, {"x", "boom"}}),
              "Claude Code exited abnormally (exit code 3): boom");
    // Values are never translated.
    EXPECT_EQ(tr_args("打不开：{e}", {{"e", "失败"}}), "Can't open: 失败");
    apply_lang("zh");
    EXPECT_EQ(tr_args("开始运行「{name}」", {{"name", "日报"}}), "开始运行「日报」");
}

TEST_F(MessagesTest, PlaceholderEdgeCases) {
    apply_lang("zh");
    EXPECT_EQ(tr_args("{x} 和 {x}", {{"x", "a"}}), "a 和 a");
    // A placeholder with no matching pair stays in the text as written.
    EXPECT_EQ(tr_args("{x} 和 {e}", {{"x", "a"}}), "a 和 {e}");
    // A value holding a later pair's placeholder is filled by that pair.
    EXPECT_EQ(tr_args("{x}", {{"x", "<{e}>"}, {"e", "E"}}), "<E>");
    // ...but not by an earlier one, and a value never re-fills itself.
    EXPECT_EQ(tr_args("{x}", {{"e", "E"}, {"x", "<{e}>"}}), "<{e}>");
    EXPECT_EQ(tr_args("{x}", {{"x", "{x}{x}"}}), "{x}{x}");
    EXPECT_EQ(tr_args("{x}", {{"x", ""}}), "");
    // Only the inner {x} is a placeholder, so the outer braces stay.
    EXPECT_EQ(tr_args("{{x}}", {{"x", "v"}}), "{v}");
    EXPECT_EQ(tr_args("无占位", {}), "无占位");
}

TEST_F(MessagesTest, LanguageNameAndRule) {
    const std::string tail =
        "写。下面的规则是中文写的，照做即可；但文件夹名、文件头字段名和取值（如「任务:」「标题:"
        "」「结果: "
        "同意做」）以及「## 技术细节」「## 讨论」这两个小节标题保持中文原样，软件靠它们识别。";
    const std::string head =
        "所有给人看的内容（过程说明、在原平台的回复和评论、待确认单、验收单、处理报告、邮件）一律"
        "用";
    apply_lang("zh");
    EXPECT_EQ(lang_name(), "中文");
    EXPECT_EQ(prompt_lang_rule(), "过程中的说明、评论、报告一律用中文。");
    apply_lang("en");
    EXPECT_EQ(lang_name(), "英文（English）");
    EXPECT_EQ(prompt_lang_rule(), head + "英文（English）" + tail);
    apply_lang("ja");
    EXPECT_EQ(lang_name(), "日文（日本語）");
    EXPECT_EQ(prompt_lang_rule(), head + "日文（日本語）" + tail);
}

// Every result must equal one of the three full renderings; a mix of languages inside one message
// would fail.
TEST_F(MessagesTest, OneMessageIsWhollyInOneLanguageDuringSwitches) {
    const std::string key = "Claude Code 异常退出（退出码 {code}）：{x}";
    std::set<std::string> allowed;
    for (auto lang : {"zh", "en", "ja"}) {
        apply_lang(lang);
        allowed.insert(tr_args(key, {{"code", "1"}, {"x", "y"}}));
    }
    ASSERT_EQ(allowed.size(), 3u);
    // stop is atomic because the switcher thread reads it while the main thread sets it.
    std::atomic<bool> stop = false;
    std::thread switcher([&] {
        for (int i = 0; !stop; ++i) apply_lang(i % 3 == 0 ? "zh" : i % 3 == 1 ? "en" : "ja");
    });
    bool all_allowed = true;
    // 20000 calls give the switcher many chances to change the language in the middle of a call.
    for (int i = 0; i < 20000; ++i)
        all_allowed = all_allowed && allowed.count(tr_args(key, {{"code", "1"}, {"x", "y"}}));
    stop = true;
    switcher.join();
    EXPECT_TRUE(all_allowed);
}

// Keys are typed by hand at every call site; a typo silently leaves the text
// untranslated. Find every literal key passed to tr / tr_args in the sources.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses adjacent C string literals starting at `pos`; none when the
// argument is not a plain literal.
std::optional<std::string> literal_at(const std::string& src, size_t pos) {
    std::string out;
    bool any = false;
    for (;;) {
        while (pos < src.size() && std::isspace(static_cast<unsigned char>(src[pos]))) ++pos;
        if (pos >= src.size() || src[pos] != '"') break;
        any = true;
        for (++pos; pos < src.size() && src[pos] != '"'; ++pos) {
            if (src[pos] != '\\') {
                out += src[pos];
                continue;
            }
            char c = src[++pos];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        // Steps past the closing quote, so the loop can pick up another adjacent literal.
        ++pos;
    }
    if (!any) return std::nullopt;
    while (pos < src.size() && std::isspace(static_cast<unsigned char>(src[pos]))) ++pos;
    // Anything else after the literals, as in "a" + b, means the argument is not a plain literal.
    if (pos < src.size() && src[pos] != ',' && src[pos] != ')') return std::nullopt;
    return out;
}

TEST(MessageTable, EveryLiteralKeyInTheSourcesHasARow) {
    std::set<std::string_view> keys;
    for (const auto& row : message_table()) keys.insert(row.zh);
    std::error_code ec;
    std::filesystem::path src = std::filesystem::path(HOLLIN_SOURCE_DIR) / "src";
    int seen = 0;
    // The error_code overloads keep the walk from throwing on an unreadable entry.
    for (auto it = std::filesystem::recursive_directory_iterator(src, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto ext = it->path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::string text = read_file(it->path());
        for (std::string_view call : {"tr(", "tr_args("}) {
            for (size_t pos = text.find(call); pos != std::string::npos;
                 pos = text.find(call, pos + 1)) {
                // A letter, digit or underscore before the match means a longer name such as
                // my_tr(, which is skipped.
                char before = pos > 0 ? text[pos - 1] : ' ';
                if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
                auto key = literal_at(text, pos + call.size());
                if (!key) continue;
                ++seen;
                EXPECT_TRUE(keys.count(*key)) << it->path() << ": no row for \"" << *key << "\"";
            }
        }
    }
    // The number of literal keys found is recorded with the test results.
    RecordProperty("literal_keys", seen);
}

TEST(MessageTable, LiteralKeyScannerReadsConcatenatedLiterals) {
    EXPECT_EQ(literal_at(R"( "a\n" "b\\" ))", 0), "a\nb\\");
    EXPECT_EQ(literal_at(R"("x", {{"e", v}}))", 0), "x");
    EXPECT_EQ(literal_at(R"(key))", 0), std::nullopt);
    EXPECT_EQ(literal_at(R"("a" + b))", 0), std::nullopt);
}

}  // namespace
}  // namespace hollin
