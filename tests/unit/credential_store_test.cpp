/*
 * Tests credential lookup against an in-memory store whose open and read failures can be forced.
 * credential_entry turns an open failure into translated keyring text, and read_secret yields
 * nullopt for any failure or unknown name. The installed store is process-wide: when none is
 * installed, a refusing default is returned, so a test that installs one resets it to nullptr
 * afterwards.
 */
#include "acct/credential_store.h"

#include <gtest/gtest.h>

#include "i18n/messages.h"

namespace hollin {
namespace {

TEST(CredentialEntry, OpenFailureBecomesKeyringText) {
    MemoryCredentialStore store;
    // The forced message comes back unchanged as the {e} argument of the translated text.
    store.fail_open("The name org.freedesktop.secrets was not provided");
    auto entry = credential_entry(store, "a");
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), tr_args("钥匙串打不开：{e}",
                                     {{"e", "The name org.freedesktop.secrets was not provided"}}));
}

TEST(CredentialEntry, ReadsWritesAndRemovesByName) {
    MemoryCredentialStore store;
    auto entry = credential_entry(store, "Name With Case");
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(entry->write("s1").ok());
    EXPECT_EQ(read_secret(store, "Name With Case"), "s1");
    // Names match case-sensitively, so the lowercase name finds nothing.
    EXPECT_EQ(read_secret(store, "name with case"), std::nullopt);
    ASSERT_TRUE(entry->remove().ok());
    EXPECT_TRUE(entry->remove().ok());  // a missing entry is no error
    EXPECT_EQ(read_secret(store, "Name With Case"), std::nullopt);
}

TEST(ReadSecret, EveryFailureIsNone) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write("a", "pw").ok());
    EXPECT_EQ(read_secret(store, "a"), "pw");
    store.fail_read("locked");
    EXPECT_EQ(read_secret(store, "a"), std::nullopt);
    store.fail_read(std::nullopt);
    // With reads working again, a failed open alone still yields nullopt.
    store.fail_open("gone");
    EXPECT_EQ(read_secret(store, "a"), std::nullopt);
}

TEST(InstalledStore, DefaultRefusesUntilOneIsInstalled) {
    // Clearing first makes the default store visible whatever earlier tests installed.
    set_credential_store(nullptr);
    auto none = credential_store();
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->open("a").ok());
    EXPECT_FALSE(none->write("a", "b").ok());
    EXPECT_EQ(read_secret(*none, "a"), std::nullopt);

    auto mem = std::make_shared<MemoryCredentialStore>();
    set_credential_store(mem);
    // The pointer comparison shows the installed object itself is handed back.
    EXPECT_EQ(credential_store().get(), mem.get());
    set_credential_store(nullptr);
}

}  // namespace
}  // namespace hollin
