// Sync bookkeeping commands over the local change log and sync state.
#include "commands/args/sync.gen.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "presentation/commands/registry.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace sync = infrastructure::sync;
namespace db = infrastructure::db;

void register_sync_commands(lib::CommandTable& table) {
    table.bind<cmd::sync_state_list>([](CommandCall& call, const cmd::sync_state_list::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto rows = sync::list_sync_state(conn, a.workspace_id);
            if (!rows) return std::unexpected(rows.error());
            Json out = Json::array();
            for (const auto& r : *rows)
                out.push_back({{"entityType", r.entity_type},
                               {"entityId", r.entity_id},
                               {"publishedVersion", r.published_version}});
            return out;
        });
    });
    table.bind<cmd::sync_seed_workspace_state>(
        [](CommandCall& call, const cmd::sync_seed_workspace_state::Args& a) -> Outcome {
            return on_app_db(call, [&](db::Connection& conn) -> Outcome {
                if (auto r = sync::seed_workspace_state(conn, a.workspace_id, a.version); !r)
                    return std::unexpected(r.error());
                return Json(nullptr);
            });
        });
}

}  // namespace brevane_lib::presentation::commands
