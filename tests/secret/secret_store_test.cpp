// The Secret Service store against a real gnome-keyring daemon. Run through
// ctest: tests/secret/with-keyring gives each run a private D-Bus session
// with an unlocked keyring of its own.
#include "gtk/secret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "acct/account_edit.h"
#include "acct_fixture.h"
#include "i18n/messages.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;
using testing::get_file;

bool in_keyring_session() {
    const char* v = std::getenv("HOLLIN_KEYRING_SESSION");
    return v && std::string(v) == "1";
}

class SecretStoreTest : public testing::TempHome {
  protected:
    void SetUp() override {
        ASSERT_TRUE(in_keyring_session())
            << "these tests need the private keyring session that ctest gives them "
               "(tests/secret/with-keyring <secret_tests>); run them through ctest";
        TempHome::SetUp();
    }
    SecretServiceStore store{20s};
};

// The items that hold `account`'s secret, found by the two attributes alone.
struct Found {
    int count = 0;
    std::string path;
    std::string label;
};

Found find_items(const std::string& account) {
    Found found;
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!service) {
        ADD_FAILURE() << err->message;
        g_error_free(err);
        return found;
    }
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer) "io.hollin.Hollin");
    g_hash_table_insert(attrs, (gpointer) "account", (gpointer)account.c_str());
    GList* items =
        secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
    for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        ++found.count;
        found.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        gchar* label = secret_item_get_label(item);
        found.label = label ? label : "";
        g_free(label);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    return found;
}

std::string default_collection_path() {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (!service) return "";
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
    std::string out = collection ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)) : "";
    if (collection) g_object_unref(collection);
    if (err) g_error_free(err);
    g_object_unref(service);
    return out;
}

TEST_F(SecretStoreTest, WriteReadReplaceRemove) {
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(6000, 'k') +
                            "\n-----END OPENSSH PRIVATE KEY-----\n";
    const std::vector<std::string> secrets = {"token-1", "密码 with \"quotes\" and \\", key,
                                              std::string("nul\0inside", 10), "   "};
    ASSERT_TRUE(store.open("round trip").ok());
    for (const std::string& s : secrets) {
        ASSERT_TRUE(store.write("round trip", s).ok());
        auto back = store.read("round trip");
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, s);
    }
    EXPECT_EQ(find_items("round trip").count, 1);  // replaced, not added
    ASSERT_TRUE(store.remove("round trip").ok());
    auto gone = store.read("round trip");
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(*gone, std::nullopt);
    EXPECT_TRUE(store.remove("round trip").ok());
}

TEST_F(SecretStoreTest, ItemsCarryServiceAndAccountInTheDefaultCollection) {
    ASSERT_TRUE(store.write("Work Git", "pw").ok());
    ASSERT_TRUE(store.write("work git", "other").ok());  // names are exact, case kept
    Found found = find_items("Work Git");
    EXPECT_EQ(found.count, 1);
    const std::string collection = default_collection_path();
    ASSERT_FALSE(collection.empty());
    EXPECT_EQ(found.path.rfind(collection + "/", 0), 0u) << found.path << " vs " << collection;
    EXPECT_EQ(found.label, "Hollin: Work Git");
    EXPECT_EQ(*store.read("work git"), "other");
}

TEST_F(SecretStoreTest, NamesThatCannotBeAttributesAreRefused) {
    const std::string nul_name("a\0b", 3);
    auto st = store_account(
        store,
        [&] {
            Account a;
            a.name = nul_name;
            a.kind = "git";
            a.secret = "pw";
            return a;
        }(),
        std::nullopt);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(),
              tr_args("钥匙串打不开：{e}", {{"e", "account name contains a NUL character"}}));
    EXPECT_EQ(find_items("a").count, 0);  // never stored under the cut-off name
    EXPECT_FALSE(std::filesystem::exists(list_file()));
}

TEST_F(SecretStoreTest, SaveRenameAndDeleteAccounts) {
    Account a;
    a.name = "deploy";
    a.kind = "git";
    a.fields = {{"url", "https://git.example/x"}};
    a.secret = "ghp_real_token_123";
    ASSERT_TRUE(store_account(store, a, std::nullopt).ok());
    EXPECT_EQ(read_secret(store, "deploy"), "ghp_real_token_123");

    Account renamed = a;
    renamed.name = "deploy-2";
    renamed.secret.clear();
    ASSERT_TRUE(store_account(store, renamed, std::string("deploy")).ok());
    EXPECT_EQ(read_secret(store, "deploy-2"), "ghp_real_token_123");
    EXPECT_EQ(read_secret(store, "deploy"), std::nullopt);
    auto list = load_accounts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "deploy-2");
    EXPECT_TRUE(list[0].has_secret);
    EXPECT_EQ(get_file(list_file()).find("ghp_real_token_123"), std::string::npos);

    ASSERT_TRUE(remove_account(store, "deploy-2").ok());
    EXPECT_EQ(read_secret(store, "deploy-2"), std::nullopt);
    EXPECT_EQ(get_file(list_file()), "[]");
}

TEST_F(SecretStoreTest, AccountListThatCannotBeWrittenLeavesTheKeyringAsItWas) {
    Account a;
    a.name = "deploy";
    a.kind = "apikey";
    a.fields = {{"var", "DEPLOY_TOKEN"}};
    a.secret = "old-token";
    ASSERT_TRUE(store_account(store, a, std::nullopt).ok());
    const std::string before = get_file(list_file());

    Account edited = a;
    edited.fields = {{"var", "OTHER_TOKEN"}};
    edited.secret = "new-token";
    Account added = a;
    added.name = "fresh";
    added.secret = "fresh-token";
    {
        testing::FileSizeLimit limit(8);
        EXPECT_FALSE(store_account(store, edited, std::string("deploy")).ok());
        EXPECT_FALSE(store_account(store, added, std::nullopt).ok());
    }
    EXPECT_EQ(read_secret(store, "deploy"), "old-token");
    EXPECT_EQ(find_items("deploy").count, 1);
    EXPECT_EQ(find_items("fresh").count, 0);
    EXPECT_EQ(get_file(list_file()), before);
}

TEST_F(SecretStoreTest, CallsFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([this, i] {
            const std::string name = "thread-" + std::to_string(i);
            EXPECT_TRUE(store.write(name, "secret-" + name).ok());
            EXPECT_EQ(read_secret(store, name), "secret-" + name);
        });
    }
    for (auto& t : threads) t.join();
}

// A locked collection must give the save's error within the time limit,
// whether the service's unlock prompt fails or waits for a person.
class Locked : public testing::TempHome {
  protected:
    void SetUp() override {
        ASSERT_TRUE(in_keyring_session()) << "run through ctest (tests/secret/with-keyring)";
        TempHome::SetUp();
    }
};

TEST_F(Locked, WriteToLockedKeyringFailsInBoundedTime) {
    SecretServiceStore store(3s);
    ASSERT_TRUE(store.write("before-lock", "kept").ok());

    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_NE(collection, nullptr) << (err ? err->message : "");
    GList* objects = g_list_append(nullptr, collection);
    gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &err);
    g_list_free(objects);
    ASSERT_EQ(locked, 1) << (err ? err->message : "");
    EXPECT_TRUE(secret_collection_get_locked(collection));

    const auto start = std::chrono::steady_clock::now();
    auto st = store.write("after-lock", "new");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(st.ok());
    EXPECT_LT(took, 8s);
    // Depending on whether an unlock prompt can be shown (and what the daemon
    // makes of a cancelled one), the save fails on opening or on writing.
    const std::string open_prefix = tr_args("钥匙串打不开：{e}", {{"e", ""}});
    const std::string write_prefix = tr_args("写入钥匙串失败：{e}", {{"e", ""}});
    Account a;
    a.name = "after-lock";
    a.kind = "git";
    a.secret = "new";
    const auto save_start = std::chrono::steady_clock::now();
    auto saved = store_account(store, a, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - save_start, 8s);
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().rfind(open_prefix, 0) == 0 ||
                saved.error().rfind(write_prefix, 0) == 0)
        << saved.error();
    EXPECT_FALSE(std::filesystem::exists(list_file()));

    const auto read_start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_secret(store, "before-lock"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - read_start, 8s);
    g_object_unref(collection);
    g_object_unref(service);
}

// No Secret Service at all: the entry cannot be opened, quickly, and the
// save says so without touching the account list.
class NoService : public testing::TempHome {
  protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus && std::string(bus).find("/nonexistent/") != std::string::npos)
            << "run through ctest, which points the session bus nowhere for this test";
        TempHome::SetUp();
    }
};

TEST_F(NoService, OpenFailsAndTheSaveReportsIt) {
    SecretServiceStore store(5s);
    const auto start = std::chrono::steady_clock::now();
    auto opened = credential_entry(store, "a");
    ASSERT_FALSE(opened.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const std::string prefix = tr_args("钥匙串打不开：{e}", {{"e", ""}});
    EXPECT_EQ(opened.error().rfind(prefix, 0), 0u) << opened.error();
    EXPECT_GT(opened.error().size(), prefix.size());  // carries the service's own text

    Account a;
    a.name = "a";
    a.kind = "git";
    a.secret = "pw";
    auto saved = store_account(store, a, std::nullopt);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind(prefix, 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(list_file()));
    EXPECT_EQ(read_secret(store, "a"), std::nullopt);
    EXPECT_TRUE(remove_account(store, "a").ok());  // store failures do not block a delete
}

}  // namespace
}  // namespace hollin
