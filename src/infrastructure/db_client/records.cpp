#include "infrastructure/db_client/records.hpp"

#include "support/json/fields.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace sj = support::json;

namespace {

using sj::finish;
using sj::into;
using sj::into_opt;
using sj::read_fields;
using Field = sj::FieldRule;
using Ordered = nlohmann::ordered_json;

template <class T, class R>
Field req(std::string_view key, T& slot, R reader) {
    return {key, true, true, into(slot, std::move(reader))};
}
template <class T, class R>
Field def(std::string_view key, T& slot, R reader) {
    return {key, false, false, into(slot, std::move(reader))};
}
template <class T, class R>
Field opt(std::string_view key, std::optional<T>& slot, R reader) {
    return {key, false, false, into_opt(slot, std::move(reader))};
}

const std::vector<std::string_view> kSslModes = {"disable", "prefer", "require", "verify-ca", "verify-full"};
const std::vector<std::string_view> kSshAuths = {"password", "key_file", "key_inline", "agent"};

sj::Read<SslMode> as_ssl_mode(const Json& v) {
    auto t = sj::as_variant(v, kSslModes);
    if (!t) return std::unexpected(t.error());
    for (std::size_t i = 0; i < kSslModes.size(); ++i)
        if (kSslModes[i] == *t) return static_cast<SslMode>(i);
    return SslMode::Prefer;
}

sj::Read<SshAuth> as_ssh_auth(const Json& v) {
    auto t = sj::as_variant(v, kSshAuths);
    if (!t) return std::unexpected(t.error());
    for (std::size_t i = 0; i < kSshAuths.size(); ++i)
        if (kSshAuths[i] == *t) return static_cast<SshAuth>(i);
    return SshAuth::Password;
}

// An emptied number field reaches the reader as 0; a port or connect
// time-out of 0 can only fail, so the record refuses it by name.
sj::Read<std::uint16_t> as_port(const Json& v) {
    auto p = sj::as_int<std::uint16_t>(v);
    if (p && *p == 0)
        return std::unexpected(std::string("invalid value: integer `0`, expected a port from 1 to 65535"));
    return p;
}

sj::Read<std::uint32_t> as_connect_timeout(const Json& v) {
    auto t = sj::as_int<std::uint32_t>(v);
    if (t && *t == 0)
        return std::unexpected(
            std::string("invalid value: integer `0`, expected a connect time-out of at least 1 second"));
    return t;
}

sj::Read<SshConfig> as_ssh_config(const Json& v) {
    SshConfig s;
    auto fault = read_fields(
        v, "SshConfig",
        {req("enabled", s.enabled, sj::as_flag), req("host", s.host, sj::as_text), req("port", s.port, as_port),
         req("user", s.user, sj::as_text), req("auth", s.auth, as_ssh_auth), opt("keyPath", s.key_path, sj::as_text)});
    return finish(std::move(s), std::move(fault));
}

using SchemaMap = std::map<std::string, std::optional<std::vector<std::string>>>;
sj::Read<SchemaMap> as_schema_map(const Json& v) {
    if (!v.is_object()) return std::unexpected(sj::invalid_type(v, "a map"));
    SchemaMap m;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.value().is_null()) {
            m[it.key()] = std::nullopt;
            continue;
        }
        auto list = sj::as_text_list(it.value());
        if (!list) return std::unexpected(list.error());
        m[it.key()] = std::move(*list);
    }
    return m;
}

Ordered opt_json(const std::optional<std::string>& v) { return v ? Ordered(*v) : Ordered(nullptr); }

}  // namespace

DataSourceConfig default_data_source_config() { return DataSourceConfig{}; }

ReadResult<DataSourceConfig> read_data_source_config(const Json& v) {
    DataSourceConfig c;
    c.visible_schemas.clear();
    auto fault = read_fields(
        v, "DataSourceConfig",
        {req("host", c.host, sj::as_text), req("port", c.port, as_port), req("database", c.database, sj::as_text),
         req("user", c.user, sj::as_text), req("sslMode", c.ssl_mode, as_ssl_mode),
         opt("caCertPath", c.ca_cert_path, sj::as_text), opt("clientCertPath", c.client_cert_path, sj::as_text),
         opt("clientKeyPath", c.client_key_path, sj::as_text), opt("ssh", c.ssh, as_ssh_config),
         req("readOnly", c.read_only, sj::as_flag), req("connectTimeoutSec", c.connect_timeout_sec, as_connect_timeout),
         opt("statementTimeoutMs", c.statement_timeout_ms, sj::as_int<std::uint32_t>),
         opt("options", c.options, sj::as_text), def("mcpAccess", c.mcp_access, sj::as_flag),
         opt("visibleDatabases", c.visible_databases, sj::as_text_list),
         def("visibleSchemas", c.visible_schemas, as_schema_map),
         def("showSystemSchemas", c.show_system_schemas, sj::as_flag)});
    return finish(std::move(c), std::move(fault));
}

ReadResult<DataSourceConfig> read_data_source_config_text(std::string_view text) {
    auto doc = sj::parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(sj::invalid_type(*doc, "struct DataSourceConfig"));
    return read_data_source_config(*doc);
}

Ordered write_data_source_config(const DataSourceConfig& c) {
    Ordered j;
    j["host"] = c.host;
    j["port"] = c.port;
    j["database"] = c.database;
    j["user"] = c.user;
    j["sslMode"] = std::string(kSslModes[static_cast<std::size_t>(c.ssl_mode)]);
    j["caCertPath"] = opt_json(c.ca_cert_path);
    j["clientCertPath"] = opt_json(c.client_cert_path);
    j["clientKeyPath"] = opt_json(c.client_key_path);
    if (c.ssh) {
        Ordered s;
        s["enabled"] = c.ssh->enabled;
        s["host"] = c.ssh->host;
        s["port"] = c.ssh->port;
        s["user"] = c.ssh->user;
        s["auth"] = std::string(kSshAuths[static_cast<std::size_t>(c.ssh->auth)]);
        s["keyPath"] = opt_json(c.ssh->key_path);
        j["ssh"] = std::move(s);
    } else {
        j["ssh"] = nullptr;
    }
    j["readOnly"] = c.read_only;
    j["connectTimeoutSec"] = c.connect_timeout_sec;
    j["statementTimeoutMs"] = c.statement_timeout_ms ? Ordered(*c.statement_timeout_ms) : Ordered(nullptr);
    j["options"] = opt_json(c.options);
    j["mcpAccess"] = c.mcp_access;
    j["visibleDatabases"] = c.visible_databases ? Ordered(*c.visible_databases) : Ordered(nullptr);
    Ordered schemas = Ordered::object();
    for (const auto& [db, list] : c.visible_schemas) schemas[db] = list ? Ordered(*list) : Ordered(nullptr);
    j["visibleSchemas"] = std::move(schemas);
    j["showSystemSchemas"] = c.show_system_schemas;
    return j;
}

std::string write_data_source_config_text(const DataSourceConfig& c) {
    return sj::write_ordered(write_data_source_config(c));
}

namespace {

// The two secret records differ only in the name their messages give.
ReadResult<ConnectSecrets> read_secrets_named(const Json& v, std::string_view name) {
    ConnectSecrets s;
    auto fault = read_fields(
        v, name,
        {opt("password", s.password, sj::as_text), opt("sshPassword", s.ssh_password, sj::as_text),
         opt("sshPassphrase", s.ssh_passphrase, sj::as_text), opt("sshKeyInline", s.ssh_key_inline, sj::as_text)});
    return finish(std::move(s), std::move(fault));
}

}  // namespace

ReadResult<ConnectSecrets> read_connect_secrets(const Json& v) { return read_secrets_named(v, "ConnectSecretsInput"); }
ReadResult<ConnectSecrets> read_prompt_secrets(const Json& v) { return read_secrets_named(v, "PromptSecrets"); }

ReadResult<SessionPurpose> read_session_purpose(const Json& v) {
    if (!v.is_object()) return std::unexpected(sj::invalid_type(v, "internally tagged enum SessionPurpose"));
    auto kind = v.find("kind");
    if (kind == v.end()) return std::unexpected(sj::missing_field("kind"));
    if (!kind->is_string()) return std::unexpected(sj::invalid_type(*kind, "variant identifier"));
    auto k = sj::as_variant(*kind, {"explorer", "console", "mcp"});
    if (!k) return std::unexpected(k.error());
    SessionPurpose p;
    if (*k == "explorer") return p;
    if (*k == "mcp") {
        p.kind = SessionPurpose::Kind::Mcp;
        return p;
    }
    p.kind = SessionPurpose::Kind::Console;
    auto id = v.find("consoleId");
    if (id == v.end()) return std::unexpected(sj::missing_field("consoleId"));
    auto t = sj::as_text(*id);
    if (!t) return std::unexpected(t.error());
    p.console_id = *t;
    return p;
}

Ordered to_json(const SessionPurpose& p) {
    Ordered j;
    switch (p.kind) {
        case SessionPurpose::Kind::Explorer: j["kind"] = "explorer"; break;
        case SessionPurpose::Kind::Mcp: j["kind"] = "mcp"; break;
        case SessionPurpose::Kind::Console:
            j["kind"] = "console";
            j["consoleId"] = p.console_id;
            break;
    }
    return j;
}

ReadResult<SaveDataSourceArgs> read_save_data_source_args(const Json& v) {
    SaveDataSourceArgs a;
    auto fault = read_fields(
        v, "SaveDataSourceArgs",
        {req("id", a.id, sj::as_text), req("accountId", a.account_id, sj::as_text), req("name", a.name, sj::as_text),
         req("folder", a.folder, sj::as_text), opt("color", a.color, sj::as_text),
         req("config", a.config, read_data_source_config), req("passwordMode", a.password_mode, sj::as_text),
         req("sortOrder", a.sort_order, sj::as_int<std::int64_t>)});
    return finish(std::move(a), std::move(fault));
}

ReadResult<TestDataSourceArgs> read_test_data_source_args(const Json& v) {
    TestDataSourceArgs a;
    auto fault = read_fields(
        v, "TestDataSourceArgs",
        {req("config", a.config, read_data_source_config), opt("dsId", a.ds_id, sj::as_text),
         opt("secretsOverride", a.secrets_override, read_connect_secrets),
         opt("trustedHostKeyFp", a.trusted_host_key_fp, sj::as_text), req("accountId", a.account_id, sj::as_text)});
    return finish(std::move(a), std::move(fault));
}

ReadResult<OpenSessionArgs> read_open_session_args(const Json& v) {
    OpenSessionArgs a;
    auto fault = read_fields(v, "OpenSessionArgs",
                             {req("accountId", a.account_id, sj::as_text), req("dsId", a.ds_id, sj::as_text),
                              opt("database", a.database, sj::as_text), req("purpose", a.purpose, read_session_purpose),
                              opt("promptSecrets", a.prompt_secrets, read_prompt_secrets),
                              opt("trustedHostKeyFp", a.trusted_host_key_fp, sj::as_text),
                              opt("config", a.config, read_data_source_config)});
    return finish(std::move(a), std::move(fault));
}

ReadResult<ExecOptions> read_exec_options(const Json& v) {
    ExecOptions o;
    auto fault = read_fields(
        v, "ExecOptions",
        {def("pageSize", o.page_size, sj::as_int<std::uint32_t>), def("maxRows", o.max_rows, sj::as_int<std::uint32_t>),
         opt("timeoutMs", o.timeout_ms, sj::as_int<std::uint32_t>), def("textMode", o.text_mode, sj::as_flag)});
    return finish(std::move(o), std::move(fault));
}

ReadResult<ExecuteArgs> read_execute_args(const Json& v) {
    ExecuteArgs a;
    auto fault = read_fields(v, "ExecuteArgs",
                             {req("sessionId", a.session_id, sj::as_text), req("accountId", a.account_id, sj::as_text),
                              req("stmts", a.stmts, sj::as_text_list), def("opts", a.opts, read_exec_options),
                              opt("consoleId", a.console_id, sj::as_text)});
    return finish(std::move(a), std::move(fault));
}

bool is_uuid(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace brevane_lib::infrastructure::db_client
