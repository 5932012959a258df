// Sync bookkeeping commands over the local change log and sync state.
#include "commands/areas.gen.hpp"
#include "commands/args/sync.gen.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "infrastructure/sync/startup_repairs.hpp"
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
