#pragma once
// The `vaults` table: vault metadata, the ciphertext of a local vault's
// secrets, and the ownership checks through the vault's workspace. Writes
// record their change in the change log inside the same transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/answers.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"

namespace brevane_lib::infrastructure::vault {

using db::Connection;
using Json = nlohmann::json;
using Account = std::optional<std::string>;

// Read and answered alike, so it is the described answer record.
using VaultMeta = answers::VaultMeta;

std::expected<VaultMeta, std::string> read_vault_meta(const Json& v);

inline constexpr const char* kWorkspaceNotFound = "workspace not found in this account";
inline constexpr const char* kVaultNotFound = "vault not found in this account";

std::expected<bool, std::string> workspace_in_account(Connection& c, const std::string& workspace_id,
                                                      const Account& account);
std::expected<bool, std::string> vault_in_account(Connection& c, const std::string& vault_id, const Account& account);
// Fails with kVaultNotFound unless the vault is the account's.
db::Result require_vault(Connection& c, const std::string& vault_id, const Account& account);

std::expected<std::vector<VaultMeta>, std::string> load_vaults(Connection& c, const std::string& workspace_id,
                                                               const Account& account);
// Inserts or updates the metadata; an existing vault must already be the
// account's, so a save cannot pull another account's vault over.
std::expected<db::Changed, std::string> save_vault(Connection& c, const VaultMeta& m, const Account& account,
                                                   std::int64_t now);
db::Result delete_vault(Connection& c, const std::string& id);

std::expected<std::optional<std::string>, std::string> read_vault_data(Connection& c, const std::string& id);
db::Result write_vault_data(Connection& c, const std::string& id, const std::string& ciphertext, std::int64_t now);

// (vault id, ciphertext) of every vault of the account that holds secrets.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> account_vault_data(Connection& c,
                                                                                                const Account& account);

}  // namespace brevane_lib::infrastructure::vault
