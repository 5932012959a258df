#pragma once
// The JSON forms of the database client's settings and command arguments.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/config.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

using Json = nlohmann::json;
template <class T>
using ReadResult = std::expected<T, std::string>;

ReadResult<DataSourceConfig> read_data_source_config(const Json& v);
// The stored text: one object, nothing but white space after it.
ReadResult<DataSourceConfig> read_data_source_config_text(std::string_view text);
nlohmann::ordered_json write_data_source_config(const DataSourceConfig& c);
std::string write_data_source_config_text(const DataSourceConfig& c);
DataSourceConfig default_data_source_config();

// ConnectSecretsInput and PromptSecrets.
ReadResult<ConnectSecrets> read_connect_secrets(const Json& v);
// The same record under the name of the connect prompt's secrets.
ReadResult<ConnectSecrets> read_prompt_secrets(const Json& v);

struct SessionPurpose {
    enum class Kind { Explorer, Console, Mcp };
    Kind kind = Kind::Explorer;
    std::string console_id;
    bool operator==(const SessionPurpose&) const = default;
};
ReadResult<SessionPurpose> read_session_purpose(const Json& v);
nlohmann::ordered_json to_json(const SessionPurpose& p);

struct SaveDataSourceArgs {
    std::string id;
    std::string account_id;
    std::string name;
    std::string folder;
    std::optional<std::string> color;
    DataSourceConfig config;
    std::string password_mode;
    std::int64_t sort_order = 0;
};
ReadResult<SaveDataSourceArgs> read_save_data_source_args(const Json& v);

struct TestDataSourceArgs {
    // The caller's account: the stored secrets of a data source are used only for its owner.
    std::string account_id;
    DataSourceConfig config;
    std::optional<std::string> ds_id;
    std::optional<ConnectSecrets> secrets_override;
    std::optional<std::string> trusted_host_key_fp;
};
ReadResult<TestDataSourceArgs> read_test_data_source_args(const Json& v);

struct OpenSessionArgs {
    std::string account_id;
    std::string ds_id;
    std::optional<std::string> database;
    SessionPurpose purpose;
    std::optional<ConnectSecrets> prompt_secrets;
    std::optional<std::string> trusted_host_key_fp;
    // The editor's settings before they are saved: the session connects with
    // these, as the connection test does, and is never the shared one.
    std::optional<DataSourceConfig> config;
};
ReadResult<OpenSessionArgs> read_open_session_args(const Json& v);

struct ExecuteArgs {
    std::string session_id;
    std::string account_id;
    std::vector<std::string> stmts;
    ExecOptions opts;
    std::optional<std::string> console_id;
};
ReadResult<ExecOptions> read_exec_options(const Json& v);
ReadResult<ExecuteArgs> read_execute_args(const Json& v);

// Whether a text is a UUID in the usual 36-character form (any case).
bool is_uuid(std::string_view text);

}  // namespace brevane_lib::infrastructure::db_client
