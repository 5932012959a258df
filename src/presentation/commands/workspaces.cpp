// The workspace commands: listing, saving, deletion and the duplicate merge.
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
    table.body("load_workspaces", [](CommandCall& call) -> Outcome {
        auto account = call.opt_text("accountId");
        if (!account) return std::unexpected(account.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return db::load_workspaces(conn, *account);
        });
    });
    table.body("save_workspace", [](CommandCall& call) -> Outcome {
        auto args = call.record<db::SaveWorkspaceArgs>("args", db::read_save_workspace_args);
        if (!args) return std::unexpected(args.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_workspace(conn, *args, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.body("delete_workspace", [](CommandCall& call) -> Outcome {
        auto id = call.text("id");
        if (!id) return std::unexpected(id.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_workspace(conn, *id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
    table.body("dedupe_workspaces", [](CommandCall& call) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto removed = db::dedupe_workspaces(conn);
            if (!removed) return std::unexpected(removed.error());
            return Json(*removed);
        });
    });
}

}  // namespace brevane_lib::presentation::commands
