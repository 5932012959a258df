// The environment commands of a workspace.
#include "commands/areas.gen.hpp"
#include "commands/args/environments.gen.hpp"
#include "infrastructure/db/ordered_rows.hpp"
#include "infrastructure/db/environment_store.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace db = infrastructure::db;

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_environments(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::load_environments>([](CommandCall& call, const cmd::load_environments::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return ordered(db::load_environments_ordered(conn, a.workspace_id));
        });
    });
    table.bind<cmd::save_environment>([](CommandCall& call, const cmd::save_environment::Args& a) -> Outcome {
        const auto* args = &a.args;
        if (!args->workspace_id) return std::unexpected(std::string("environment must belong to a workspace"));
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_environment(conn, *args, rt::now_ms(), [] { return rt::new_id(); });
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.bind<cmd::delete_environment>([](CommandCall& call, const cmd::delete_environment::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_environment(conn, a.id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
}
