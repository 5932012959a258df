// The workspace commands: listing, saving, deletion and the duplicate merge.
#include "commands/args/workspaces.gen.hpp"
#include "infrastructure/db/workspace_store.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "presentation/commands/registry.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace db = infrastructure::db;

void register_workspaces_commands(lib::CommandTable& table) {
    table.bind<cmd::load_workspaces>([](CommandCall& call, const cmd::load_workspaces::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](db::Connection& conn) -> Outcome { return db::load_workspaces(conn, a.account_id); });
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
            if (auto r = db::delete_workspace(conn, a.id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
    table.bind<cmd::dedupe_workspaces>([](CommandCall& call, const cmd::dedupe_workspaces::Args&) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto removed = db::dedupe_workspaces(conn);
            if (!removed) return std::unexpected(removed.error());
            return Json(*removed);
        });
    });
}

}  // namespace brevane_lib::presentation::commands
