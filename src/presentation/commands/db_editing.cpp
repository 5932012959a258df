// The table editor's commands on an open session (pages, counts, cells, the
// preview and apply of row edits) and the assistant's read-only query.
//
// A page's filter and ordering and a count's filter are SQL the user typed in
// the table editor. The assistant's tools reach the database only through
// sessions of their own (purpose "mcp"), so on such a session that text is
// refused: an assistant gets no way to put SQL of its own into a statement
// that runs outside a read-only transaction.
#include "commands/args/db_sessions.gen.hpp"
#include "commands/args/mcp.gen.hpp"
#include "infrastructure/db_client/ds_store.hpp"
#include "infrastructure/db_client/readonly_query.hpp"
#include "infrastructure/db_client/row_edits.hpp"
#include "infrastructure/db_client/sql_lexer.hpp"
#include "infrastructure/db_client/table_pages.hpp"
#include "lib/command.hpp"
#include "presentation/commands/databases.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

namespace {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace dbc = infrastructure::db_client;

constexpr std::uint32_t kDefaultAssistantRows = 100;

template <class T>
Outcome record_answer(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return lib::ordered_answer(dbc::to_json(std::move(*r)));
}

// SQL text of the caller's own is taken only on a session that is not an assistant's.
std::expected<void, std::string> typed_sql_allowed(dbc::SessionTable& t, const std::string& id,
                                                   const std::string& account) {
    auto s = t.get_session(id, account);
    if (!s) return std::unexpected(s.error());
    if ((*s)->purpose.kind == dbc::SessionPurpose::Kind::Mcp)
        return std::unexpected(std::string(
            "a filter or ordering written as SQL is taken only from the table editor, not on an assistant's "
            "session"));
    return {};
}

}  // namespace

void bind_editing_commands(lib::CommandTable& table) {
    // The reads change nothing, so they run again after a reconnect.
    table.bind<cmd::db_table_page>([](CommandCall& call, const cmd::db_table_page::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            if (dbc::carries_sql_text(a.request.filter) || dbc::carries_sql_text(a.request.order_by))
                if (auto ok = typed_sql_allowed(t, a.session_id, a.account_id); !ok) return std::unexpected(ok.error());
            return record_answer(t.run_on_session<dbc::TablePage>(
                a.session_id, a.account_id,
                stop.guard<dbc::TablePage>([&](dbc::DbDriver& d) { return dbc::table_page(d, a.request); }), true));
        });
    });

    table.bind<cmd::db_table_count>([](CommandCall& call, const cmd::db_table_count::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            if (dbc::carries_sql_text(a.filter))
                if (auto ok = typed_sql_allowed(t, a.session_id, a.account_id); !ok) return std::unexpected(ok.error());
            auto r = t.run_on_session<std::uint64_t>(a.session_id, a.account_id,
                                                     stop.guard<std::uint64_t>([&](dbc::DbDriver& d) {
                                                         return dbc::table_count(d, a.schema, a.table, a.filter);
                                                     }),
                                                     true);
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });
    });

    table.bind<cmd::db_fetch_cell>([](CommandCall& call, const cmd::db_fetch_cell::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            auto r = t.run_on_session<std::optional<std::string>>(
                a.session_id, a.account_id,
                stop.guard<std::optional<std::string>>([&](dbc::DbDriver& d) { return dbc::fetch_cell(d, a.args); }),
                true);
            if (!r) return std::unexpected(r.error());
            return *r ? Json(**r) : Json(nullptr);
        });
    });

    table.bind<cmd::db_preview_changes>([](CommandCall& call, const cmd::db_preview_changes::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            return record_answer(t.run_on_session<dbc::ChangePreview>(
                a.session_id, a.account_id,
                stop.guard<dbc::ChangePreview>([&](dbc::DbDriver& d) { return dbc::preview_changes(d, a.request); }),
                true));
        });
    });

    // Never run twice: a lost connection says whether anything was applied.
    table.bind<cmd::db_apply_changes>([](CommandCall& call, const cmd::db_apply_changes::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_own_thread(call, [&t, a]() -> Outcome {
            auto s = t.get_session(a.session_id, a.account_id);
            if (!s) return std::unexpected(s.error());
            // The setting the session's connections are opened with.
            const bool read_only = (*s)->config.read_only;
            return record_answer(t.run_on_session_once<dbc::ApplyResult>(
                a.session_id, a.account_id,
                [&](dbc::DbDriver& d) { return dbc::apply_changes(d, a.request, read_only); }));
        });
    });

    table.bind<cmd::db_mcp_query_readonly>([](CommandCall& call, const cmd::db_mcp_query_readonly::Args& a) -> Outcome {
        const auto& args = a.args;
        {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            auto own = dbc::check_ds_owner(**conn, args.ds_id, args.account_id);
            if (!own) return std::unexpected(own.error());
            if (!*own) return std::unexpected(std::string(dbc::kNotInAccount));
        }
        auto statement = dbc::ensure_single_statement(args.sql);
        if (!statement) return std::unexpected(statement.error().message);
        dbc::OpenSessionArgs open;
        open.account_id = args.account_id;
        open.ds_id = args.ds_id;
        open.database = args.database;
        open.purpose.kind = dbc::SessionPurpose::Kind::Mcp;
        auto plan = open_plan(call, open);
        if (!plan) return std::unexpected(plan.error());
        auto& sessions = sessions_of(call);
        // Claimed before the work starts, so that a cancel from now on stops it.
        std::shared_ptr<dbc::CallCancels::Claim> claim;
        if (args.call_key) {
            auto c = sessions.assistant_calls.claim(args.account_id, *args.call_key);
            if (!c) return std::unexpected(c.error());
            claim = std::make_shared<dbc::CallCancels::Claim>(std::move(*c));
        }
        return on_own_thread(
            call,
            [&sessions, open, plan = std::move(*plan), statement = std::move(*statement),
             rows = args.max_rows.value_or(kDefaultAssistantRows), claim]() mutable -> Outcome {
                dbc::CallCancel* cancel = claim ? &claim->call() : nullptr;
                auto info =
                    sessions.table.open(std::move(plan), open.database, open.purpose, std::nullopt, std::nullopt);
                if (!info) return std::unexpected(info.error());
                const std::string id = (*info)["sessionId"].get<std::string>();
                // Rolled back whatever happens, so it may run again after a reconnect.
                auto r = record_answer(sessions.table.run_on_session<dbc::ReadonlyQueryResult>(
                    id, open.account_id,
                    [&](dbc::DbDriver& d) {
                        return dbc::query_readonly(d, statement, rows, dbc::kReadonlyTimeoutMs, cancel);
                    },
                    true));
                claim.reset();
                return r;
            });
    });

    // Stops the assistant's query that runs under the key, and only that one:
    // the session it runs on is shared with the assistant's other calls.
    table.bind<cmd::db_mcp_cancel>([](CommandCall& call, const cmd::db_mcp_cancel::Args& a) -> Outcome {
        auto r = sessions_of(call).assistant_calls.cancel(a.account_id, a.call_key);
        if (!r) return std::unexpected(r.error().message);
        return Json(nullptr);
    });
}

}  // namespace brevane_lib::presentation::commands
