// The workspace commands: listing, saving, deletion and the duplicate merge.
#include "commands/areas.gen.hpp"
#include "commands/args/workspaces.gen.hpp"
#include "infrastructure/db/ordered_rows.hpp"
#include "infrastructure/db/workspace_store.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/account_data.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace db = infrastructure::db;

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_workspaces(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::load_workspaces>([](CommandCall& call, const cmd::load_workspaces::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return ordered(db::load_workspaces_ordered(conn, a.account_id));
        });
    });
    table.bind<cmd::save_workspace>([](CommandCall& call, const cmd::save_workspace::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_workspace(conn, a.args, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.bind<cmd::delete_workspace>([](CommandCall& call, const cmd::delete_workspace::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_workspace(conn, a.id, lib::program_areas().steps.workspace_cleanups); !r)
                return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
    bind_account_data(area);
    table.bind<cmd::dedupe_workspaces>([](CommandCall& call, const cmd::dedupe_workspaces::Args&) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto removed = db::dedupe_workspaces(conn);
            if (!removed) return std::unexpected(removed.error());
            return Json(*removed);
        });
    });
}
