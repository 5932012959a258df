// Sync commands over the local change log and sync state. They run on the
// worker pool (never on the desktop shell's main thread); each write is one
// immediate transaction, and the entities whose local rows it changed are
// announced only after the commit.
#include "commands/areas.gen.hpp"
#include "commands/args/sync.gen.hpp"
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "infrastructure/sync/startup_repairs.hpp"
#include "infrastructure/sync/sync_ops.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "lib/setup.hpp"
#include "platform/log.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace sync = infrastructure::sync;
namespace db = infrastructure::db;

namespace {

// Pulled vault data must open with this device's key for the workspace's
// account; otherwise the local vault (and its secrets) stays and the
// server's copy waits as a conflict. With no key on this device nothing
// local could be read either, so the server's copy is taken.
sync::ApplyHooks vault_hooks(db::Connection& c) {
    sync::ApplyHooks hooks;
    hooks.vault_data_readable = [&c](const std::string& workspace_id, const std::string& data) {
        if (data.empty()) return true;
        infrastructure::vault::Account account;
        if (auto s = c.prepare("SELECT account_id FROM workspaces WHERE id = ?1"); s) {
            s->bind(1, workspace_id);
            if (auto row = s->step(); row && *row) account = s->opt_text(0);
        }
        auto& store = infrastructure::app_auth::account_credential_store();
        if (!infrastructure::vault::vault_has_key(store, account)) return true;
        auto key = infrastructure::vault::get_or_create_vault_master_key(store, account);
        return key && infrastructure::vault::vault_decrypt(*key, data).has_value();
    };
    return hooks;
}

Outcome answer(std::expected<sync::Ordered, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return lib::ordered_answer(*r);
}

void announce(CommandCall& call, const sync::Touches& touched) {
    for (const auto& t : touched) rt::emit_data_changed(call.app(), t.workspace_id, t.entity_type, t.entity_id);
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_sync(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    namespace order = lib::step_order;
    // Repairs of the change log on the connection before it is shared.
    area.on_database(order::kChangeLogCollapse, [](db::Connection& conn) {
        if (auto n = sync::collapse_never_published_deletes(conn); !n)
            platform::log_warn("startup", "change_log never-published collapse failed: " + n.error());
        else if (*n > 0)
            platform::log_info("startup",
                               "collapsed " + std::to_string(*n) + " never-published delete(s) in change_log");
    });
    area.on_database(order::kLegacyBaselines, [](db::Connection& conn) {
        if (auto n = sync::refresh_legacy_item_baselines(conn); !n)
            platform::log_warn("startup", "sync_state legacy baseline refresh failed: " + n.error());
        else if (*n > 0)
            platform::log_info("startup", "refreshed " + std::to_string(*n) + " legacy item baseline(s) in sync_state");
    });
    area.on_database(order::kClientProtocol, [](db::Connection& conn) { lib::check_client_protocol_upgrade(conn); });

    // --- the outbox ---
    table.bind<cmd::changelog_unpushed>([](CommandCall& call, const cmd::changelog_unpushed::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) {
            return answer(sync::list_pending(c, a.workspace_id, sync::PendingView::NotPushed));
        });
    });
    table.bind<cmd::changelog_unpublished>([](CommandCall& call, const cmd::changelog_unpublished::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) {
            return answer(sync::list_pending(c, a.workspace_id, sync::PendingView::NotPublished));
        });
    });
    table.bind<cmd::changelog_unpushed_keys>([](CommandCall& call,
                                                const cmd::changelog_unpushed_keys::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) { return answer(sync::list_unpushed_keys(c, a.workspace_id)); });
    });
    table.bind<cmd::changelog_list>([](CommandCall& call, const cmd::changelog_list::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) { return answer(sync::list_change_log(c, a.workspace_id)); });
    });
    table.bind<cmd::changelog_pending_discards>(
        [](CommandCall& call, const cmd::changelog_pending_discards::Args& a) -> Outcome {
            return on_app_db(call,
                             [&](db::Connection& c) { return answer(sync::list_pending_discards(c, a.workspace_id)); });
        });
    table.bind<cmd::changelog_max_pushed_row_id>(
        [](CommandCall& call, const cmd::changelog_max_pushed_row_id::Args& a) -> Outcome {
            return on_app_db(call, [&](db::Connection& c) -> Outcome {
                auto n = sync::max_pushed_row_id(c, a.workspace_id);
                if (!n) return std::unexpected(n.error());
                return Json(*n);
            });
        });
    table.bind<cmd::changelog_mark_pushed>([](CommandCall& call, const cmd::changelog_mark_pushed::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) { return done(sync::mark_pushed(c, a.ids, rt::now_ms())); });
    });
    table.bind<cmd::changelog_mark_published>(
        [](CommandCall& call, const cmd::changelog_mark_published::Args& a) -> Outcome {
            return on_app_db(call, [&](db::Connection& c) {
                return done(sync::mark_published(c, a.workspace_id, a.entities, a.upto_row_id, rt::now_ms()));
            });
        });
    table.bind<cmd::changelog_mark_published_deleted>(
        [](CommandCall& call, const cmd::changelog_mark_published_deleted::Args& a) -> Outcome {
            return on_app_db(call, [&](db::Connection& c) {
                return done(sync::mark_published_deleted(c, a.workspace_id, a.entity_type, a.entity_id, a.upto_row_id,
                                                         rt::now_ms()));
            });
        });
    table.bind<cmd::changelog_discard>([](CommandCall& call, const cmd::changelog_discard::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) {
            return done(sync::discard_unpublished(c, a.workspace_id, a.entity_type, a.entity_id));
        });
    });
    table.bind<cmd::changelog_bootstrap>([](CommandCall& call, const cmd::changelog_bootstrap::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) { return done(sync::bootstrap_workspace(c, a.workspace_id)); });
    });
    table.bind<cmd::sync_seed_workspace_state>(
        [](CommandCall& call, const cmd::sync_seed_workspace_state::Args& a) -> Outcome {
            return on_app_db(
                call, [&](db::Connection& c) { return done(sync::seed_workspace(c, a.workspace_id, a.version)); });
        });
    table.bind<cmd::sync_state_list>([](CommandCall& call, const cmd::sync_state_list::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](db::Connection& c) { return answer(sync::list_sync_state_json(c, a.workspace_id)); });
    });

    // --- what the server sends ---
    table.bind<cmd::sync_apply_published>([](CommandCall& call, const cmd::sync_apply_published::Args& a) -> Outcome {
        auto now = rt::now_ms();
        auto applied = [&]() -> std::expected<sync::AppliedChanges, std::string> {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            return sync::apply_published(**conn, a.workspace_id, a.changes, a.my_user_id, now, vault_hooks(**conn));
        }();
        if (!applied) return std::unexpected(applied.error());
        announce(call, applied->touched);
        return lib::ordered_answer(applied->outcomes);
    });
    table.bind<cmd::sync_apply_author_drafts>(
        [](CommandCall& call, const cmd::sync_apply_author_drafts::Args& a) -> Outcome {
            auto now = rt::now_ms();
            auto touched = [&]() -> std::expected<sync::Touches, std::string> {
                auto conn = rt::lock_app_db(call.app());
                if (!conn) return std::unexpected(conn.error());
                return sync::apply_author_drafts(**conn, a.workspace_id, a.drafts, now, vault_hooks(**conn));
            }();
            if (!touched) return std::unexpected(touched.error());
            announce(call, *touched);
            return Json(nullptr);
        });
    table.bind<cmd::sync_import_snapshot>([](CommandCall& call, const cmd::sync_import_snapshot::Args& a) -> Outcome {
        auto now = rt::now_ms();
        auto touched = [&]() -> std::expected<sync::Touches, std::string> {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            return sync::import_snapshot(**conn, a.workspace_id, a.snapshot, now, vault_hooks(**conn));
        }();
        if (!touched) return std::unexpected(touched.error());
        announce(call, *touched);
        return Json(nullptr);
    });

    // --- conflicts ---
    table.bind<cmd::sync_conflicts_list>([](CommandCall& call, const cmd::sync_conflicts_list::Args& a) -> Outcome {
        return on_app_db(
            call, [&](db::Connection& c) { return answer(sync::list_conflicts(c, a.workspace_id, a.my_user_id)); });
    });
    table.bind<cmd::sync_conflict_info>([](CommandCall& call, const cmd::sync_conflict_info::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) {
            return answer(sync::conflict_info(c, a.workspace_id, a.entity_type, a.entity_id, a.my_user_id));
        });
    });
    table.bind<cmd::sync_record_server_conflicts>(
        [](CommandCall& call, const cmd::sync_record_server_conflicts::Args& a) -> Outcome {
            return on_app_db(call, [&](db::Connection& c) {
                return done(sync::record_server_conflicts(c, a.workspace_id, a.conflicts));
            });
        });
    table.bind<cmd::changelog_rebase>([](CommandCall& call, const cmd::changelog_rebase::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& c) {
            return done(sync::keep_mine(c, a.workspace_id, a.entity_type, a.entity_id, rt::now_ms()));
        });
    });
    table.bind<cmd::sync_adopt_server>([](CommandCall& call, const cmd::sync_adopt_server::Args& a) -> Outcome {
        std::optional<Json> payload;
        if (a.server_payload && !a.server_payload->is_null()) payload = *a.server_payload;
        auto now = rt::now_ms();
        auto touched = [&]() -> std::expected<sync::Touches, std::string> {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            return sync::take_theirs(**conn, a.workspace_id, a.entity_type, a.entity_id, payload, a.deleted, now,
                                     vault_hooks(**conn));
        }();
        if (!touched) return std::unexpected(touched.error());
        announce(call, *touched);
        return Json(nullptr);
    });
}
