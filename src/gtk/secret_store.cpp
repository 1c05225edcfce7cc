#include "gtk/secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <utf8cpp/utf8.h>

namespace hollin {

// One libsecret call on a thread of its own, so that the caller can give up
// on it: after the timeout the call is cancelled, and if even that is not
// answered the caller returns and the thread finishes on its own. The worker
// fills `error` and `value` before it sets `done`; the caller reads them only
// once it has seen `done`.
struct SecretCall {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    GCancellable* cancel = g_cancellable_new();
    std::string error;
    std::optional<std::string> value;
    ~SecretCall() { g_object_unref(cancel); }
};

namespace {

// Time a cancelled call still gets to come back before it is left behind.
constexpr std::chrono::seconds kGrace(2);

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = kCredentialService;
        // Items stored by other tools with just the two attributes count too.
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

struct GErrorPtr {
    GError* e = nullptr;
    ~GErrorPtr() {
        if (e) g_error_free(e);
    }
};

struct SecretValuePtr {
    SecretValue* v = nullptr;
    ~SecretValuePtr() {
        if (v) secret_value_unref(v);
    }
};

std::string timeout_text(std::chrono::milliseconds timeout) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return "the Secret Service did not answer within " + std::to_string(secs < 1 ? 1 : secs) +
           " s (is the keyring locked?)";
}

void take_error(SecretCall& call, GError* e) {
    call.error = e && e->message ? e->message : "unknown Secret Service error";
}

// Attribute values travel as D-Bus strings: valid UTF-8 without NUL.
Status check_name(const std::string& name) {
    if (name.find('\0') != std::string::npos) return fail("account name contains a NUL character");
    if (!utf8::is_valid(name.begin(), name.end())) return fail("account name is not valid UTF-8");
    return ok_status();
}

template <typename Out>
Status status_of(const Out& out) {
    if (!out.error.empty()) return fail(out.error);
    return ok_status();
}

// How long a store that ran out of time is not asked again.
constexpr std::chrono::seconds kBackOff(15);

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

SecretServiceStore::Outcome SecretServiceStore::call(std::function<void(SecretCall&)> work) {
    std::lock_guard serial(mu_);
    if (std::chrono::steady_clock::now() < unresponsive_until_) {
        return {timeout_text(timeout_), std::nullopt};
    }
    auto call = std::make_shared<SecretCall>();
    std::thread([call, work = std::move(work)] {
        work(*call);
        std::lock_guard lock(call->mu);
        call->done = true;
        call->cv.notify_all();
    }).detach();
    std::unique_lock lock(call->mu);
    if (call->cv.wait_for(lock, timeout_, [&] { return call->done; })) {
        return {std::move(call->error), std::move(call->value)};
    }
    g_cancellable_cancel(call->cancel);
    bool finished = call->cv.wait_for(lock, kGrace, [&] { return call->done; });
    unresponsive_until_ = std::chrono::steady_clock::now() + kBackOff;
    // A cancelled call's own text would only say "cancelled".
    if (!finished || !call->error.empty()) return {timeout_text(timeout_), std::nullopt};
    return {"", std::move(call->value)};
}

Status SecretServiceStore::open(const std::string& name) {
    if (auto st = check_name(name); !st) return st;
    Outcome out = call([](SecretCall& c) {
        GErrorPtr err;
        SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, c.cancel, &err.e);
        if (!service) {
            take_error(c, err.e);
            return;
        }
        g_object_unref(service);
    });
    return status_of(out);
}

Result<std::optional<std::string>> SecretServiceStore::read(const std::string& name) {
    if (auto st = check_name(name); !st) return fail(st.error());
    Outcome out = call([name](SecretCall& c) {
        GErrorPtr err;
        SecretValuePtr value;
        value.v = secret_password_lookup_binary_sync(schema(), c.cancel, &err.e, "service",
                                                     kCredentialService, "account", name.c_str(),
                                                     nullptr);
        if (err.e) {
            take_error(c, err.e);
            return;
        }
        if (!value.v) return;
        gsize size = 0;
        const gchar* data = secret_value_get(value.v, &size);
        std::string secret(data ? data : "", data ? size : 0);
        if (!utf8::is_valid(secret.begin(), secret.end())) {
            c.error = "the stored secret is not text";
            return;
        }
        c.value = std::move(secret);
    });
    if (!out.error.empty()) return fail(out.error);
    return out.value;
}

Status SecretServiceStore::write(const std::string& name, const std::string& secret) {
    if (auto st = check_name(name); !st) return st;
    Outcome out = call([name, secret](SecretCall& c) {
        // The binary form keeps a secret whole even when it holds NUL.
        SecretValuePtr value;
        value.v = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = "Hollin: " + name;
        GErrorPtr err;
        if (!secret_password_store_binary_sync(
                schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.v, c.cancel, &err.e,
                "service", kCredentialService, "account", name.c_str(), nullptr)) {
            take_error(c, err.e);
        }
    });
    return status_of(out);
}

Status SecretServiceStore::remove(const std::string& name) {
    if (auto st = check_name(name); !st) return st;
    Outcome out = call([name](SecretCall& c) {
        GErrorPtr err;
        secret_password_clear_sync(schema(), c.cancel, &err.e, "service", kCredentialService,
                                   "account", name.c_str(), nullptr);
        if (err.e) take_error(c, err.e);
    });
    return status_of(out);
}

std::shared_ptr<CredentialStore> make_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace hollin
