// The catalog commands of the database sessions: the objects of a schema,
// the structure and the creating text of one object, the editor's completion
// names and the ER diagram's graph. Each runs one catalog read on the
// session's connection; the reads change nothing, so after a reconnect of an
// explorer or assistant session they run again.
#include "commands/args/db_sessions.gen.hpp"
#include "infrastructure/db_client/catalog.hpp"
#include "infrastructure/db_client/completion_catalog.hpp"
#include "infrastructure/db_client/ddl.hpp"
#include "infrastructure/db_client/schema_graph.hpp"
#include "infrastructure/db_client/table_details.hpp"
#include "presentation/commands/databases.hpp"

namespace brevane_lib::presentation::commands {

namespace {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace dbc = infrastructure::db_client;

// Runs `read` on the session on a thread of its own; `answer` turns its value into the reply.
template <class T, class Read, class Answer>
Outcome catalog_read(CommandCall& call, const std::string& session, const std::string& account, Read read,
                     Answer answer) {
    auto& t = sessions_of(call).table;
    return on_session_thread(
        call, session, account,
        [&t, session, account, read = std::move(read), answer = std::move(answer)](SessionCallStop& stop) -> Outcome {
            auto r = t.template run_on_session<T>(session, account, stop.guard<T>(read), true);
            if (!r) return std::unexpected(r.error());
            return answer(*r);
        });
}

Outcome catalog_answer(const nlohmann::ordered_json& v) { return lib::ordered_answer(v); }

}  // namespace

void bind_catalog_commands(lib::CommandTable& table) {
    table.bind<cmd::db_list_objects>([](CommandCall& call, const cmd::db_list_objects::Args& a) -> Outcome {
        return catalog_read<std::vector<dbc::ObjectSummary>>(
            call, a.session_id, a.account_id,
            [schema = a.schema, kinds = a.kinds](dbc::DbDriver& d) { return dbc::list_objects(d, schema, kinds); },
            [](const std::vector<dbc::ObjectSummary>& list) {
                nlohmann::ordered_json out = nlohmann::ordered_json::array();
                for (const auto& o : list) out.push_back(dbc::to_json(o));
                return catalog_answer(out);
            });
    });

    table.bind<cmd::db_object_details>([](CommandCall& call, const cmd::db_object_details::Args& a) -> Outcome {
        return catalog_read<dbc::TableDetails>(
            call, a.session_id, a.account_id,
            [ref = a.object_ref](dbc::DbDriver& d) { return dbc::object_details(d, ref); },
            [](const dbc::TableDetails& t) { return catalog_answer(dbc::to_json(t)); });
    });

    table.bind<cmd::db_object_ddl>([](CommandCall& call, const cmd::db_object_ddl::Args& a) -> Outcome {
        return catalog_read<std::string>(
            call, a.session_id, a.account_id,
            [ref = a.object_ref](dbc::DbDriver& d) { return dbc::generate_ddl(d, ref); },
            [](const std::string& text) -> Outcome { return Json(text); });
    });

    table.bind<cmd::db_completion_catalog>([](CommandCall& call, const cmd::db_completion_catalog::Args& a) -> Outcome {
        return catalog_read<dbc::CompletionCatalog>(
            call, a.session_id, a.account_id,
            [schemas = a.schemas](dbc::DbDriver& d) { return dbc::completion_catalog(d, schemas); },
            [](const dbc::CompletionCatalog& c) { return catalog_answer(dbc::to_json(c)); });
    });

    table.bind<cmd::db_schema_graph>([](CommandCall& call, const cmd::db_schema_graph::Args& a) -> Outcome {
        return catalog_read<dbc::SchemaGraph>(
            call, a.session_id, a.account_id,
            [schema = a.schema](dbc::DbDriver& d) { return dbc::schema_graph(d, schema); },
            [](const dbc::SchemaGraph& g) { return catalog_answer(dbc::to_json(g)); });
    });
}

}  // namespace brevane_lib::presentation::commands
