#include "acct/account_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "acct/account_edit.h"
#include "acct_fixture.h"

namespace hollin {
namespace {

using testing::get_file;
using testing::put_file;
using Vars = std::vector<EnvVar>;

Account make(std::string name, std::string kind, std::map<std::string, std::string> fields = {},
             std::string secret = "", std::string purpose = "") {
    Account a;
    a.name = std::move(name);
    a.kind = std::move(kind);
    a.fields = std::move(fields);
    a.secret = std::move(secret);
    a.purpose = std::move(purpose);
    return a;
}

class AccountEnvTest : public testing::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        key_dir = root_ / "ws" / ".vantry" / "tmp";
        std::filesystem::create_directories(key_dir);
    }
    // Saves through the real save path, so the secret lands in the store.
    void save(const Account& a) { ASSERT_TRUE(store_account(store, a, std::nullopt).ok()); }
    // Writes the list as a hand edit would, in the given order.
    void write_list(const std::vector<Account>& list) { ASSERT_TRUE(write_accounts(list).ok()); }
    AccountEnv build() { return build_account_env(store, "/opt/hollin/bin/hollin", key_dir); }

    MemoryCredentialStore store;
    std::filesystem::path key_dir;
};

TEST_F(AccountEnvTest, NoAccountsGivesNothing) {
    AccountEnv env = build();
    EXPECT_TRUE(env.vars.empty());
    EXPECT_TRUE(env.secrets.empty());
    EXPECT_TRUE(env.prompt.empty());
    put_file(list_file(), "not json");
    env = build();
    EXPECT_TRUE(env.vars.empty());
    EXPECT_TRUE(env.prompt.empty());
}

TEST_F(AccountEnvTest, GitSlotsSkipAccountWithoutUrl) {
    write_list({make("g1", "git", {{"url", "https://a.example/x//"}, {"user", "u1"}}),
                make("g2", "git", {{"url", "///"}, {"user", "u2"}}),
                make("g3", "git", {{"url", "https://b.example"}}, "", "部署")});
    ASSERT_TRUE(store.write("g1", "token-one").ok());
    ASSERT_TRUE(store.write("g2", "token-two-unused").ok());
    ASSERT_TRUE(store.write("g3", "token-three").ok());
    AccountEnv env = build();
    EXPECT_EQ(env.vars, (Vars{{"VANTRY_GIT_0_URL", "https://a.example/x"},
                              {"VANTRY_GIT_0_USER", "u1"},
                              {"VANTRY_GIT_0_PASS", "token-one"},
                              {"GIT_CONFIG_KEY_0", "credential.https://a.example/x.helper"},
                              {"GIT_CONFIG_VALUE_0", "!'/opt/hollin/bin/hollin' --git-cred 0"},
                              {"VANTRY_GIT_1_URL", "https://b.example"},
                              {"VANTRY_GIT_1_USER", ""},
                              {"VANTRY_GIT_1_PASS", "token-three"},
                              {"GIT_CONFIG_KEY_1", "credential.https://b.example.helper"},
                              {"GIT_CONFIG_VALUE_1", "!'/opt/hollin/bin/hollin' --git-cred 1"},
                              {"GIT_CONFIG_COUNT", "2"}}));
    EXPECT_EQ(env.prompt,
              "\n# 可用账号（软件已放进环境变量，直接引用变量，不要打印值）\n"
              "- g1（Git，https://a.example/x）：git 会自动用，不用管\n"
              "- g3（Git，https://b.example）：git 会自动用，不用管，用途：部署\n");
    EXPECT_EQ(env.secrets,
              (std::vector<std::string>{"token-two-unused", "token-three", "token-one"}));
}

TEST_F(AccountEnvTest, HelperPathIsQuotedForTheShell) {
    write_list({make("g", "git", {{"url", "https://h"}})});
    AccountEnv env = build_account_env(store, "/opt/it's here/hollin", key_dir);
    EXPECT_EQ(env.vars.at(4).second, "!'/opt/it'\\''s here/hollin' --git-cred 0");
}

TEST_F(AccountEnvTest, SvnKeepsTrailingSlashesAndMissingFieldsAreEmpty) {
    write_list({make("my repo", "svn", {{"url", "svn://h/r/"}}, "", "代码")});
    ASSERT_TRUE(store.write("my repo", "svn-pass").ok());
    AccountEnv env = build();
    EXPECT_EQ(env.vars, (Vars{{"VANTRY_MY_REPO_URL", "svn://h/r/"},
                              {"VANTRY_MY_REPO_USER", ""},
                              {"VANTRY_MY_REPO_PASS", "svn-pass"}}));
    EXPECT_EQ(env.prompt,
              "\n# 可用账号（软件已放进环境变量，直接引用变量，不要打印值）\n"
              "- my repo（SVN，svn://h/r/）：用户名 $VANTRY_MY_REPO_USER，密码 "
              "$VANTRY_MY_REPO_PASS（svn 命令加 --username \"$VANTRY_MY_REPO_USER\" --password "
              "\"$VANTRY_MY_REPO_PASS\" --non-interactive），用途：代码\n");
}

TEST_F(AccountEnvTest, SshPortDefaultsAndPassword) {
    write_list({make("s1", "ssh", {{"host", "h1"}, {"port", ""}, {"user", "root"}}),
                make("s2", "ssh", {{"host", "h2"}}), make("s3", "ssh", {{"port", " "}})});
    ASSERT_TRUE(store.write("s1", "ssh-password").ok());
    AccountEnv env = build();
    EXPECT_EQ(env.vars, (Vars{{"VANTRY_S1_HOST", "h1"},
                              {"VANTRY_S1_PORT", "22"},
                              {"VANTRY_S1_USER", "root"},
                              {"VANTRY_S1_PASS", "ssh-password"},
                              {"VANTRY_S2_HOST", "h2"},
                              {"VANTRY_S2_PORT", "22"},
                              {"VANTRY_S2_USER", ""},
                              {"VANTRY_S2_PASS", ""},
                              {"VANTRY_S3_HOST", ""},
                              {"VANTRY_S3_PORT", " "},
                              {"VANTRY_S3_USER", ""},
                              {"VANTRY_S3_PASS", ""}}));
    EXPECT_NE(env.prompt.find("- s1（SSH，h1）：主机 $VANTRY_S1_HOST，端口 $VANTRY_S1_PORT，用户 "
                              "$VANTRY_S1_USER，密码 $VANTRY_S1_PASS（可用 sshpass -e，先 export "
                              "SSHPASS=\"$VANTRY_S1_PASS\"）\n"),
              std::string::npos);
    EXPECT_TRUE(env.key_files.empty());
    EXPECT_TRUE(std::filesystem::is_empty(key_dir));
}

TEST_F(AccountEnvTest, SshPrivateKeyGoesToAPrivateFile) {
    const std::string key =
        "\n  -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
        "-----END OPENSSH PRIVATE KEY-----\n\n";
    write_list({make("Deploy Box", "ssh", {{"host", "h"}}, "", "发布")});
    ASSERT_TRUE(store.write("Deploy Box", key).ok());
    std::filesystem::permissions(key_dir, std::filesystem::perms(0755));
    AccountEnv env = build();

    const auto file = key_dir / "ssh-DEPLOY_BOX.key";
    EXPECT_EQ(env.vars.back(), (EnvVar{"VANTRY_DEPLOY_BOX_KEY_FILE", file.string()}));
    for (const auto& [name, value] : env.vars) EXPECT_NE(name, "VANTRY_DEPLOY_BOX_PASS");
    EXPECT_EQ(get_file(file),
              "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
              "-----END OPENSSH PRIVATE KEY-----\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(key_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(env.prompt.find("，私钥文件 $VANTRY_DEPLOY_BOX_KEY_FILE（ssh -i），用途：发布\n"),
              std::string::npos);
    // The key spans lines; in an output line it shows in its escaped form.
    nlohmann::ordered_json line = {{"text", key}};
    EXPECT_EQ(redact_secrets(line.dump(), env.secrets), R"({"text":"***"})");

    remove_key_files(env);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AccountEnvTest, KeyFileNeverFollowsALink) {
    const auto outside = root_ / "outside.txt";
    put_file(outside, "untouched");
    std::filesystem::create_symlink(outside, key_dir / "ssh-K.key");
    write_list({make("k", "ssh")});
    ASSERT_TRUE(store.write("k", "-----BEGIN RSA PRIVATE KEY-----\nx\n").ok());
    AccountEnv env = build();
    EXPECT_EQ(get_file(outside), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(key_dir / "ssh-K.key"));
    EXPECT_EQ(get_file(key_dir / "ssh-K.key"), "-----BEGIN RSA PRIVATE KEY-----\nx\n");

    // A scratch folder that is itself a link gets no key at all.
    const auto real = root_ / "real-tmp";
    std::filesystem::create_directories(real);
    const auto linked = root_ / "linked-tmp";
    std::filesystem::create_symlink(real, linked);
    AccountEnv via_link = build_account_env(store, "/x", linked);
    EXPECT_TRUE(std::filesystem::is_empty(real));
    EXPECT_EQ(via_link.vars.back().second, (linked / "ssh-K.key").string());
}

TEST_F(AccountEnvTest, FiveLineCustomSecret) {
    write_list({make("env", "custom", {}, "", "杂项")});
    const std::string secret = "ONE=1\r\nTWO = two words \n=orphan\nno equals sign\nTHREE=";
    ASSERT_TRUE(store.write("env", secret).ok());
    AccountEnv env = build();
    EXPECT_EQ(env.vars, (Vars{{"ONE", "1"}, {"TWO", "two words"}, {"THREE", ""}}));
    EXPECT_EQ(env.prompt,
              "\n# 可用账号（软件已放进环境变量，直接引用变量，不要打印值）\n"
              "- env（自定义）：环境变量 $ONE、$TWO、$THREE，用途：杂项\n");
    // The whole text (and its escaped form) and the long value are masked;
    // "1" and "" are too short.
    EXPECT_EQ(env.secrets.size(), 3u);
    EXPECT_EQ(env.secrets[1], secret);
    EXPECT_EQ(env.secrets[2], "two words");
    EXPECT_EQ(redact_secrets("a 1 b two words", env.secrets), "a 1 b ***");
}

TEST_F(AccountEnvTest, CustomWithoutVariablesStillGetsALine) {
    write_list({make("c", "custom", {}, "", "p"), make("odd", "Custom")});
    AccountEnv env = build();
    EXPECT_TRUE(env.vars.empty());
    EXPECT_EQ(env.prompt,
              "\n# 可用账号（软件已放进环境变量，直接引用变量，不要打印值）\n"
              "- c（自定义）：环境变量 ，用途：p\n"
              "- odd（自定义）：环境变量 \n");
}

TEST_F(AccountEnvTest, ApiKeyAndSharedPrefixes) {
    write_list({make("gem", "apikey", {{"var", "GEMINI_API_KEY"}}, "", "画图"),
                make("broken", "apikey"), make("my repo", "svn"), make("my-repo", "svn")});
    ASSERT_TRUE(store.write("gem", "AIza-gem-key").ok());
    ASSERT_TRUE(store.write("my repo", "first-pass").ok());
    ASSERT_TRUE(store.write("my-repo", "second-pass").ok());
    AccountEnv env = build();
    // The key without a variable name cannot be set; the two svn accounts
    // share one set of names, the later one's values in them.
    EXPECT_EQ(env.vars, (Vars{{"GEMINI_API_KEY", "AIza-gem-key"},
                              {"VANTRY_MY_REPO_URL", ""},
                              {"VANTRY_MY_REPO_USER", ""},
                              {"VANTRY_MY_REPO_PASS", "second-pass"}}));
    EXPECT_NE(env.prompt.find("- gem（API Key）：环境变量 $GEMINI_API_KEY，用途：画图\n"),
              std::string::npos);
    EXPECT_NE(env.prompt.find("- my repo（SVN，）"), std::string::npos);
    EXPECT_NE(env.prompt.find("- my-repo（SVN，）"), std::string::npos);

    auto child = make_child_env({"PATH=/bin", "VANTRY_MY_REPO_PASS=inherited"}, env.vars);
    EXPECT_EQ(std::count(child.begin(), child.end(), "VANTRY_MY_REPO_PASS=second-pass"), 1);
    for (const auto& e : child) {
        EXPECT_NE(e.rfind("=", 0), 0u) << "empty name passed: " << e;
        EXPECT_NE(e, "VANTRY_MY_REPO_PASS=first-pass");
    }
}

TEST_F(AccountEnvTest, CustomNamesThatCannotBeVariablesAreLeftOut) {
    write_list({make("c", "custom")});
    ASSERT_TRUE(store.write("c", std::string("A=1\nB=C=2\nA=3\nN\0UL=x\nV=a\0b\nD=4", 30)).ok());
    AccountEnv env = build();
    // "B" takes "C=2": only the first "=" splits.
    EXPECT_EQ(env.vars, (Vars{{"A", "3"}, {"B", "C=2"}, {"D", "4"}}));
}

TEST_F(AccountEnvTest, ChildEnvironmentReplacesAndRefuses) {
    const std::vector<std::string> inherited = {"A=1", "B=2", "broken", "=x", "A=3"};
    const Vars vars = {{"B", "new"},
                       {"C", "c1"},
                       {"", "empty"},
                       {"X=Y", "eq"},
                       {std::string("N\0UL", 4), "v"},
                       {"V", std::string("a\0b", 3)},
                       {"C", "c2"}};
    EXPECT_EQ(make_child_env(inherited, vars), (std::vector<std::string>{"A=3", "B=new", "C=c2"}));
}

TEST_F(AccountEnvTest, CurrentEnvironmentHoldsSetVariables) {
    setenv("HOLLIN_ENV_PROBE", "probe-value", 1);
    auto env = current_environment();
    EXPECT_NE(std::find(env.begin(), env.end(), "HOLLIN_ENV_PROBE=probe-value"), env.end());
}

TEST(EnvSafeName, Cases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"my-repo 2", "MY_REPO_2"},
        {"仓库", "__"},
        {"aZ09_", "AZ09_"},
        {"é", "_"},
        {"😀x", "_X"},
        {"", ""},
        {"\xff"
         "a",
         "_A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(env_safe_name(in), out) << in;
}

TEST(RedactSecrets, ShortValuesAndLongestFirst) {
    EXPECT_EQ(redact_secrets("abc abcd", {"abc"}), "abc abcd");
    EXPECT_EQ(redact_secrets("abc abcd", {"abcd"}), "abc ***");
    EXPECT_EQ(redact_secrets("密码 密码", {"密码"}), "密码 密码");  // 2 characters, 6 bytes
    EXPECT_EQ(redact_secrets("我的密码!", {"我的密码"}), "***!");
    EXPECT_EQ(redact_secrets("x longsecretZ secret longsecret", {"longsecret", "secret"}),
              "x ***Z *** ***");
    EXPECT_EQ(redact_secrets("aaaaaa", {"aaaa"}), "***aa");
    EXPECT_EQ(redact_secrets("", {"abcd"}), "");
}

// What a tool prints of a stored secret: trimmed, or only some of its lines,
// in a raw JSON line or decoded. Each is masked.
TEST_F(AccountEnvTest, SecretIsMaskedTrimmedAndLineByLine) {
    const std::string key =
        "\n-----BEGIN OPENSSH PRIVATE KEY-----\r\n"
        "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\r\n"
        "short-line-here\r\n"
        "-----END OPENSSH PRIVATE KEY-----\r\n";
    write_list({make("k", "apikey", {{"var", "K"}})});
    ASSERT_TRUE(store.write("k", key).ok());
    AccountEnv env = build();
    const std::string trimmed = key.substr(1, key.size() - 3);
    const struct {
        const char* name;
        std::string text;
        std::string masked;
    } cases[] = {
        {"as stored", "[" + key + "]", "[***]"},
        {"trimmed", "[" + trimmed + "]", "[***]"},
        {"trimmed, JSON-escaped", nlohmann::json(trimmed).dump(), "\"***\""},
        {"one line", "line: b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ.", "line: ***."},
        {"one line, JSON-escaped",
         nlohmann::json("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n").dump(), "\"***\\n\""},
        // Under 16 characters a line alone is too common to mask.
        {"short line", "short-line-here", "short-line-here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_secrets(c.text, env.secrets), c.masked) << c.name;
    }
}

// A secret holding a quote and a backslash is masked in a raw JSON line and
// in the decoded text.
TEST_F(AccountEnvTest, JsonEscapedSecretIsMasked) {
    const std::string secret = "pa\"ss\\wo\trd";
    write_list({make("k", "apikey", {{"var", "K"}})});
    ASSERT_TRUE(store.write("k", secret).ok());
    AccountEnv env = build();

    nlohmann::ordered_json line = {{"type", "assistant"}, {"text", "key is " + secret + "."}};
    const std::string raw = line.dump();
    ASSERT_EQ(raw.find(secret), std::string::npos);  // the raw line only holds the escaped form
    const std::string masked_raw = redact_secrets(raw, env.secrets);
    EXPECT_EQ(masked_raw, R"({"type":"assistant","text":"key is ***."})");
    EXPECT_EQ(redact_secrets(line["text"].get<std::string>(), env.secrets), "key is ***.");
}

// Everything written under the config folder and the workspace holds no
// secret once accounts are saved and a run's key files are gone.
TEST_F(AccountEnvTest, NoSecretInAnyWrittenByte) {
    const std::vector<std::string> secrets = {
        "git-token-1234", "svn \"quoted\" pass", "sk-apikey-5678",
        "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAAkeybody\n-----END OPENSSH PRIVATE KEY-----",
        "CUSTOM_A=custom-value-1\nCUSTOM_B=custom-value-2"};
    save(make("g", "git", {{"url", "https://g"}, {"user", "me"}}, secrets[0]));
    save(make("s", "svn", {{"url", "svn://s"}}, secrets[1]));
    save(make("a", "apikey", {{"var", "API_KEY"}}, secrets[2]));
    save(make("k", "ssh", {{"host", "h"}}, secrets[3]));
    save(make("c", "custom", {}, secrets[4]));
    // An edit with an empty secret and a rename keep the secrets out too.
    save(make("g2", "git", {{"url", "https://g2"}}, "another-token"));
    ASSERT_TRUE(
        store_account(store, make("g3", "git", {{"url", "https://g3"}}), std::string("g2")).ok());

    AccountEnv env = build();
    ASSERT_EQ(env.key_files.size(), 1u);
    remove_key_files(env);

    std::vector<std::string> needles = {"another-token", "AAAAkeybody", "custom-value-1",
                                        "custom-value-2", "quoted"};
    needles.insert(needles.end(), secrets.begin(), secrets.end());
    size_t files = 0;
    for (const auto& dir : {config(), root_ / "ws"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            ++files;
            const std::string bytes = get_file(e.path());
            for (const auto& n : needles) {
                EXPECT_EQ(bytes.find(n), std::string::npos) << n << " in " << e.path();
            }
        }
    }
    EXPECT_EQ(files, 1u);  // the account list itself
    EXPECT_EQ(env.prompt.find("token"), std::string::npos);
    EXPECT_EQ(env.prompt.find("custom-value"), std::string::npos);
}

}  // namespace
}  // namespace hollin
