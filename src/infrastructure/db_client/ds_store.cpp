#include "infrastructure/db_client/ds_store.hpp"

#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"
#include "platform/log.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Ordered = nlohmann::ordered_json;
constexpr const char* kColumns =
    "id, account_id, name, folder, color, config_json, password_mode, ssh_host_key_fp, sort_order, created_at, "
    "updated_at";
const char* const kSecretKinds[] = {"password", "ssh-password", "ssh-passphrase"};

DataSourceRow read_row(const db::Stmt& s) {
    DataSourceRow r;
    r.id = s.text(0);
    r.account_id = s.text(1);
    r.name = s.text(2);
    r.folder = s.text(3);
    r.color = s.opt_text(4);
    r.config_json = s.text(5);
    r.password_mode = s.text(6);
    r.ssh_host_key_fp = s.opt_text(7);
    r.sort_order = s.int64(8);
    r.created_at = s.int64(9);
    r.updated_at = s.int64(10);
    return r;
}

vault::Account vault_account(const std::string& account_id) {
    return account_id.empty() ? vault::Account{} : vault::Account{account_id};
}

StoreResult<void> check_id(const std::string& id) {
    if (!is_uuid(id)) return std::unexpected("invalid data source id `" + id + "`: not a UUID");
    return {};
}

}  // namespace

StoreResult<bool> check_ds_owner(Connection& c, const std::string& id, const std::string& account_id) {
    auto s = c.cached("SELECT 1 FROM db_data_sources WHERE id = ?1 AND account_id = ?2");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id).bind(2, account_id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    return *row;
}

StoreResult<void> require_ds_owner(Connection& c, const std::string& id, const std::string& account_id) {
    auto own = check_ds_owner(c, id, account_id);
    if (!own) return std::unexpected(own.error());
    if (!*own) return std::unexpected(std::string(kNotInAccount));
    return {};
}

StoreResult<std::vector<DataSourceRow>> list_data_source_rows(Connection& c, const std::string& account_id) {
    auto s = c.cached(std::string("SELECT ") + kColumns +
                      " FROM db_data_sources WHERE account_id = ?1 ORDER BY folder, sort_order, name");
    if (!s) return std::unexpected(s.error());
    s->bind(1, account_id);
    std::vector<DataSourceRow> out;
    while (true) {
        auto row = s->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        out.push_back(read_row(*s));
    }
    return out;
}

StoreResult<std::optional<DataSourceRow>> load_data_source(Connection& c, const std::string& id) {
    auto s = c.cached(std::string("SELECT ") + kColumns + " FROM db_data_sources WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<DataSourceRow>{};
    return std::optional<DataSourceRow>(read_row(*s));
}

Ordered data_source_view(Connection& c, CredentialStore& store, const DataSourceRow& row) {
    auto config = read_data_source_config_text(row.config_json);
    if (!config)
        platform::log_warn("db_client",
                           "data source " + row.id + " has invalid config_json, using defaults: " + config.error());
    auto has = [&](const char* kind) {
        auto v = get_ds_secret(store, row.id, kind);
        return v && v->has_value();
    };
    bool has_inline = false;
    if (auto s = c.cached("SELECT ssh_key_enc IS NOT NULL FROM db_data_sources WHERE id = ?1")) {
        s->bind(1, row.id);
        if (auto r = s->step(); r && *r) has_inline = s->int64(0) != 0;
    }
    Ordered j;
    j["id"] = row.id;
    j["accountId"] = row.account_id;
    j["name"] = row.name;
    j["folder"] = row.folder;
    j["color"] = row.color ? Ordered(*row.color) : Ordered(nullptr);
    j["config"] = write_data_source_config(config ? *config : default_data_source_config());
    j["passwordMode"] = row.password_mode;
    j["sshHostKeyFp"] = row.ssh_host_key_fp ? Ordered(*row.ssh_host_key_fp) : Ordered(nullptr);
    j["sortOrder"] = row.sort_order;
    j["createdAt"] = row.created_at;
    j["updatedAt"] = row.updated_at;
    j["hasPassword"] = has("password");
    j["hasSshPassword"] = has("ssh-password");
    j["hasSshPassphrase"] = has("ssh-passphrase");
    j["hasSshKeyInline"] = has_inline;
    return j;
}

StoreResult<Ordered> save_data_source(Connection& c, CredentialStore& store, const SaveDataSourceArgs& a,
                                      std::int64_t now) {
    if (auto ok = check_id(a.id); !ok) return std::unexpected(ok.error());
    auto existing = load_data_source(c, a.id);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
        auto owned = check_ds_owner(c, a.id, a.account_id);
        if (!owned) return std::unexpected(owned.error());
        if (!*owned) return std::unexpected(std::string(kNotInAccount));
    }
    const std::string text = write_data_source_config_text(a.config);
    const db::Value color = a.color ? db::Value(*a.color) : db::Value(std::monostate{});
    const std::vector<db::Value> values = {a.id, a.account_id,    a.name,       a.folder, color,
                                           text, a.password_mode, a.sort_order, now};
    auto r = *existing ? c.run(
                             "UPDATE db_data_sources SET account_id = ?2, name = ?3, folder = ?4, color = ?5, "
                             "config_json = ?6, password_mode = ?7, sort_order = ?8, updated_at = ?9 WHERE id = ?1",
                             values)
                       : c.run(
                             "INSERT INTO db_data_sources (id, account_id, name, folder, color, config_json, "
                             "password_mode, sort_order, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                             "?8, ?9, ?9)",
                             values);
    if (!r) return std::unexpected(r.error());
    auto row = load_data_source(c, a.id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("data source vanished immediately after upsert"));
    return data_source_view(c, store, **row);
}

StoreResult<Ordered> duplicate_data_source(Connection& c, CredentialStore& store, const std::string& id,
                                           const std::string& new_id, const std::string& new_name, std::int64_t now) {
    auto src = load_data_source(c, id);
    if (!src) return std::unexpected(src.error());
    if (!*src) return std::unexpected(std::string("data source not found"));
    auto r = c.run(
        "INSERT INTO db_data_sources (id, account_id, name, folder, color, config_json, password_mode, "
        "ssh_host_key_fp, ssh_key_enc, sort_order, created_at, updated_at) SELECT ?1, account_id, ?2, folder, color, "
        "config_json, password_mode, ssh_host_key_fp, ssh_key_enc, sort_order, ?3, ?3 FROM db_data_sources WHERE id = "
        "?4",
        {new_id, new_name, now, id});
    if (!r) return std::unexpected(r.error());
    auto row = load_data_source(c, new_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("data source vanished immediately after duplicate"));
    if (auto copied = copy_ds_secrets(store, id, new_id); !copied) return std::unexpected(copied.error());
    return data_source_view(c, store, **row);
}

StoreResult<void> delete_data_source_row(Connection& c, const std::string& id) {
    return c.run("DELETE FROM db_data_sources WHERE id = ?1", {id});
}

StoreResult<void> set_ssh_host_key_fp(Connection& c, const std::string& id, const std::optional<std::string>& fp) {
    if (fp) return c.run("UPDATE db_data_sources SET ssh_host_key_fp = ?1 WHERE id = ?2", {*fp, id});
    return c.run("UPDATE db_data_sources SET ssh_host_key_fp = NULL WHERE id = ?1", {id});
}

std::string ds_secret_user(const std::string& id, const std::string& kind) { return "db-ds-" + id + "-" + kind; }

StoreResult<std::optional<std::string>> get_ds_secret(CredentialStore& store, const std::string& id,
                                                      const std::string& kind) {
    if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
    return store.get(ds_secret_user(id, kind));
}

StoreResult<void> put_ds_secret(CredentialStore& store, const std::string& id, const std::string& kind,
                                const std::string& value) {
    if (auto ok = check_id(id); !ok) return ok;
    if (value.size() > vault::kMaxSecretBytes)
        return std::unexpected("the secret is longer than the credential store keeps (" +
                               std::to_string(vault::kMaxSecretBytes) + " bytes)");
    return store.set(ds_secret_user(id, kind), value);
}

StoreResult<void> remove_ds_secret(CredentialStore& store, const std::string& id, const std::string& kind) {
    if (auto ok = check_id(id); !ok) return ok;
    return store.remove(ds_secret_user(id, kind));
}

StoreResult<void> copy_ds_secrets(CredentialStore& store, const std::string& from, const std::string& to) {
    for (const char* kind : kSecretKinds) {
        auto v = get_ds_secret(store, from, kind);
        if (!v) return std::unexpected(v.error());
        if (!*v) continue;
        if (auto r = put_ds_secret(store, to, kind, **v); !r) return r;
    }
    return {};
}

StoreResult<void> delete_ds_secrets(CredentialStore& store, const std::string& id) {
    for (const char* kind : kSecretKinds)
        if (auto r = remove_ds_secret(store, id, kind); !r) return r;
    return {};
}

StoreResult<void> store_ssh_key_inline(Connection& c, CredentialStore& store, const std::string& account_id,
                                       const std::string& id, const std::string& key_text) {
    auto key = vault::get_or_create_vault_master_key(store, vault_account(account_id));
    if (!key) return std::unexpected(key.error());
    auto sealed = vault::vault_encrypt(*key, key_text);
    if (!sealed) return std::unexpected(sealed.error());
    return c.run("UPDATE db_data_sources SET ssh_key_enc = ?1 WHERE id = ?2", {*sealed, id});
}

StoreResult<void> clear_ssh_key_inline(Connection& c, const std::string& id) {
    return c.run("UPDATE db_data_sources SET ssh_key_enc = NULL WHERE id = ?1", {id});
}

std::optional<std::string> load_ssh_key_inline(Connection& c, CredentialStore& store, const std::string& account_id,
                                               const std::string& id) {
    auto s = c.cached("SELECT ssh_key_enc FROM db_data_sources WHERE id = ?1");
    if (!s) return std::nullopt;
    s->bind(1, id);
    auto row = s->step();
    if (!row || !*row) return std::nullopt;
    auto text = s->opt_text(0);
    if (!text) return std::nullopt;
    auto key = vault::get_or_create_vault_master_key(store, vault_account(account_id));
    if (!key) return std::nullopt;
    auto plain = vault::vault_decrypt(*key, *text);
    if (!plain) return std::nullopt;
    return *plain;
}

StoreResult<std::string> query_ds_password_mode(Connection& c, const std::string& id) {
    auto s = c.cached("SELECT password_mode FROM db_data_sources WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("data source not found"));
    return s->text(0);
}

ConnectSecrets load_stored_secrets(Connection& c, CredentialStore& store, const std::optional<std::string>& id,
                                   const std::optional<ConnectSecrets>& given) {
    ConnectSecrets out = given.value_or(ConnectSecrets{});
    if (!id) return out;
    std::optional<std::string> account;
    if (auto s = c.cached("SELECT account_id FROM db_data_sources WHERE id = ?1")) {
        s->bind(1, *id);
        if (auto r = s->step(); r && *r) account = s->text(0);
    }
    auto stored = [&](std::optional<std::string>& slot, const char* kind) {
        if (slot) return;
        if (auto v = get_ds_secret(store, *id, kind); v && *v) slot = **v;
    };
    stored(out.password, "password");
    stored(out.ssh_password, "ssh-password");
    stored(out.ssh_passphrase, "ssh-passphrase");
    if (!out.ssh_key_inline && account) out.ssh_key_inline = load_ssh_key_inline(c, store, *account, *id);
    return out;
}

}  // namespace brevane_lib::infrastructure::db_client
