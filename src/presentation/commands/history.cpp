// Request history and the kept results of sends. All of it is device-local
// except snapshots that belong to a workspace, which go through the change log.
#include "commands/areas.gen.hpp"
#include "commands/args/history.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/history/history_store.hpp"
#include "infrastructure/history/results_store.hpp"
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

template <class T>
Outcome answer(std::expected<T, std::string>&& r) {
    if (!r) return std::unexpected(r.error());
    return Json(std::move(*r));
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
        return on_app_db(call, [&](Connection& conn) {
            return records(hist::load_history(conn, a.workspace_id, a.limit.value_or(hist::kHistoryDefaultLimit)));
        });
    });
    table.bind<cmd::delete_history>([](CommandCall& call, const cmd::delete_history::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) { return null_or_error(hist::delete_history(conn, a.id)); });
    });
    table.bind<cmd::clear_history>([](CommandCall& call, const cmd::clear_history::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](Connection& conn) { return null_or_error(hist::clear_history(conn, a.workspace_id)); });
    });

    table.bind<cmd::save_response>([](CommandCall& call, const cmd::save_response::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) {
            return answer(hist::save_response(conn, a.args, rt::new_id(), rt::now_ms()));
        });
    });
    table.bind<cmd::load_responses>([](CommandCall& call, const cmd::load_responses::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) { return records(hist::load_responses(conn, a.request_id)); });
    });

    table.bind<cmd::save_snapshot>([](CommandCall& call, const cmd::save_snapshot::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) -> Outcome {
            auto id = hist::save_snapshot(conn, a.args, rt::new_id(), rt::now_ms());
            if (!id) return std::unexpected(id.error());
            // Announced only once committed, and only for a snapshot that syncs.
            if (a.args.workspace_id) rt::emit_data_changed(call.app(), *a.args.workspace_id, "snapshot", *id);
            return Json(*id);
        });
    });
    table.bind<cmd::list_snapshots>([](CommandCall& call, const cmd::list_snapshots::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) { return records(hist::list_snapshots(conn, a.request_id)); });
    });
    table.bind<cmd::list_workspace_snapshots>(
        [](CommandCall& call, const cmd::list_workspace_snapshots::Args& a) -> Outcome {
            return on_app_db(
                call, [&](Connection& conn) { return records(hist::list_workspace_snapshots(conn, a.workspace_id)); });
        });
    table.bind<cmd::get_snapshot>([](CommandCall& call, const cmd::get_snapshot::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) { return records(hist::get_snapshot(conn, a.id)); });
    });
    table.bind<cmd::delete_snapshot>([](CommandCall& call, const cmd::delete_snapshot::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) { return null_or_error(hist::delete_snapshot(conn, a.id)); });
    });

    table.bind<cmd::save_test_run>([](CommandCall& call, const cmd::save_test_run::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](Connection& conn) { return answer(hist::save_test_run(conn, a.args, rt::new_id())); });
    });
    table.bind<cmd::list_test_runs>([](CommandCall& call, const cmd::list_test_runs::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) {
            return records(
                hist::list_test_runs(conn, a.workspace_id, a.account_id.value_or(""), a.target_node_id, a.limit));
        });
    });
    table.bind<cmd::get_test_run>([](CommandCall& call, const cmd::get_test_run::Args& a) -> Outcome {
        return on_app_db(
            call, [&](Connection& conn) { return records(hist::get_test_run(conn, a.id, a.account_id.value_or(""))); });
    });
    table.bind<cmd::delete_test_run>([](CommandCall& call, const cmd::delete_test_run::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) {
            return null_or_error(hist::delete_test_run(conn, a.id, a.account_id.value_or("")));
        });
    });
    table.bind<cmd::rekey_test_runs>([](CommandCall& call, const cmd::rekey_test_runs::Args& a) -> Outcome {
        return on_app_db(call, [&](Connection& conn) {
            return answer(hist::rekey_test_runs(conn, a.workspace_id, a.account_id.value_or(""), a.from_target_node_id,
                                                a.to_target_node_id));
        });
    });
}
