// The environment commands of a workspace.
#include "infrastructure/db/environment_store.hpp"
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

void register_environments_commands(lib::CommandTable& table) {
    table.body("load_environments", [](CommandCall& call) -> Outcome {
        auto ws = call.text("workspaceId");
        if (!ws) return std::unexpected(ws.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return db::load_environments(conn, *ws);
        });
    });
    table.body("save_environment", [](CommandCall& call) -> Outcome {
        auto args = call.record<db::SaveEnvironmentArgs>("args", db::read_save_environment_args);
        if (!args) return std::unexpected(args.error());
        if (!args->workspace_id) return std::unexpected(std::string("environment must belong to a workspace"));
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_environment(conn, *args, rt::now_ms(), [] { return rt::new_id(); });
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.body("delete_environment", [](CommandCall& call) -> Outcome {
        auto id = call.text("id");
        if (!id) return std::unexpected(id.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_environment(conn, *id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
}

}  // namespace brevane_lib::presentation::commands
