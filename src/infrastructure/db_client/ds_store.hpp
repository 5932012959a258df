#pragma once
// The data sources of each account in the local database, and their secrets:
// passwords in the credential store, the inline SSH key encrypted in its row.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/app_auth/credential_store.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db_client/config.hpp"
#include "infrastructure/db_client/records.hpp"

namespace brevane_lib::infrastructure::db_client {

using app_auth::CredentialStore;
using db::Connection;
template <class T>
using StoreResult = std::expected<T, std::string>;

inline constexpr const char* kNotInAccount = "data source not found in this account";

struct DataSourceRow {
    std::string id;
    std::string account_id;
    std::string name;
    std::string folder;
    std::optional<std::string> color;
    std::string config_json;
    std::string password_mode;
    std::optional<std::string> ssh_host_key_fp;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

StoreResult<bool> check_ds_owner(Connection& c, const std::string& id, const std::string& account_id);
// The same as a step: "data source not found in this account" when it is not the account's.
StoreResult<void> require_ds_owner(Connection& c, const std::string& id, const std::string& account_id);
StoreResult<std::vector<DataSourceRow>> list_data_source_rows(Connection& c, const std::string& account_id);
StoreResult<std::optional<DataSourceRow>> load_data_source(Connection& c, const std::string& id);

// The DataSource record: the settings read from the row (the defaults, and a
// warning, when they do not read) and the presence of its secrets.
nlohmann::ordered_json data_source_view(Connection& c, CredentialStore& store, const DataSourceRow& row);

StoreResult<nlohmann::ordered_json> save_data_source(Connection& c, CredentialStore& store,
                                                     const SaveDataSourceArgs& args, std::int64_t now);
StoreResult<nlohmann::ordered_json> duplicate_data_source(Connection& c, CredentialStore& store, const std::string& id,
                                                          const std::string& new_id, const std::string& new_name,
                                                          std::int64_t now);
StoreResult<void> delete_data_source_row(Connection& c, const std::string& id);
StoreResult<void> set_ssh_host_key_fp(Connection& c, const std::string& id, const std::optional<std::string>& fp);

// Credential-store entries of a data source: kind "password", "ssh-password"
// or "ssh-passphrase". The id must be a UUID before it names an entry.
std::string ds_secret_user(const std::string& id, const std::string& kind);
StoreResult<std::optional<std::string>> get_ds_secret(CredentialStore& store, const std::string& id,
                                                      const std::string& kind);
StoreResult<void> put_ds_secret(CredentialStore& store, const std::string& id, const std::string& kind,
                                const std::string& value);
StoreResult<void> remove_ds_secret(CredentialStore& store, const std::string& id, const std::string& kind);
StoreResult<void> copy_ds_secrets(CredentialStore& store, const std::string& from, const std::string& to);
// Removes the three entries, stopping at the first failure.
StoreResult<void> delete_ds_secrets(CredentialStore& store, const std::string& id);

StoreResult<void> store_ssh_key_inline(Connection& c, CredentialStore& store, const std::string& account_id,
                                       const std::string& id, const std::string& key_text);
StoreResult<void> clear_ssh_key_inline(Connection& c, const std::string& id);
std::optional<std::string> load_ssh_key_inline(Connection& c, CredentialStore& store, const std::string& account_id,
                                               const std::string& id);

StoreResult<std::string> query_ds_password_mode(Connection& c, const std::string& id);

// The secrets to connect with: the given ones, else the stored ones. Never fails.
ConnectSecrets load_stored_secrets(Connection& c, CredentialStore& store, const std::optional<std::string>& id,
                                   const std::optional<ConnectSecrets>& given);

}  // namespace brevane_lib::infrastructure::db_client
