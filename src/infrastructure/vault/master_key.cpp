#include "infrastructure/vault/master_key.hpp"

#include <mutex>

#include "infrastructure/vault/cipher.hpp"

namespace brevane_lib::infrastructure::vault {

namespace {

// One lock for every key change of every account: key changes are rare and
// the store calls are short, so one lock keeps the rule simple.
std::mutex& key_mutex() {
    static std::mutex m;
    return m;
}

std::string too_long(const char* attribute, std::size_t limit) {
    return std::string("Attribute '") + attribute + "' is longer than platform limit of " + std::to_string(limit) +
           " chars";
}

Done check_user(const std::string& user) {
    if (user.size() > kMaxUserBytes) return std::unexpected(too_long("user", kMaxUserBytes));
    const std::size_t target = user.size() + 1 + std::char_traits<char>::length(app_auth::kCredentialService);
    if (target > kMaxTargetBytes) return std::unexpected(too_long("target", kMaxTargetBytes));
    return {};
}

// The code point at s[i] and its length; malformed bytes count as one each.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) return {0xFFFD, 1};
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return {cp, n};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string master_key_user(const Account& account) { return "vault-master-" + account.value_or("local"); }
std::string credential_user(const std::string& vault_id) { return "vault-cred-" + vault_id; }

KeyResult vault_master_key_entry(const Account& account) {
    auto user = master_key_user(account);
    if (auto r = check_user(user); !r) return std::unexpected(r.error());
    return user;
}

KeyResult get_or_create_vault_master_key(CredentialStore& store, const Account& account) {
    auto user = vault_master_key_entry(account);
    if (!user) return user;
    std::lock_guard lock(key_mutex());
    auto found = store.get_bytes(*user);
    if (!found) return std::unexpected(found.error());
    if (*found) return **found;
    auto key = random_bytes(kKeyBytes);
    if (!key) return key;
    if (auto r = store.set_bytes(*user, *key); !r) return std::unexpected(r.error());
    return key;
}

Done delete_vault_master_key(CredentialStore& store, const Account& account) {
    auto user = vault_master_key_entry(account);
    if (!user) return std::unexpected(user.error());
    std::lock_guard lock(key_mutex());
    return store.remove(*user);
}

bool vault_has_key(CredentialStore& store, const Account& account) {
    auto user = vault_master_key_entry(account);
    if (!user) return false;
    auto found = store.get_bytes(*user);
    return found && found->has_value();
}

KeyResult decode_recovery_key(std::string_view text) {
    auto raw = b64_decode(trim_unicode_space(text));
    if (!raw) return raw;
    if (raw->size() != kKeyBytes)
        return std::unexpected("invalid recovery key: expected " + std::to_string(kKeyBytes) + " bytes, got " +
                               std::to_string(raw->size()));
    return raw;
}

Done store_vault_master_key(CredentialStore& store, const Account& account, const std::string& key) {
    auto user = vault_master_key_entry(account);
    if (!user) return std::unexpected(user.error());
    if (key.size() > kMaxSecretBytes) return std::unexpected(too_long("secret", kMaxSecretBytes));
    std::lock_guard lock(key_mutex());
    return store.set_bytes(*user, key);
}

Done set_vault_credential(CredentialStore& store, const std::string& vault_id, const std::string& text) {
    const auto user = credential_user(vault_id);
    if (auto r = check_user(user); !r) return r;
    if (utf16_units(text) > kMaxTextUnits)
        return std::unexpected(too_long("password encoded as UTF-16", kMaxTextUnits * 2));
    return store.set(user, text);
}

std::expected<std::optional<std::string>, std::string> get_vault_credential(CredentialStore& store,
                                                                            const std::string& vault_id) {
    const auto user = credential_user(vault_id);
    if (auto r = check_user(user); !r) return std::unexpected(r.error());
    return store.get(user);
}

Done delete_vault_credential(CredentialStore& store, const std::string& vault_id) {
    const auto user = credential_user(vault_id);
    if (auto r = check_user(user); !r) return r;
    return store.remove(user);
}

std::size_t utf16_units(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, n] = decode_at(s, i);
        units += cp > 0xFFFF ? 2 : 1;
        i += n;
    }
    return units;
}

std::string trim_unicode_space(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        auto [cp, n] = decode_at(s, b);
        if (!is_unicode_space(cp)) break;
        b += n;
    }
    std::size_t e = b;
    for (std::size_t i = b; i < s.size();) {
        auto [cp, n] = decode_at(s, i);
        i += n;
        if (!is_unicode_space(cp)) e = i;
    }
    return std::string(s.substr(b, e - b));
}

}  // namespace brevane_lib::infrastructure::vault
