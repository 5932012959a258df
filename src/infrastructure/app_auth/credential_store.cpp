#include "infrastructure/app_auth/credential_store.hpp"

#ifdef BREVANE_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace brevane_lib::infrastructure::app_auth {

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::get(const std::string& user) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(user);
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemoryCredentialStore::set(const std::string& user, const std::string& secret) {
    std::lock_guard lock(mu_);
    entries_[user] = secret;
    return {};
}

std::expected<void, std::string> MemoryCredentialStore::remove(const std::string& user) {
    std::lock_guard lock(mu_);
    entries_.erase(user);
    return {};
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

namespace {

#ifdef BREVANE_HAVE_LIBSECRET
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "org.freedesktop.Secret.Generic";
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

std::string take_error(GError* err) {
    std::string msg = err && err->message ? err->message : "credential store error";
    if (err) g_error_free(err);
    return "Credential store: " + msg;
}

class SecretServiceStore final : public CredentialStore {
  public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

    std::expected<std::optional<std::string>, std::string> get(const std::string& user) override {
        GError* err = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service_.c_str(), "username",
                                                user.c_str(), nullptr);
        if (err) return std::unexpected(take_error(err));
        if (!pw) return std::optional<std::string>{};
        std::string out = pw;
        secret_password_free(pw);
        return std::optional<std::string>(std::move(out));
    }

    std::expected<void, std::string> set(const std::string& user, const std::string& secret) override {
        GError* err = nullptr;
        const std::string label = service_ + " " + user;
        gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                       &err, "service", service_.c_str(), "username", user.c_str(), nullptr);
        if (err || !ok) return std::unexpected(take_error(err));
        return {};
    }

    std::expected<std::optional<std::string>, std::string> get_bytes(const std::string& user) override {
        GError* err = nullptr;
        SecretValue* v = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", service_.c_str(),
                                                            "username", user.c_str(), nullptr);
        if (err) return std::unexpected(take_error(err));
        if (!v) return std::optional<std::string>{};
        gsize n = 0;
        const gchar* p = secret_value_get(v, &n);
        std::string out(p, n);
        secret_value_unref(v);
        return std::optional<std::string>(std::move(out));
    }

    std::expected<void, std::string> set_bytes(const std::string& user, const std::string& bytes) override {
        GError* err = nullptr;
        const std::string label = service_ + " " + user;
        SecretValue* v = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        gboolean ok =
            secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v, nullptr, &err,
                                              "service", service_.c_str(), "username", user.c_str(), nullptr);
        secret_value_unref(v);
        if (err || !ok) return std::unexpected(take_error(err));
        return {};
    }

    std::expected<void, std::string> remove(const std::string& user) override {
        GError* err = nullptr;
        secret_password_clear_sync(schema(), nullptr, &err, "service", service_.c_str(), "username", user.c_str(),
                                   nullptr);
        if (err) return std::unexpected(take_error(err));
        return {};
    }

  private:
    std::string service_;
};
#else
class UnavailableStore final : public CredentialStore {
  public:
    std::expected<std::optional<std::string>, std::string> get(const std::string&) override { return fail(); }
    std::expected<void, std::string> set(const std::string&, const std::string&) override { return fail(); }
    std::expected<void, std::string> remove(const std::string&) override { return fail(); }

  private:
    static std::unexpected<std::string> fail() {
        return std::unexpected(std::string("Credential store: this build has no Secret Service support"));
    }
};

#endif

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service) {
#ifdef BREVANE_HAVE_LIBSECRET
    return std::make_unique<SecretServiceStore>(std::move(service));
#else
    (void)service;
    return std::make_unique<UnavailableStore>();
#endif
}

std::optional<std::string> secret_service_unreachable(std::string service) {
#ifdef BREVANE_HAVE_LIBSECRET
    // A lookup of an entry no one writes: it reaches the service (and starts
    // it through D-Bus activation) without asking to unlock anything.
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "username",
                                            "keyring-probe", nullptr);
    if (err) {
        std::string msg = err->message ? err->message : "unknown error";
        g_error_free(err);
        return msg;
    }
    if (pw) secret_password_free(pw);
    return std::nullopt;
#else
    (void)service;
    return std::string("this build has no Secret Service support");
#endif
}

}  // namespace brevane_lib::infrastructure::app_auth
