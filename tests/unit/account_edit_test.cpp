#include "acct/account_edit.h"

#include <gtest/gtest.h>

#include <thread>

#include "acct_fixture.h"
#include "i18n/messages.h"

namespace hollin {
namespace {

using testing::FileSizeLimit;
using testing::get_file;
using testing::put_file;

Account make(std::string name, std::string kind = "git", std::string secret = "") {
    Account a;
    a.name = std::move(name);
    a.kind = std::move(kind);
    a.secret = std::move(secret);
    if (a.kind == "apikey") a.fields["var"] = "KEY";
    return a;
}

class AccountEdit : public testing::TempHome {
  protected:
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& a : load_accounts()) out.push_back(a.name);
        return out;
    }
    const Account* find(const std::vector<Account>& list, const std::string& name) {
        for (const auto& a : list)
            if (a.name == name) return &a;
        return nullptr;
    }
    MemoryCredentialStore store;
};

TEST_F(AccountEdit, RefusalsChangeNothing) {
    ASSERT_TRUE(store_account(store, make("existing", "git", "pw-existing"), std::nullopt).ok());
    ASSERT_TRUE(store_account(store, make("other"), std::nullopt).ok());
    const std::string before = get_file(list_file());
    const auto entries = store.entries();
    const size_t journal = store.journal().size();

    Account no_var = make("k", "apikey");
    no_var.fields.clear();
    Account blank_var = make("k", "apikey");
    blank_var.fields["var"] = " \t\u3000";
    struct Case {
        Account account;
        std::optional<std::string> old_name;
        std::string error;
    };
    const std::vector<Case> cases = {
        {make("   "), std::nullopt, tr("名字不能为空")},
        {make("\u3000\n"), std::nullopt, tr("名字不能为空")},
        {make("", "bad"), std::nullopt, tr("名字不能为空")},
        {make("x", "Git"), std::nullopt, tr("类型不对")},
        {make("x", ""), std::nullopt, tr("类型不对")},
        {make("existing", "git", "new"), std::nullopt, tr("已有同名账号")},
        {make("existing"), std::string("other"), tr("已有同名账号")},
        {no_var, std::nullopt, tr("API Key 要填变量名，例如 GEMINI_API_KEY")},
        {blank_var, std::nullopt, tr("API Key 要填变量名，例如 GEMINI_API_KEY")},
    };
    for (const Case& c : cases) {
        auto st = store_account(store, c.account, c.old_name);
        ASSERT_FALSE(st.ok()) << c.account.name;
        EXPECT_EQ(st.error(), c.error) << c.account.name;
    }
    EXPECT_EQ(get_file(list_file()), before);
    EXPECT_EQ(store.entries(), entries);
    EXPECT_EQ(store.journal().size(), journal);
}

TEST_F(AccountEdit, ApiKeyVarWithSpacesIsStoredUnchanged) {
    Account a = make("gem", "apikey", "key-value");
    a.fields["var"] = " GEMINI_API_KEY ";
    ASSERT_TRUE(store_account(store, a, std::nullopt).ok());
    EXPECT_EQ(load_accounts().at(0).fields.at("var"), " GEMINI_API_KEY ");
}

TEST_F(AccountEdit, SavedListIsSortedAndNeverHoldsTheSecret) {
    ASSERT_TRUE(store_account(store, make("b", "git", "secret-of-b"), std::nullopt).ok());
    ASSERT_TRUE(store_account(store, make("a", "svn", "secret-of-a"), std::nullopt).ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    const std::string text = get_file(list_file());
    EXPECT_EQ(text.find("secret-of"), std::string::npos);
    EXPECT_EQ(store.entries().at("a"), "secret-of-a");
    auto list = load_accounts();
    EXPECT_TRUE(list[0].has_secret);
    EXPECT_TRUE(list[0].secret.empty());
}

TEST_F(AccountEdit, RenameMovesTheSecretNewEntryFirst) {
    ASSERT_TRUE(store_account(store, make("A", "git", "pw-of-A"), std::nullopt).ok());
    Account b = make("B", "ssh");  // a new kind keeps the stored secret too
    ASSERT_TRUE(store_account(store, b, std::string("A")).ok());
    EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"B", "pw-of-A"}}));
    auto list = load_accounts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "B");
    EXPECT_EQ(list[0].kind, "ssh");
    EXPECT_TRUE(list[0].has_secret);
    EXPECT_EQ(store.journal(), (std::vector<std::string>{"write A", "write B", "remove A"}));
}

TEST_F(AccountEdit, FailedWriteOnRenameKeepsTheOldSecret) {
    ASSERT_TRUE(store_account(store, make("A", "git", "pw-of-A"), std::nullopt).ok());
    const std::string before = get_file(list_file());
    store.fail_write("collection is locked");
    auto st = store_account(store, make("B"), std::string("A"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), tr_args("写入钥匙串失败：{e}", {{"e", "collection is locked"}}));
    EXPECT_EQ(store.entries().at("A"), "pw-of-A");
    EXPECT_EQ(get_file(list_file()), before);
}

TEST_F(AccountEdit, FailedOpenGivesKeyringText) {
    store.fail_open("no D-Bus");
    auto st = store_account(store, make("A", "git", "pw"), std::nullopt);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), tr_args("钥匙串打不开：{e}", {{"e", "no D-Bus"}}));
    EXPECT_FALSE(std::filesystem::exists(list_file()));
}

TEST_F(AccountEdit, FailedListWriteOnRenameKeepsOldSecretAndDropsTheCopy) {
    ASSERT_TRUE(store_account(store, make("A", "git", "pw-of-A"), std::nullopt).ok());
    const std::string before = get_file(list_file());
    {
        FileSizeLimit limit(8);
        auto st = store_account(store, make("B"), std::string("A"));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "File too large");
    }
    EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"A", "pw-of-A"}}));
    EXPECT_EQ(get_file(list_file()), before);
    EXPECT_EQ(store.journal(), (std::vector<std::string>{"write A", "write B", "remove B"}));
}

// A list that cannot be written leaves the keyring as it was: an edit keeps
// the old secret beside the old record, an added account leaves no secret.
TEST_F(AccountEdit, FailedListWriteLeavesTheKeyringAsItWas) {
    Account key = make("K", "apikey", "old-secret");
    ASSERT_TRUE(store_account(store, key, std::nullopt).ok());
    ASSERT_TRUE(store.write("orphan", "left-behind").ok());
    const std::string before = get_file(list_file());
    const auto entries = store.entries();

    Account edited = make("K", "apikey", "new-secret");
    edited.fields["var"] = "OTHER_KEY";
    struct Case {
        const char* what;
        Account account;
        std::optional<std::string> old_name;
    };
    const std::vector<Case> cases = {
        {"edit with a new secret", edited, std::string("K")},
        {"edit keeping the secret", make("K", "apikey"), std::string("K")},
        {"new account", make("N", "git", "pw-of-N"), std::nullopt},
        {"new account over a leftover entry", make("orphan", "git", "pw"), std::nullopt},
    };
    for (const Case& c : cases) {
        {
            FileSizeLimit limit(8);
            auto st = store_account(store, c.account, c.old_name);
            ASSERT_FALSE(st.ok()) << c.what;
            EXPECT_EQ(st.error(), "File too large") << c.what;
        }
        EXPECT_EQ(store.entries(), entries) << c.what;
        EXPECT_EQ(get_file(list_file()), before) << c.what;
    }
    EXPECT_EQ(load_accounts().at(0).fields.at("var"), "KEY");
}

TEST_F(AccountEdit, UnreadableEntryIsNotWrittenOver) {
    ASSERT_TRUE(store_account(store, make("A", "git", "pw"), std::nullopt).ok());
    const std::string before = get_file(list_file());
    store.fail_read("collection is locked");
    auto st = store_account(store, make("A", "git", "new"), std::string("A"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), tr_args("钥匙串打不开：{e}", {{"e", "collection is locked"}}));
    store.fail_read(std::nullopt);
    EXPECT_EQ(store.entries().at("A"), "pw");
    EXPECT_EQ(get_file(list_file()), before);
}

TEST_F(AccountEdit, EmptySecretKeepsStoredOneAndHasSecretIsComputed) {
    ASSERT_TRUE(store_account(store, make("A", "git", "pw"), std::nullopt).ok());
    Account edit = make("A");
    edit.has_secret = false;
    ASSERT_TRUE(store_account(store, edit, std::string("A")).ok());
    EXPECT_EQ(store.entries().at("A"), "pw");
    EXPECT_TRUE(load_accounts().at(0).has_secret);
    EXPECT_EQ(store.journal(), (std::vector<std::string>{"write A", "write A"}));

    Account none = make("N");
    none.has_secret = true;
    ASSERT_TRUE(store_account(store, none, std::nullopt).ok());
    EXPECT_FALSE(find(load_accounts(), "N")->has_secret);
    EXPECT_EQ(store.entries().count("N"), 0u);
}

TEST_F(AccountEdit, StoredEmptySecretCountsAsNone) {
    ASSERT_TRUE(store.write("E", "").ok());
    ASSERT_TRUE(store_account(store, make("E"), std::nullopt).ok());
    EXPECT_FALSE(load_accounts().at(0).has_secret);
}

TEST_F(AccountEdit, SecretOfSpacesIsASecret) {
    ASSERT_TRUE(store_account(store, make("S", "git", "   "), std::nullopt).ok());
    EXPECT_EQ(store.entries().at("S"), "   ");
    EXPECT_TRUE(load_accounts().at(0).has_secret);
}

TEST_F(AccountEdit, LeftoverEntryIsTakenOverByNewAccount) {
    ASSERT_TRUE(store.write("old", "leftover").ok());
    ASSERT_TRUE(store_account(store, make("old"), std::nullopt).ok());
    EXPECT_TRUE(load_accounts().at(0).has_secret);
}

TEST_F(AccountEdit, EditReplacesEveryRecordOfItsName) {
    put_file(list_file(), R"([["d","git","1"],["c","git",""],["d","svn","2"]])");
    Account d = make("d", "svn");
    d.purpose = "3";
    ASSERT_TRUE(store_account(store, d, std::string("d")).ok());
    auto list = load_accounts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "c");
    EXPECT_EQ(list[1].purpose, "3");
}

// An account list that exists but cannot be read is never overwritten.
TEST_F(AccountEdit, UnreadableListIsNotOverwritten) {
    const std::string broken = "[{\"name\":\"a\",\"kind\":\"git\",\"purpose\":\"\"},]";
    put_file(list_file(), broken);
    ASSERT_TRUE(store.write("a", "pw").ok());
    EXPECT_TRUE(load_accounts().empty());

    auto saved = store_account(store, make("b", "git", "pw-b"), std::nullopt);
    EXPECT_FALSE(saved.ok());
    auto removed = remove_account(store, "a");
    EXPECT_FALSE(removed.ok());
    EXPECT_EQ(get_file(list_file()), broken);
    EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"a", "pw"}}));
}

TEST_F(AccountEdit, RemoveDeletesRecordsAndSecretKeepingOrder) {
    put_file(list_file(), R"([["z","git",""],["d","git",""],["a","git",""],["d","svn",""]])");
    ASSERT_TRUE(store.write("d", "pw").ok());
    ASSERT_TRUE(remove_account(store, "d").ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(store.entries().count("d"), 0u);
}

TEST_F(AccountEdit, RemoveUnknownNameRewritesListAndCreatesIt) {
    ASSERT_TRUE(remove_account(store, "nobody").ok());
    EXPECT_EQ(get_file(list_file()), "[]");
    put_file(list_file(), R"([["b","git",""],["a","git",""]])");
    ASSERT_TRUE(remove_account(store, "").ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(AccountEdit, RemoveIgnoresStoreFailures) {
    ASSERT_TRUE(store_account(store, make("a", "git", "pw"), std::nullopt).ok());
    store.fail_remove("locked");
    EXPECT_TRUE(remove_account(store, "a").ok());
    EXPECT_TRUE(load_accounts().empty());
    store.fail_remove(std::nullopt);
    store.fail_open("gone");
    EXPECT_TRUE(remove_account(store, "x").ok());
}

TEST_F(AccountEdit, ConcurrentSavesKeepEveryAccount) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i] {
            for (int j = 0; j < 5; ++j) {
                auto name = "t" + std::to_string(i) + "-" + std::to_string(j);
                EXPECT_TRUE(
                    store_account(store, make(name, "git", "pw-" + name), std::nullopt).ok());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_accounts().size(), 40u);
}

}  // namespace
}  // namespace hollin
