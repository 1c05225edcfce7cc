/*
 * Holds the process-wide credential store and two helpers over it. credential_store returns
 * whatever set_credential_store installed and falls back to a store that refuses every call; one
 * mutex guards both functions. credential_entry checks open before it returns an entry, and
 * read_secret turns every failure into nullopt. MemoryCredentialStore keeps its entries in a map
 * under its own mutex, fails an operation whenever an error has been injected for it, and journals
 * only the writes and removes that succeed.
 */
#include "acct/credential_store.h"

#include "i18n/messages.h"

namespace hollin {
namespace {

class NoCredentialStore : public CredentialStore {
  public:
    Status open(const std::string&) override { return fail(kMissing); }
    Result<std::optional<std::string>> read(const std::string&) override { return fail(kMissing); }
    Status write(const std::string&, const std::string&) override { return fail(kMissing); }
    Status remove(const std::string&) override { return fail(kMissing); }

  private:
    static constexpr const char* kMissing = "no credential store";
};

std::mutex g_store_mu;
std::shared_ptr<CredentialStore> g_store;

}  // namespace

// The returned entry keeps a pointer to store, so the store must outlive it.
Result<CredentialEntry> credential_entry(CredentialStore& store, const std::string& name) {
    if (auto st = store.open(name); !st) {
        return fail(tr_args("钥匙串打不开：{e}", {{"e", st.error()}}));
    }
    return CredentialEntry(store, name);
}

// A store that will not open, a failed read and a missing entry all give nullopt, so callers
// cannot tell them apart.
std::optional<std::string> read_secret(CredentialStore& store, const std::string& name) {
    auto entry = credential_entry(store, name);
    if (!entry) return std::nullopt;
    auto secret = entry->read();
    if (!secret) return std::nullopt;
    return *secret;
}

std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard lock(g_store_mu);
    // Created on first use. Because callers receive a shared_ptr, replacing the store later leaves
    // the copies already handed out alive.
    if (!g_store) g_store = std::make_shared<NoCredentialStore>();
    return g_store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(g_store_mu);
    g_store = std::move(store);
}

Status MemoryCredentialStore::open(const std::string&) {
    std::lock_guard lock(mu_);
    // The injected error is checked first, so a failing write or remove changes neither the
    // entries nor the journal.
    if (open_error_) return fail(*open_error_);
    return ok_status();
}

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& name) {
    std::lock_guard lock(mu_);
    if (read_error_) return fail(*read_error_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(const std::string& name, const std::string& secret) {
    std::lock_guard lock(mu_);
    if (write_error_) return fail(*write_error_);
    entries_[name] = secret;
    journal_.push_back("write " + name);
    return ok_status();
}

Status MemoryCredentialStore::remove(const std::string& name) {
    std::lock_guard lock(mu_);
    if (remove_error_) return fail(*remove_error_);
    entries_.erase(name);
    journal_.push_back("remove " + name);
    return ok_status();
}

// Passing nullopt clears the injected failure.
void MemoryCredentialStore::fail_open(std::optional<std::string> e) {
    std::lock_guard lock(mu_);
    open_error_ = std::move(e);
}
void MemoryCredentialStore::fail_read(std::optional<std::string> e) {
    std::lock_guard lock(mu_);
    read_error_ = std::move(e);
}
void MemoryCredentialStore::fail_write(std::optional<std::string> e) {
    std::lock_guard lock(mu_);
    write_error_ = std::move(e);
}
void MemoryCredentialStore::fail_remove(std::optional<std::string> e) {
    std::lock_guard lock(mu_);
    remove_error_ = std::move(e);
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
    std::lock_guard lock(mu_);
    return entries_;
}

std::vector<std::string> MemoryCredentialStore::journal() const {
    std::lock_guard lock(mu_);
    return journal_;
}

}  // namespace hollin
