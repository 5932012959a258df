// The local records of the database area beside its data sources: saved SQL
// consoles, the query history and the layouts of ER diagrams. Each command
// runs one store operation on the locked application database; the stores
// check that the data source (or the console) is the caller's account's.
#include "presentation/commands/db_consoles.hpp"

#include "commands/args/db_data.gen.hpp"
#include "infrastructure/db_client/console_store.hpp"
#include "infrastructure/db_client/history_store.hpp"
#include "infrastructure/db_client/layout_store.hpp"
#include "platform/log.hpp"
#include "presentation/commands/app_db.hpp"
#include "presentation/commands/history_writes.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace dbc = infrastructure::db_client;
using Ordered = nlohmann::ordered_json;

namespace {

template <class T>
Outcome answer_list(const std::expected<std::vector<T>, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    Ordered arr = Ordered::array();
    for (const auto& v : *r) arr.push_back(dbc::to_json(v));
    return lib::ordered_answer(arr);
}

}  // namespace

void record_execution_history(HistoryWrites& writes, platform::AppHandle& app, const std::string& ds_id,
                              const std::string& account_id, const std::optional<std::string>& database,
                              const std::optional<std::string>& console_id, const std::string& statement,
                              std::int64_t duration_ms, const dbc::ExecResult* outcome) {
    // The time is when the statement ended, not when its row is written.
    writes.post(
        [&app, entry = dbc::history_entry_for(ds_id, account_id, database, console_id, statement, duration_ms, outcome),
         at = rt::now_ms()]() mutable {
            auto conn = rt::lock_app_db(app);
            if (!conn) return;
            if (auto r = dbc::record_query_history(**conn, std::move(entry), rt::new_id(), at); !r)
                platform::log_warn("db_client", "failed to record query history: " + r.error());
        });
}

void attach_db_consoles(lib::CommandTable& table) {
    table.bind<cmd::db_console_list>([](CommandCall& call, const cmd::db_console_list::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](dbc::Connection& c) { return answer_list(dbc::list_consoles(c, a.account_id, a.ds_id)); });
    });

    table.bind<cmd::db_console_save>([](CommandCall& call, const cmd::db_console_save::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            auto saved = dbc::save_console(c, a.args, rt::now_ms());
            if (!saved) return std::unexpected(saved.error());
            return lib::ordered_answer(dbc::to_json(*saved));
        });
    });

    table.bind<cmd::db_console_delete>([](CommandCall& call, const cmd::db_console_delete::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) { return done(dbc::delete_console(c, a.id, a.account_id)); });
    });

    table.bind<cmd::db_console_rename>([](CommandCall& call, const cmd::db_console_rename::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) {
            return done(dbc::rename_console(c, a.id, a.account_id, a.name, rt::now_ms()));
        });
    });

    // The history is read and cleared after the rows of the statements already answered.
    table.bind<cmd::db_history_list>([](CommandCall& call, const cmd::db_history_list::Args& a) -> Outcome {
        drain_history_writes(call.app());
        return on_app_db(call, [&](dbc::Connection& c) {
            return answer_list(dbc::list_query_history(c, a.account_id, a.ds_id, a.query,
                                                       a.limit.value_or(dbc::kDefaultHistoryListLimit)));
        });
    });

    table.bind<cmd::db_history_clear>([](CommandCall& call, const cmd::db_history_clear::Args& a) -> Outcome {
        drain_history_writes(call.app());
        return on_app_db(call,
                         [&](dbc::Connection& c) { return done(dbc::clear_query_history(c, a.account_id, a.ds_id)); });
    });

    table.bind<cmd::db_layout_get>([](CommandCall& call, const cmd::db_layout_get::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            auto layout = dbc::get_layout(c, a.account_id, a.ds_id, a.database, a.schema);
            if (!layout) return std::unexpected(layout.error());
            if (!*layout) return Json(nullptr);
            return lib::ordered_answer(**layout);
        });
    });

    table.bind<cmd::db_layout_save>([](CommandCall& call, const cmd::db_layout_save::Args& a) -> Outcome {
        return on_app_db(
            call, [&](dbc::Connection& c) { return ordered(dbc::save_layout(c, a.args, rt::new_id(), rt::now_ms())); });
    });
}

}  // namespace brevane_lib::presentation::commands
