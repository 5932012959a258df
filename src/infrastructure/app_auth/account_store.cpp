#include "infrastructure/app_auth/account_store.hpp"

#include <mutex>

#include "infrastructure/app_auth/sealed_store.hpp"
#include "platform/log.hpp"

namespace brevane_lib::infrastructure::app_auth {

namespace {

std::mutex g_mu;
std::shared_ptr<CredentialStore> g_store;
std::optional<CredentialStoreChoice> g_choice;

}  // namespace

void choose_account_credential_store(const std::filesystem::path& data_dir) {
    {
        std::lock_guard lock(g_mu);
        if (g_store || data_dir.empty()) return;
    }
    auto why = secret_service_unreachable();
    std::shared_ptr<CredentialStore> store;
    CredentialStoreChoice choice;
    if (!why) {
        store = make_secret_service_store();
        platform::log_info("credentials", "secrets are kept in the desktop keyring (Secret Service)");
    } else {
        choice.own_store = true;
        choice.folder = data_dir / "secrets";
        choice.reason = *why;
        store = make_sealed_file_store(choice.folder);
        if (!store) {
            platform::log_error("credentials", "the Secret Service cannot be reached (" + *why +
                                                   ") and the sealed store cannot start: libsodium failed");
            return;
        }
        platform::log_warn("credentials", "the Secret Service cannot be reached (" + *why +
                                              "); secrets are kept sealed in " + choice.folder.string());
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
