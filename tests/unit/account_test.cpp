/*
 * Exercises reading, writing, parsing and sorting of the account list kept in accounts.json under
 * the per-test config folder that TempHome sets up. Reading goes two ways: load_accounts turns any
 * unreadable file into an empty list, while read_account_list reports an error that names the
 * file. A record may be an object or a positional array. Writing produces fixed pretty bytes in
 * the given order and leaves out the secret and any unknown keys. account_to_json gives the
 * compact form, and parse_account and account_from_json refuse bad input without quoting its
 * values.
 */
#include "acct/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "acct_fixture.h"

namespace hollin {
namespace {

using testing::finishes_within;
using testing::get_file;
using testing::put_file;
namespace fs = std::filesystem;

class AccountFile : public testing::TempHome {};

Account make(std::string name, std::string kind = "git", std::string purpose = "") {
    Account a;
    a.name = std::move(name);
    a.kind = std::move(kind);
    a.purpose = std::move(purpose);
    return a;
}

TEST_F(AccountFile, PathFollowsConfigHomeAndIgnoresSettingsOverride) {
    setenv("VANTRY_SETTINGS", (root_ / "elsewhere.json").c_str(), 1);
    EXPECT_EQ(accounts_path(), list_file());
    unsetenv("VANTRY_SETTINGS");
    // A relative XDG_CONFIG_HOME is not used: the path falls back to $HOME/.config, which TempHome
    // set to root_/home.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(accounts_path(), root_ / "home" / ".config" / "vantry" / "accounts.json");
}

// The config/vantry folder does not exist yet, so the empty write has to create it, and it then
// writes exactly "[]" with no newline.
TEST_F(AccountFile, MissingFileIsEmptyAndFirstWriteCreatesFolder) {
    EXPECT_TRUE(load_accounts().empty());
    auto checked = read_account_list();
    ASSERT_TRUE(checked.ok());
    EXPECT_TRUE(checked->empty());
    ASSERT_TRUE(write_accounts({}).ok());
    EXPECT_EQ(get_file(list_file()), "[]");
}

// White space is accepted around the array and between its brackets, not only after it.
TEST_F(AccountFile, EmptyArraysWithTrailingWhiteSpaceAreEmpty) {
    for (std::string text : {"[]", "[]\n  \n", " \t\r\n[ ]\n"}) {
        put_file(list_file(), text);
        auto list = read_account_list();
        ASSERT_TRUE(list.ok()) << text;
        EXPECT_TRUE(list->empty());
    }
}

// Each of these makes the whole file unreadable: load gives an empty list,
// the checked read an error naming the file.
TEST_F(AccountFile, UnreadableFilesReadAsEmpty) {
    // Each bad text below is this one valid record with one thing changed, so exactly that change
    // is what makes the file unreadable.
    const std::string good = R"([{"name":"a","kind":"git","purpose":""}])";
    const std::vector<std::string> bad = {
        "\xEF\xBB\xBF" + good,                                               // byte-order mark
        good + "x",                                                          // trailing text
        good + "\n]",                                                        // second bracket
        R"([{"name":"a","kind":"git"}])",                                    // purpose missing
        R"([{"name":"a","kind":"ssh","purpose":"","fields":{"port":22}}])",  // number field
        R"([{"name":"a","kind":"git","purpose":"","name":"b"}])",            // key twice
        R"([{"name":null,"kind":"git","purpose":""}])",                      // null
        R"([{"name":"a","kind":"git","purpose":"","has_secret":"yes"}])",
        R"([{"name":"a","kind":"git","purpose":"","fields":null}])",
        R"([["a","git"]])",                                         // too short
        R"([["a","git","",{},"",false,1]])",                        // too long
        R"({"name":"a","kind":"git","purpose":""})",                // not an array
        R"([{"name":"a","kind":"git","purpose":""}, 5])",           // a bad record
        "[{\"name\":\"\xff\",\"kind\":\"git\",\"purpose\":\"\"}]",  // not UTF-8
        "",
        std::string(200, '[') + std::string(200, ']'),  // too deep
        // Deep, then another record: the shape that crashed every start.
        R"([{"name":"a","kind":"git","purpose":"","x":)" + std::string(50000, '[') +
            std::string(50000, ']') + R"(},{"name":"b","kind":"git","purpose":""}])",
    };
    // Beyond refusing the file, the checked read's error must contain the full path of the list
    // file.
    for (const std::string& text : bad) {
        put_file(list_file(), text);
        EXPECT_TRUE(load_accounts().empty()) << text;
        auto checked = read_account_list();
        ASSERT_FALSE(checked.ok()) << text;
        EXPECT_NE(checked.error().find(list_file().string()), std::string::npos);
    }
}

// A FIFO at the file's place must be refused as not a regular file, and the read has to finish
// within five seconds.
TEST_F(AccountFile, FifoInTheFilesPlaceDoesNotBlock) {
    fs::create_directories(list_file().parent_path());
    ASSERT_EQ(::mkfifo(list_file().c_str(), 0600), 0);
    // Result starts as a failure, so the assert below depends only on what the read returns.
    Result<std::vector<Account>> list = fail("");
    EXPECT_TRUE(finishes_within([&] { list = read_account_list(); }, std::chrono::seconds(5),
                                {list_file()}));
    ASSERT_FALSE(list.ok());
    EXPECT_NE(list.error().find("not a regular file"), std::string::npos) << list.error();
}

// The object and the three-value array forms both fill only name, kind and purpose; fields and
// secret stay empty, and has_secret is false.
TEST_F(AccountFile, RecordWithOnlyRequiredKeysTakesDefaults) {
    put_file(list_file(), R"([{"name":"a","kind":"svn","purpose":"p"}, ["b","ssh","q"]])");
    auto list = load_accounts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].kind, "svn");
    EXPECT_EQ(list[0].purpose, "p");
    EXPECT_TRUE(list[0].fields.empty());
    EXPECT_TRUE(list[0].secret.empty());
    EXPECT_FALSE(list[0].has_secret);
    EXPECT_EQ(list[1].name, "b");
    EXPECT_EQ(list[1].kind, "ssh");
    EXPECT_FALSE(list[1].has_secret);
}

// The positional order is name, kind, purpose, fields, secret, has_secret; field values are
// strings, as "2" shows, and a numeric one is refused above.
TEST_F(AccountFile, ArrayFormWithAllSixValues) {
    put_file(list_file(), R"([["a","ssh","p",{"host":"h","port":"2"},"pw",true]])");
    auto list = load_accounts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fields.at("port"), "2");
    EXPECT_EQ(list[0].secret, "pw");
    EXPECT_TRUE(list[0].has_secret);
}

// Unknown keys are read past even when repeated, like "note" here, and a repeated key inside
// fields keeps its last value; a repeated known key such as "name" is refused in the bad list
// above.
TEST_F(AccountFile, ExtraKeysAndSecretAreReadButNotWrittenBack) {
    put_file(list_file(),
             R"([{"note":{"x":[1,null]},"name":"a","kind":"git","purpose":"",)"
             R"("secret":"hunter22","has_secret":true,"note":0,"fields":{"url":"u","url":"v"}}])");
    auto list = load_accounts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].secret, "hunter22");
    EXPECT_EQ(list[0].fields.at("url"), "v");  // last one wins inside fields
    ASSERT_TRUE(write_accounts(list).ok());
    const std::string text = get_file(list_file());
    EXPECT_EQ(text.find("hunter22"), std::string::npos);
    EXPECT_EQ(text.find("note"), std::string::npos);
    EXPECT_EQ(text.find("\"secret\""), std::string::npos);
}

// Exact bytes: two-space indent, keys in a fixed order, {} for empty fields, and no final newline.
TEST_F(AccountFile, PrettyLayoutExactBytes) {
    Account a = make("a");
    ASSERT_TRUE(write_accounts({a}).ok());
    EXPECT_EQ(get_file(list_file()),
              "[\n"
              "  {\n"
              "    \"name\": \"a\",\n"
              "    \"kind\": \"git\",\n"
              "    \"purpose\": \"\",\n"
              "    \"fields\": {},\n"
              "    \"has_secret\": false\n"
              "  }\n"
              "]");

    // The quote, backslash and newline in the name come out escaped, while the non-ASCII text is
    // written as is.
    Account b = make("仓库\"\\\n", "svn", "用途");
    // The fields are given as user then url but come out as url then user, so they are written
    // ordered by key.
    b.fields = {{"user", "me"}, {"url", "https://x/"}};
    b.has_secret = true;
    // The secret is set but must not appear in the written bytes.
    b.secret = "never";
    ASSERT_TRUE(write_accounts({b, a}).ok());
    EXPECT_EQ(get_file(list_file()),
              "[\n"
              "  {\n"
              "    \"name\": \"仓库\\\"\\\\\\n\",\n"
              "    \"kind\": \"svn\",\n"
              "    \"purpose\": \"用途\",\n"
              "    \"fields\": {\n"
              "      \"url\": \"https://x/\",\n"
              "      \"user\": \"me\"\n"
              "    },\n"
              "    \"has_secret\": true\n"
              "  },\n"
              "  {\n"
              "    \"name\": \"a\",\n"
              "    \"kind\": \"git\",\n"
              "    \"purpose\": \"\",\n"
              "    \"fields\": {},\n"
              "    \"has_secret\": false\n"
              "  }\n"
              "]");
    // Written in the given order; reading gives it back unchanged.
    auto back = load_accounts();
    // A round trip keeps the order and the fields, but not the secret, since it was never written.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, b.name);
    EXPECT_EQ(back[0].fields, b.fields);
    EXPECT_TRUE(back[0].secret.empty());
}

// The compact form uses no spaces and the same key order; the secret is left out, and has_secret
// stays false even though a secret is set.
TEST_F(AccountFile, CompactFormForReplies) {
    Account a = make("a", "apikey", "p");
    a.fields = {{"var", "K"}};
    a.secret = "s3cret";
    EXPECT_EQ(
        account_to_json(a).dump(),
        R"({"name":"a","kind":"apikey","purpose":"p","fields":{"var":"K"},"has_secret":false})");
}

TEST_F(AccountFile, ParseAccountRefusals) {
    struct Case {
        std::string json;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"git","purpose":""})", "missing field `name`"},
        {R"({"name":"a","kind":"git","purpose":"","kind":"svn"})", "duplicate field `kind`"},
        {R"({"name":"a","kind":1,"purpose":""})", "invalid type: number"},
        {R"({"name":"a","kind":"git","purpose":"","secret":["x"]})", "expected a string"},
        {R"(["a","b"])", "invalid length 2"},
        {R"("a")", "expected struct Account"},
        {R"({"name":"a")", "parse error"},
    };
    for (const Case& c : cases) {
        auto a = parse_account(c.json);
        ASSERT_FALSE(a.ok()) << c.json;
        EXPECT_NE(a.error().find(c.error_part), std::string::npos) << a.error();
    }
    // Unknown keys, null included, are accepted, and kind is not checked against any list.
    auto ok = parse_account(R"({"name":"a","kind":"Git","purpose":"","other":null})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->kind, "Git");  // reading accepts any kind text
}

// The wrong-typed value must not show up in the error text, so secrets cannot leak through
// refusals.
TEST_F(AccountFile, RefusalNeverQuotesTheValue) {
    auto a = parse_account(R"({"name":"a","kind":"git","purpose":"","has_secret":"TopSecret99"})");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().find("TopSecret99"), std::string::npos);
}

// The input is an already parsed value; the secret is kept here, and fields come back ordered by
// key, so "a" is first although "b" was given first.
TEST_F(AccountFile, FromJsonValueOfTheCommandArguments) {
    auto value = nlohmann::ordered_json::parse(
        R"({"name":"n","kind":"custom","purpose":"","fields":{"b":"2","a":"1"},"secret":"X=1","x":1})");
    auto a = account_from_json(value);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->secret, "X=1");
    EXPECT_EQ(a->fields.begin()->first, "a");
    EXPECT_FALSE(account_from_json(nlohmann::ordered_json::parse(R"({"name":"n"})")).ok());
}

// Names compare byte by byte: "B" (0x42) < "a" (0x61) < "ab" < "b" < "é", whose first UTF-8 byte
// is 0xC3. The two records named "a" keep their input order.
TEST_F(AccountFile, SortIsStableByteOrder) {
    std::vector<Account> list = {make("b", "git", "1"), make("é"), make("a", "git", "1"), make("B"),
                                 make("a", "svn", "2"), make("ab")};
    sort_accounts(list);
    std::vector<std::string> got;
    for (const auto& a : list) got.push_back(a.name + "/" + a.purpose);
    EXPECT_EQ(got, (std::vector<std::string>{"B/", "a/1", "a/2", "ab/", "b/1", "é/"}));
}

// A regular file sits where the vantry folder should be; the error is exactly the system's text,
// with no path added.
TEST_F(AccountFile, WriteFailureGivesSystemText) {
    put_file(root_ / "config" / "vantry", "a file where the folder should be");
    auto st = write_accounts({make("a")});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Not a directory");
}

// After two writes, accounts.json is the only entry in the folder, so no temporary file is left
// behind.
TEST_F(AccountFile, WriteLeavesNoTemporaryFiles) {
    ASSERT_TRUE(write_accounts({make("a")}).ok());
    ASSERT_TRUE(write_accounts({make("b")}).ok());
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(config())) {
        EXPECT_EQ(e.path().filename(), "accounts.json");
        ++n;
    }
    EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace hollin
