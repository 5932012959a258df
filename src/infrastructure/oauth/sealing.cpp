#include "infrastructure/oauth/sealing.hpp"

#include <mutex>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/oauth/authorize.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"

namespace brevane_lib::infrastructure::oauth {

namespace {

constexpr std::size_t kKey = 32, kNonce = 12, kTag = 16;

std::optional<std::string> from_base64url(std::string_view s) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '-'             ? 62
                : c == '_'             ? 63
                                       : -1;
        if (v < 0) return std::nullopt;
        acc = ((acc << 6) | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

class GcmSealer final : public TokenSealer {
  public:
    GcmSealer(app_auth::CredentialStore& store, std::string entry) : store_(store), entry_(std::move(entry)) {}

    std::expected<std::string, std::string> seal(std::string_view plain, const KeyOwner&) override {
        auto key = key_for_use();
        if (!key) return std::unexpected(key.error());
        unsigned char nonce[kNonce];
        if (RAND_bytes(nonce, kNonce) != 1) return std::unexpected(std::string("no random bytes for sealing"));
        std::string out(reinterpret_cast<char*>(nonce), kNonce);
        out.resize(kNonce + plain.size() + kTag);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int len = 0;
        auto* o = reinterpret_cast<unsigned char*>(out.data()) + kNonce;
        if (!ctx ||
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
            EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) != 1 ||
            EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, o + plain.size()) != 1)
            return std::unexpected(std::string("sealing the token failed"));
        return std::string(kSealedPrefix) + base64url(out);
    }

    std::expected<std::string, std::string> open(std::string_view stored) override {
        if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
        auto raw = from_base64url(stored.substr(kSealedPrefix.size()));
        if (!raw || raw->size() < kNonce + kTag) return std::unexpected(std::string("a stored token is damaged"));
        auto key = existing_key();
        if (!key) return std::unexpected(key.error());
        if (!*key)
            return std::unexpected(std::string("the key of the stored tokens is missing from the credential store"));
        const std::size_t n = raw->size() - kNonce - kTag;
        const auto* base = reinterpret_cast<const unsigned char*>(raw->data());
        std::string plain(n, '\0');
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int len = 0;
        auto* p = reinterpret_cast<unsigned char*>(plain.data());
        std::string tag(raw->substr(kNonce + n));
        if (!ctx ||
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>((*key)->data()), base) != 1 ||
            EVP_DecryptUpdate(ctx.get(), p, &len, base + kNonce, static_cast<int>(n)) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), p + len, &len) != 1)
            return std::unexpected(std::string("a stored token cannot be opened with this device's key"));
        return plain;
    }

  private:
    std::expected<std::optional<std::string>, std::string> existing_key() {
        std::lock_guard lock(m_);
        if (key_) return key_;
        auto text = store_.get(entry_);
        if (!text) return std::unexpected(text.error());
        if (!*text) return std::optional<std::string>{};
        auto raw = from_base64url(**text);
        if (!raw || raw->size() != kKey) return std::unexpected(std::string("the stored token key is damaged"));
        key_ = *raw;
        return key_;
    }

    std::expected<std::string, std::string> key_for_use() {
        auto k = existing_key();
        if (!k) return std::unexpected(k.error());
        if (*k) return **k;
        std::lock_guard lock(m_);
        if (key_) return *key_;  // another call made it meanwhile
        std::string raw(kKey, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), kKey) != 1)
            return std::unexpected(std::string("no random bytes for the token key"));
        if (auto w = store_.set(entry_, base64url(raw)); !w) return std::unexpected(w.error());
        key_ = raw;
        return raw;
    }

    app_auth::CredentialStore& store_;
    std::string entry_;
    std::mutex m_;
    std::optional<std::string> key_;
};

class VaultKeySealer final : public TokenSealer {
  public:
    explicit VaultKeySealer(app_auth::CredentialStore& store) : store_(store), legacy_(make_gcm_sealer(store)) {}

    std::expected<std::string, std::string> seal(std::string_view plain, const KeyOwner& owner) override {
        auto key = vault::get_or_create_vault_master_key(store_, owner);
        if (!key) return std::unexpected(key.error());
        auto text = vault::vault_encrypt(*key, plain);
        if (!text) return std::unexpected(text.error());
        return std::string(kVaultSealedPrefix) + base64url(owner.value_or("")) + ":" + *text;
    }

    std::expected<std::string, std::string> open(std::string_view stored) override {
        if (!stored.starts_with(kVaultSealedPrefix)) return legacy_->open(stored);
        std::string_view rest = stored.substr(kVaultSealedPrefix.size());
        auto colon = rest.find(':');
        auto owner_text = colon == std::string_view::npos ? std::nullopt : from_base64url(rest.substr(0, colon));
        if (!owner_text) return std::unexpected(std::string("a stored token is damaged"));
        KeyOwner owner = owner_text->empty() ? KeyOwner{} : KeyOwner{*owner_text};
        // Opening never makes a key: without the owner's key the value is lost.
        if (!vault::vault_has_key(store_, owner))
            return std::unexpected(std::string("the vault key of a stored token is missing from the credential store"));
        auto key = vault::get_or_create_vault_master_key(store_, owner);
        if (!key) return std::unexpected(key.error());
        return vault::vault_decrypt(*key, rest.substr(colon + 1));
    }

  private:
    app_auth::CredentialStore& store_;
    std::unique_ptr<TokenSealer> legacy_;
};

std::mutex g_mutex;
std::shared_ptr<TokenSealer> g_sealer;

std::string secrets_entry(const std::string& profile_id) { return "oauth2-profile-" + profile_id; }

}  // namespace

std::optional<std::expected<std::string, std::string>> reseal_token_value(std::string_view stored, const KeyOwner& from,
                                                                          std::string_view from_key, const KeyOwner& to,
                                                                          std::string_view to_key) {
    if (!stored.starts_with(kVaultSealedPrefix)) return std::nullopt;
    std::string_view rest = stored.substr(kVaultSealedPrefix.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto owner = from_base64url(rest.substr(0, colon));
    if (!owner || *owner != from.value_or("")) return std::nullopt;
    auto text = vault::vault_reencrypt(from_key, to_key, rest.substr(colon + 1));
    if (!text) return std::expected<std::string, std::string>(std::unexpected(text.error()));
    return std::expected<std::string, std::string>(std::string(kVaultSealedPrefix) + base64url(to.value_or("")) + ":" +
                                                   *text);
}

std::unique_ptr<TokenSealer> make_gcm_sealer(app_auth::CredentialStore& store, std::string entry) {
    return std::make_unique<GcmSealer>(store, std::move(entry));
}

std::unique_ptr<TokenSealer> make_vault_key_sealer(app_auth::CredentialStore& store) {
    return std::make_unique<VaultKeySealer>(store);
}

TokenSealer& token_sealer() {
    std::lock_guard lock(g_mutex);
    if (!g_sealer) g_sealer = make_vault_key_sealer(app_auth::account_credential_store());
    return *g_sealer;
}

void set_token_sealer(std::shared_ptr<TokenSealer> sealer) {
    std::lock_guard lock(g_mutex);
    g_sealer = std::move(sealer);
}

std::expected<ProfileSecrets, std::string> load_profile_secrets(const std::string& profile_id) {
    auto text = app_auth::account_credential_store().get(secrets_entry(profile_id));
    if (!text) return std::unexpected(text.error());
    ProfileSecrets s;
    if (!*text) return s;
    auto doc = nlohmann::json::parse(**text, nullptr, false);
    if (!doc.is_object()) return std::unexpected(std::string("the stored secrets of a profile are unreadable"));
    if (auto it = doc.find("client_secret"); it != doc.end() && it->is_string()) s.client_secret = *it;
    if (auto it = doc.find("password"); it != doc.end() && it->is_string()) s.password = *it;
    return s;
}

std::expected<void, std::string> store_profile_secrets(const std::string& profile_id, const ProfileSecrets& s) {
    if (!s.client_secret && !s.password) return forget_profile_secrets(profile_id);
    nlohmann::json doc = nlohmann::json::object();
    if (s.client_secret) doc["client_secret"] = *s.client_secret;
    if (s.password) doc["password"] = *s.password;
    return app_auth::account_credential_store().set(secrets_entry(profile_id), doc.dump());
}

std::expected<void, std::string> forget_profile_secrets(const std::string& profile_id) {
    return app_auth::account_credential_store().remove(secrets_entry(profile_id));
}

}  // namespace brevane_lib::infrastructure::oauth
