#pragma once
// The connection settings of a data source and the secrets for one connection.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevane_lib::infrastructure::db_client {

enum class SslMode { Disable, Prefer, Require, VerifyCa, VerifyFull };
enum class SshAuth { Password, KeyFile, KeyInline, Agent };

struct SshConfig {
    bool enabled = false;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    SshAuth auth = SshAuth::Password;
    std::optional<std::string> key_path;
};

struct DataSourceConfig {
    std::string host = "localhost";
    std::uint16_t port = 5432;
    std::string database;
    std::string user;
    SslMode ssl_mode = SslMode::Prefer;
    std::optional<std::string> ca_cert_path;
    std::optional<std::string> client_cert_path;
    std::optional<std::string> client_key_path;
    std::optional<SshConfig> ssh;
    bool read_only = false;
    std::uint32_t connect_timeout_sec = 10;
    std::optional<std::uint32_t> statement_timeout_ms;
    std::optional<std::string> options;
    bool mcp_access = false;
    std::optional<std::vector<std::string>> visible_databases;
    // Database name to its schema names, or none.
    std::map<std::string, std::optional<std::vector<std::string>>> visible_schemas;
    bool show_system_schemas = false;
};

// The secrets for one connection, merged from what was typed and what is stored.
struct ConnectSecrets {
    std::optional<std::string> password;
    std::optional<std::string> ssh_password;
    std::optional<std::string> ssh_passphrase;
    std::optional<std::string> ssh_key_inline;
};

// The stored and the just-trusted fingerprint of the jump host's key.
struct HostKeyTrust {
    std::optional<std::string> stored;
    std::optional<std::string> trusted;
};

}  // namespace brevane_lib::infrastructure::db_client
