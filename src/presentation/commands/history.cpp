// Request history and the kept results of sends. All of it is device-local
// except snapshots that belong to a workspace, which go through the change log.
#include "commands/areas.gen.hpp"
#include "commands/args/history.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/history/history_store.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace hist = infrastructure::history;
using infrastructure::db::Connection;

namespace {

Outcome null_or_error(const infrastructure::db::Result& r) {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_history(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::add_history>([](CommandCall& call, const cmd::add_history::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) -> Outcome {
            auto id = hist::add_history(conn, a.args, rt::new_id(), rt::now_ms());
            if (!id) return std::unexpected(id.error());
            return Json(*id);
        });
    });
    table.bind<cmd::load_history>([](CommandCall& call, const cmd::load_history::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) -> Outcome {
            auto list = hist::load_history(conn, a.workspace_id, a.limit.value_or(hist::kHistoryDefaultLimit));
            if (!list) return std::unexpected(list.error());
            return std::move(*list);
        });
    });
    table.bind<cmd::delete_history>([](CommandCall& call, const cmd::delete_history::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) { return null_or_error(hist::delete_history(conn, a.id)); });
    });
    table.bind<cmd::clear_history>([](CommandCall& call, const cmd::clear_history::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](Connection& conn) { return null_or_error(hist::clear_history(conn, a.workspace_id)); });
    });
}
