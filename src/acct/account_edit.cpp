#include "acct/account_edit.h"

#include <algorithm>
#include <mutex>

#include "i18n/messages.h"
#include "platform/text.h"
#include "platform/unicode_text.h"

namespace hollin {
namespace {

// Saves and deletes read, change and rewrite the whole list; one at a time
// within the process so that two of them never drop each other's change.
std::mutex g_edit_mu;

bool known_kind(const std::string& kind) {
    return kind == "apikey" || kind == "custom" || kind == "git" || kind == "svn" || kind == "ssh";
}

void drop_named(std::vector<Account>& list, const std::string& name) {
    std::erase_if(list, [&](const Account& a) { return a.name == name; });
}

void remove_entry(CredentialStore& store, const std::string& name) {
    if (auto entry = credential_entry(store, name)) (void)entry->remove();
}

void restore_entry(CredentialStore& store, const std::string& name,
                   const std::optional<std::string>& secret) {
    if (!secret) return remove_entry(store, name);
    if (auto entry = credential_entry(store, name)) (void)entry->write(*secret);
}

}  // namespace

Status store_account(CredentialStore& store, Account account,
                     const std::optional<std::string>& old_name) {
    if (trim_ws(account.name).empty()) return fail(tr("名字不能为空"));
    if (!known_kind(account.kind)) return fail(tr("类型不对"));

    std::lock_guard lock(g_edit_mu);
    auto loaded = read_account_list();
    if (!loaded) return fail(loaded.error());
    std::vector<Account> list = std::move(*loaded);

    const std::string old = old_name.value_or(account.name);
    const bool rename = old != account.name;
    if (!(old_name && *old_name == account.name)) {
        bool taken = std::any_of(list.begin(), list.end(),
                                 [&](const Account& a) { return a.name == account.name; });
        if (taken) return fail(tr("已有同名账号"));
    }

    const std::optional<std::string> stored = read_secret(store, old);
    std::string keep = !account.secret.empty() ? account.secret : stored.value_or("");

    if (account.kind == "apikey") {
        auto var = account.fields.find("var");
        if (var == account.fields.end() || trim_ws(var->second).empty()) {
            return fail(tr("API Key 要填变量名，例如 GEMINI_API_KEY"));
        }
    }

    // The new entry is written before the old one goes, and the old one goes
    // only once the list names the new account: a failure at any point leaves
    // the secret reachable under the name the list shows.
    account.has_secret = false;
    std::optional<std::string> replaced;
    if (!keep.empty()) {
        auto entry = credential_entry(store, account.name);
        if (!entry) return fail(entry.error());
        // What the entry held is needed to put it back should the list not be
        // written; an entry that cannot be read could not be put back.
        auto before = entry->read();
        if (!before) return fail(tr_args("钥匙串打不开：{e}", {{"e", before.error()}}));
        replaced = std::move(*before);
        if (auto st = entry->write(keep); !st) {
            return fail(tr_args("写入钥匙串失败：{e}", {{"e", st.error()}}));
        }
        account.has_secret = true;
    }
    account.secret.clear();
    keep.clear();

    drop_named(list, old);
    list.push_back(account);
    sort_accounts(list);
    if (auto st = write_accounts(list); !st) {
        // The list still shows what it showed before, so the keyring goes
        // back to match it: the secret it held under this name, or none.
        if (account.has_secret) restore_entry(store, account.name, replaced);
        return st;
    }
    if (rename) remove_entry(store, old);
    return ok_status();
}

Status remove_account(CredentialStore& store, const std::string& name) {
    std::lock_guard lock(g_edit_mu);
    auto loaded = read_account_list();
    if (!loaded) return fail(loaded.error());
    std::vector<Account> list = std::move(*loaded);
    drop_named(list, name);
    // The record goes first: a secret left behind by a failed write would
    // otherwise be gone while the list still offered the account.
    if (auto st = write_accounts(list); !st) return st;
    remove_entry(store, name);
    return ok_status();
}

}  // namespace hollin
