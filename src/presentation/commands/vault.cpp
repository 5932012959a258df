// The vault commands: vault metadata and local secrets in the database, the
// master key and outside credentials in the credential store. Secrets leave
// this area only as vault ciphertext or as the answer to the signed-in user.
#include "commands/areas.gen.hpp"
#include "commands/args/vault.gen.hpp"
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"
#include "infrastructure/vault/vault_store.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace vault = infrastructure::vault;

namespace {

vault::CredentialStore& store() { return infrastructure::app_auth::account_credential_store(); }

// How many of the account's stored vaults the key cannot open.
std::expected<std::pair<std::size_t, std::size_t>, std::string> unopened_by(CommandCall& call,
                                                                            const vault::Account& account,
                                                                            const std::string& key) {
    std::vector<std::pair<std::string, std::string>> data;
    {
        auto conn = rt::lock_app_db(call.app());
        if (!conn) return std::unexpected(conn.error());
        auto rows = vault::account_vault_data(**conn, account);
        if (!rows) return std::unexpected(rows.error());
        data = std::move(*rows);
    }
    std::size_t failed = 0;
    for (const auto& [id, text] : data)
        if (!vault::vault_decrypt(key, text)) ++failed;
    return std::pair{failed, data.size()};
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_vault(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    // A deleted workspace's outside vaults take their stored credentials with
    // them; an entry that is not there counts as deleted.
    area.on_workspace_deleted([](const infrastructure::db::WorkspaceRowsRemoved& removed) {
        for (const auto& id : removed.vault_ids) (void)vault::delete_vault_credential(store(), id);
    });
    auto& table = area.commands();

    table.bind<cmd::load_vaults>([](CommandCall& call, const cmd::load_vaults::Args& a) -> Outcome {
        return on_app_db(call, [&](vault::Connection& conn) {
            return records(vault::load_vaults(conn, a.workspace_id, a.account_id));
        });
    });

    table.bind<cmd::save_vault>([](CommandCall& call, const cmd::save_vault::Args& a) -> Outcome {
        return on_app_db(call, [&](vault::Connection& conn) -> Outcome {
            auto changed = vault::save_vault(conn, a.vault, a.account_id, rt::now_ms());
            if (!changed) return std::unexpected(changed.error());
            emit_changes(call, std::vector<infrastructure::db::Changed>{*changed});
            return Json(nullptr);
        });
    });

    table.bind<cmd::delete_vault>([](CommandCall& call, const cmd::delete_vault::Args& a) -> Outcome {
        return on_app_db(call, [&](vault::Connection& conn) -> Outcome {
            if (auto r = vault::require_vault(conn, a.id, a.account_id); !r) return std::unexpected(r.error());
            if (auto r = vault::delete_vault(conn, a.id); !r) return std::unexpected(r.error());
            // Only once the row is gone: a failed delete keeps the credential too.
            (void)vault::delete_vault_credential(store(), a.id);
            return Json(nullptr);
        });
    });

    table.bind<cmd::vault_get_secrets>([](CommandCall& call, const cmd::vault_get_secrets::Args& a) -> Outcome {
        std::optional<std::string> data;
        {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            if (auto r = vault::require_vault(**conn, a.vault_id, a.account_id); !r) return std::unexpected(r.error());
            auto d = vault::read_vault_data(**conn, a.vault_id);
            if (!d) return std::unexpected(d.error());
            data = std::move(*d);
        }
        if (!data) return Json::object();
        if (!vault::vault_has_key(store(), a.account_id))
            return std::unexpected(std::string("vault key not found — import your recovery key"));
        auto key = vault::get_or_create_vault_master_key(store(), a.account_id);
        if (!key) return std::unexpected(key.error());
        auto plain = vault::vault_decrypt(*key, *data);
        if (!plain) return std::unexpected(plain.error());
        auto doc = Json::parse(*plain, nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            return std::unexpected(std::string("stored vault secrets are not an object of texts"));
        for (const auto& [k, v] : doc.items())
            if (!v.is_string()) return std::unexpected("stored vault secret `" + k + "` is not a text");
        return doc;
    });

    table.bind<cmd::vault_save_secrets>([](CommandCall& call, const cmd::vault_save_secrets::Args& a) -> Outcome {
        return on_app_db(call, [&](vault::Connection& conn) -> Outcome {
            if (auto r = vault::require_vault(conn, a.vault_id, a.account_id); !r) return std::unexpected(r.error());
            auto key = vault::get_or_create_vault_master_key(store(), a.account_id);
            if (!key) return std::unexpected(key.error());
            Json obj = Json::object();
            for (const auto& [k, v] : a.secrets) obj[k] = v;
            auto text = vault::vault_encrypt(*key, obj.dump());
            if (!text) return std::unexpected(text.error());
            return done(vault::write_vault_data(conn, a.vault_id, *text, rt::now_ms()));
        });
    });

    table.bind<cmd::vault_set_credential>([](CommandCall& call, const cmd::vault_set_credential::Args& a) -> Outcome {
        return on_app_db(call, [&](vault::Connection& conn) -> Outcome {
            if (auto r = vault::require_vault(conn, a.vault_id, a.account_id); !r) return std::unexpected(r.error());
            return done(vault::set_vault_credential(store(), a.vault_id, a.credential_json));
        });
    });

    table.bind<cmd::vault_get_credential>([](CommandCall& call, const cmd::vault_get_credential::Args& a) -> Outcome {
        return on_app_db(call, [&](vault::Connection& conn) -> Outcome {
            if (auto r = vault::require_vault(conn, a.vault_id, a.account_id); !r) return std::unexpected(r.error());
            auto text = vault::get_vault_credential(store(), a.vault_id);
            if (!text) return std::unexpected(text.error());
            return *text ? Json(**text) : Json(nullptr);
        });
    });

    table.bind<cmd::vault_delete_credential>(
        [](CommandCall& call, const cmd::vault_delete_credential::Args& a) -> Outcome {
            return on_app_db(call, [&](vault::Connection& conn) -> Outcome {
                if (auto r = vault::require_vault(conn, a.vault_id, a.account_id); !r)
                    return std::unexpected(r.error());
                return done(vault::delete_vault_credential(store(), a.vault_id));
            });
        });

    table.bind<cmd::vault_has_key>([](CommandCall&, const cmd::vault_has_key::Args& a) -> Outcome {
        return Json(vault::vault_has_key(store(), a.account_id));
    });

    table.bind<cmd::vault_export_key>([](CommandCall&, const cmd::vault_export_key::Args& a) -> Outcome {
        auto key = vault::get_or_create_vault_master_key(store(), a.account_id);
        if (!key) return std::unexpected(key.error());
        return Json(vault::b64_encode(*key));
    });

    // A key that cannot open the account's stored vaults would make them
    // unreadable on this device; it replaces the current key only once the
    // user has confirmed (and has had the chance to keep the current one).
    table.bind<cmd::vault_import_key>([](CommandCall& call, const cmd::vault_import_key::Args& a) -> Outcome {
        auto key = vault::decode_recovery_key(a.b64);
        if (!key) return std::unexpected(key.error());
        if (!a.confirm.value_or(false)) {
            auto check = unopened_by(call, a.account_id, *key);
            if (!check) return std::unexpected(check.error());
            if (auto [failed, total] = *check; failed > 0)
                return std::unexpected("recovery key does not open " + std::to_string(failed) + " of this account's " +
                                       std::to_string(total) + " stored vaults");
        }
        return done(vault::store_vault_master_key(store(), a.account_id, *key));
    });
}
