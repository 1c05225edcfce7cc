#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace hollin {

// The application identifier: the service part of every stored secret.
inline constexpr const char* kCredentialService = "io.hollin.Hollin";

// The operating system's credential store: one secret text per account name.
// Errors are the store's own texts, untranslated.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Whether an entry for `name` can be used at all (store reachable, name
    // acceptable). Nothing need be stored yet.
    virtual Status open(const std::string& name) = 0;
    // The stored secret; nullopt when there is none.
    virtual Result<std::optional<std::string>> read(const std::string& name) = 0;
    // Creates the entry or replaces its secret.
    virtual Status write(const std::string& name, const std::string& secret) = 0;
    // Removes the entry; removing a missing entry is not an error.
    virtual Status remove(const std::string& name) = 0;
};

// An open entry of the store for one account name.
class CredentialEntry {
  public:
    CredentialEntry(CredentialStore& store, std::string name)
        : store_(&store), name_(std::move(name)) {}
    Result<std::optional<std::string>> read() const { return store_->read(name_); }
    Status write(const std::string& secret) const { return store_->write(name_, secret); }
    Status remove() const { return store_->remove(name_); }
    const std::string& name() const { return name_; }

  private:
    CredentialStore* store_;
    std::string name_;
};

// The entry of `name`, or tr_args("钥匙串打不开：{e}") with the store's text.
Result<CredentialEntry> credential_entry(CredentialStore& store, const std::string& name);

// The secret stored for `name`; nullopt for no entry and for every failure.
std::optional<std::string> read_secret(CredentialStore& store, const std::string& name);

// The store the program uses. The executable itself has none: the window
// module installs the Secret Service store at start-up. Until then every
// operation fails with a plain "no credential store" text.
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

// A store kept in memory, for tests. Failures can be injected per operation.
class MemoryCredentialStore : public CredentialStore {
  public:
    Status open(const std::string& name) override;
    Result<std::optional<std::string>> read(const std::string& name) override;
    Status write(const std::string& name, const std::string& secret) override;
    Status remove(const std::string& name) override;

    // Set to a text to make that operation fail with it.
    void fail_open(std::optional<std::string> error);
    void fail_read(std::optional<std::string> error);
    void fail_write(std::optional<std::string> error);
    void fail_remove(std::optional<std::string> error);

    std::map<std::string, std::string> entries() const;
    // Every successful write and remove, as "write <name>" / "remove <name>".
    std::vector<std::string> journal() const;

  private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> entries_;
    std::vector<std::string> journal_;
    std::optional<std::string> open_error_, read_error_, write_error_, remove_error_;
};

}  // namespace hollin
