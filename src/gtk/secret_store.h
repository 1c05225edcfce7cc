#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "acct/credential_store.h"

namespace hollin {

struct SecretCall;  // one call of the service, in the .cpp

// The credential store on the Secret Service (gnome-keyring, KeePassXC, ...)
// through libsecret. Each secret is one item of the default collection with
// the attributes service = "io.hollin.Hollin" and account = the account name.
//
// A locked collection makes the service ask the person to unlock it; a store
// that does not answer must not hang the caller, so every call is bounded by
// `timeout` and then cancelled. The calls block the calling thread for at
// most that long, so callers keep them off the window's main thread. After a
// call ran out of time the store is taken as unresponsive for a while and
// further calls fail at once, so a save or a run's set-up that asks several
// times waits only once.
class SecretServiceStore : public CredentialStore {
  public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    Status open(const std::string& name) override;
    Result<std::optional<std::string>> read(const std::string& name) override;
    Status write(const std::string& name, const std::string& secret) override;
    Status remove(const std::string& name) override;

  private:
    struct Outcome {
        std::string error;
        std::optional<std::string> value;
    };
    Outcome call(std::function<void(SecretCall&)> work);

    std::chrono::milliseconds timeout_;
    std::mutex mu_;  // one call at a time: an unlock prompt shows once
    std::chrono::steady_clock::time_point unresponsive_until_{};
};

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace hollin
