#include "presentation/commands/account_data.hpp"

#include "commands/args/workspaces.gen.hpp"
#include "infrastructure/account/account_data.hpp"
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/db_client/ds_store.hpp"
#include "infrastructure/tunnel/engine.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "presentation/commands/databases.hpp"

namespace brevane_lib::presentation::commands {

namespace account = infrastructure::account;
namespace db = infrastructure::db;
using lib::CommandCall;
using lib::Json;
using lib::Outcome;

void bind_account_data(lib::AreaBuilder& area) {
    auto& table = area.commands();
    table.bind<cmd::local_data_summary>([](CommandCall& call, const cmd::local_data_summary::Args&) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) { return records(account::local_data_summary(conn)); });
    });
    table.bind<cmd::delete_account_data>([](CommandCall& call, const cmd::delete_account_data::Args& a) -> Outcome {
        std::vector<std::string> sources, tunnels;
        auto out = on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto rows = infrastructure::db_client::list_data_source_rows(conn, a.account_id))
                for (const auto& r : *rows) sources.push_back(r.id);
            auto s = conn.prepare("SELECT id FROM tunnels WHERE account_id = ?1");
            if (!s) return std::unexpected(s.error());
            s->bind(1, a.account_id);
            for (;;) {
                auto row = s->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                tunnels.push_back(s->text(0));
            }
            if (auto r = account::delete_account_data(conn, a.account_id,
                                                      infrastructure::app_auth::account_credential_store(),
                                                      lib::program_areas().steps.workspace_cleanups);
                !r)
                return std::unexpected(r.error());
            return Json(nullptr);
        });
        if (!out) return out;
        // A tunnel whose row is gone must not keep publishing: its engine
        // stops (the registry is locked without the database held, as the
        // engine's own tasks take them in that order).
        if (call.app().try_state<infrastructure::tunnel::TunnelRegistry>())
            for (const auto& id : tunnels)
                (void)infrastructure::tunnel::stop_tunnel_engine(call.app(),
                                                                 infrastructure::tunnel::TunnelOwner::tunnel(id));
        // The account's database sessions end, and its data sources' passwords go with their rows.
        if (auto* s = call.app().try_state<DatabaseSessions>()) s->table.close_account_sessions(a.account_id);
        for (const auto& id : sources)
            (void)infrastructure::db_client::delete_ds_secrets(infrastructure::app_auth::account_credential_store(),
                                                               id);
        return out;
    });
    table.bind<cmd::reassign_account_data>([](CommandCall& call, const cmd::reassign_account_data::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return records(account::reassign_account_data(conn, a.from, a.to,
                                                          infrastructure::app_auth::account_credential_store()));
        });
    });
}

}  // namespace brevane_lib::presentation::commands
