#pragma once
// The per-account vault master key in the credential store (service
// "Brevane", user "vault-master-" + account id or "local"), its recovery text,
// and the text entries of outside vaults' credentials ("vault-cred-" + id).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/app_auth/credential_store.hpp"

namespace brevane_lib::infrastructure::vault {

using app_auth::CredentialStore;
using Account = std::optional<std::string>;
using KeyResult = std::expected<std::string, std::string>;
using Done = std::expected<void, std::string>;

// Entry limits checked before any call to the store, so entries written here
// fit every platform's store.
inline constexpr std::size_t kMaxUserBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;
inline constexpr std::size_t kMaxSecretBytes = 2560;
inline constexpr std::size_t kMaxTextUnits = 1280;

std::string master_key_user(const Account& account);
std::string credential_user(const std::string& vault_id);

// The entry's user name once its limits are checked.
KeyResult vault_master_key_entry(const Account& account);

// Get-or-create, import and delete of one account's key are serialised, so
// two first uses at once cannot store two different keys.
KeyResult get_or_create_vault_master_key(CredentialStore& store, const Account& account);
Done delete_vault_master_key(CredentialStore& store, const Account& account);
bool vault_has_key(CredentialStore& store, const Account& account);

// The key bytes the recovery text stands for, after trimming white space.
KeyResult decode_recovery_key(std::string_view text);
// Replaces the account's key with these 32 bytes.
Done store_vault_master_key(CredentialStore& store, const Account& account, const std::string& key);

// Outside vault credentials: one text each, at most 1280 UTF-16 code units.
Done set_vault_credential(CredentialStore& store, const std::string& vault_id, const std::string& text);
std::expected<std::optional<std::string>, std::string> get_vault_credential(CredentialStore& store,
                                                                            const std::string& vault_id);
Done delete_vault_credential(CredentialStore& store, const std::string& vault_id);

std::size_t utf16_units(std::string_view utf8);
std::string trim_unicode_space(std::string_view s);

}  // namespace brevane_lib::infrastructure::vault
