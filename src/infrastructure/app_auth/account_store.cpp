#include "infrastructure/app_auth/account_store.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "infrastructure/app_auth/sealed_store.hpp"
#include "platform/log.hpp"

namespace brevane_lib::infrastructure::app_auth {

namespace {

std::mutex g_mu;
std::shared_ptr<CredentialStore> g_store;
std::optional<CredentialStoreChoice> g_choice;

// How long a keyring call may take. A keyring that waits for a prompt nobody
// can answer never returns; the start must not wait with it.
std::chrono::milliseconds keyring_time_limit() {
    if (const char* v = std::getenv("BREVANE_KEYRING_TIMEOUT_MS"); v && *v) {
        char* end = nullptr;
        long long ms = std::strtoll(v, &end, 10);
        if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
    return std::chrono::seconds(10);
}

std::string no_answer_reason(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    return "the desktop keyring did not answer within " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

// Runs `f` on a thread of its own and waits at most `limit` for it; a call
// that does not end in time is left to itself. `f` holds copies of what it
// reads, as it may outlive the caller.
template <class F>
auto within(std::chrono::milliseconds limit, F f) -> std::optional<decltype(f())> {
    using R = decltype(f());
    auto done = std::make_shared<std::promise<R>>();
    auto answer = done->get_future();
    std::thread([done, f = std::move(f)]() mutable { done->set_value(f()); }).detach();
    if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

std::shared_ptr<CredentialStore> start_sealed_store(const std::filesystem::path& folder, const std::string& why) {
    auto store = make_sealed_file_store(folder);
    if (!store) {
        platform::log_error("credentials", "the Secret Service cannot be reached (" + why +
                                               ") and the sealed store cannot start: libsodium failed");
        return nullptr;
    }
    platform::log_warn("credentials", "the Secret Service cannot be reached (" + why +
                                          "); secrets are kept sealed in " + folder.string());
    return store;
}

// The desktop keyring with a time limit on every call. The first call that
// does not answer in time turns the store into the sealed one, as a start
// without a keyring would have chosen, and the page is told so.
class KeyringWithTimeLimit final : public CredentialStore {
  public:
    KeyringWithTimeLimit(std::shared_ptr<CredentialStore> keyring, std::filesystem::path folder,
                         std::chrono::milliseconds limit)
        : keyring_(std::move(keyring)), folder_(std::move(folder)), limit_(limit) {}

    std::expected<std::optional<std::string>, std::string> get(const std::string& user) override {
        return call([user](CredentialStore& s) { return s.get(user); });
    }
    std::expected<void, std::string> set(const std::string& user, const std::string& secret) override {
        return call([user, secret](CredentialStore& s) { return s.set(user, secret); });
    }
    std::expected<void, std::string> remove(const std::string& user) override {
        return call([user](CredentialStore& s) { return s.remove(user); });
    }
    std::expected<std::optional<std::string>, std::string> get_bytes(const std::string& user) override {
        return call([user](CredentialStore& s) { return s.get_bytes(user); });
    }
    std::expected<void, std::string> set_bytes(const std::string& user, const std::string& bytes) override {
        return call([user, bytes](CredentialStore& s) { return s.set_bytes(user, bytes); });
    }

  private:
    template <class F>
    auto call(F f) -> decltype(f(std::declval<CredentialStore&>())) {
        if (auto sealed = fallback()) return f(*sealed);
        auto keyring = keyring_;
        auto answer = within(limit_, [keyring, f] { return f(*keyring); });
        if (answer) return std::move(*answer);
        auto sealed = fall_back();
        if (!sealed) return std::unexpected("Credential store: " + no_answer_reason(limit_));
        return f(*sealed);
    }

    std::shared_ptr<CredentialStore> fallback() {
        std::lock_guard lock(mu_);
        return sealed_;
    }

    std::shared_ptr<CredentialStore> fall_back() {
        std::lock_guard lock(mu_);
        if (sealed_) return sealed_;
        const auto why = no_answer_reason(limit_);
        sealed_ = start_sealed_store(folder_, why);
        if (sealed_) {
            std::lock_guard choice_lock(g_mu);
            g_choice = CredentialStoreChoice{true, folder_, why};
        }
        return sealed_;
    }

    std::shared_ptr<CredentialStore> keyring_;
    std::filesystem::path folder_;
    std::chrono::milliseconds limit_;
    std::mutex mu_;
    std::shared_ptr<CredentialStore> sealed_;
};

}  // namespace

void choose_account_credential_store(const std::filesystem::path& data_dir) {
    {
        std::lock_guard lock(g_mu);
        if (g_store || data_dir.empty()) return;
    }
    const auto limit = keyring_time_limit();
    auto why = within(limit, [] { return secret_service_unreachable(); }).value_or(no_answer_reason(limit));
    std::shared_ptr<CredentialStore> store;
    CredentialStoreChoice choice;
    if (!why) {
        store = std::make_shared<KeyringWithTimeLimit>(make_secret_service_store(), data_dir / "secrets", limit);
        platform::log_info("credentials", "secrets are kept in the desktop keyring (Secret Service)");
    } else {
        choice.own_store = true;
        choice.folder = data_dir / "secrets";
        choice.reason = *why;
        store = start_sealed_store(choice.folder, *why);
        if (!store) return;
    }
    std::lock_guard lock(g_mu);
    if (g_store) return;
    g_store = std::move(store);
    g_choice = std::move(choice);
}

std::optional<CredentialStoreChoice> account_credential_store_choice() {
    std::lock_guard lock(g_mu);
    return g_choice;
}

CredentialStore& account_credential_store() {
    std::lock_guard lock(g_mu);
    if (!g_store) g_store = make_secret_service_store();
    return *g_store;
}

void set_account_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(g_mu);
    g_store = std::move(store);
    g_choice.reset();
}

}  // namespace brevane_lib::infrastructure::app_auth
