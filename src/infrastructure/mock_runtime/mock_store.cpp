#include "infrastructure/mock_runtime/mock_store.hpp"

#include "infrastructure/sync/change_log.hpp"
#include "support/expected/try.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::mock_runtime {

namespace sj = support::json;
using Row = nlohmann::ordered_json;

namespace {

Row opt_text(const db::Stmt& s, int col) { return s.is_null(col) ? Row(nullptr) : Row(s.text(col)); }

// Runs the writes of one operation inside "BEGIN IMMEDIATE"; any failure
// rolls back and answers the first failure's text.
template <class F>
Result in_transaction(Connection& c, F&& body) {
    auto tx = db::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = std::forward<F>(body)(); !r) return r;  // the transaction's end rolls back
    if (auto r = tx->commit(); !r) {
        if (c.in_transaction()) (void)c.rollback();
        return r;
    }
    return {};
}

std::expected<bool, std::string> exists(Connection& c, std::string_view sql, const std::string& id) {
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    return s->step();
}

template <class Make>
std::expected<Row, std::string> rows(Connection& c, std::string_view sql, const std::string& key, Make make) {
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, key);
    Row out = Row::array();
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        out.push_back(make(*s));
    }
    return out;
}

}  // namespace

std::expected<SaveMockArgs, std::string> read_save_mock_args(const nlohmann::json& v) {
    auto r = sj::RecordReader::open(v, "SaveMockArgs",
                                    {"id", "workspaceId", "name", "description", "sourceCollectionId", "preferredPort",
                                     "defaultScenarioId", "config", "sortOrder"});
    if (!r) return std::unexpected(r.error());
    SaveMockArgs a;
    a.id = BREVANE_TRY(r->req_text("id"));
    a.workspace_id = BREVANE_TRY(r->opt_text("workspaceId"));
    a.name = BREVANE_TRY(r->req_text("name"));
    a.description = BREVANE_TRY(r->req_text("description"));
    a.source_collection_id = BREVANE_TRY(r->opt_text("sourceCollectionId"));
    a.preferred_port = BREVANE_TRY(r->req_i64("preferredPort"));
    a.default_scenario_id = BREVANE_TRY(r->opt_text("defaultScenarioId"));
    a.config = BREVANE_TRY(r->req_text("config"));
    a.sort_order = BREVANE_TRY(r->req_i64("sortOrder"));
    return a;
}

std::expected<SaveMockScenarioArgs, std::string> read_save_mock_scenario_args(const nlohmann::json& v) {
    auto r = sj::RecordReader::open(v, "SaveMockScenarioArgs",
                                    {"id", "mockId", "workspaceId", "name", "script", "examples", "sortOrder"});
    if (!r) return std::unexpected(r.error());
    SaveMockScenarioArgs a;
    a.id = BREVANE_TRY(r->req_text("id"));
    a.mock_id = BREVANE_TRY(r->req_text("mockId"));
    a.workspace_id = BREVANE_TRY(r->opt_text("workspaceId"));
    a.name = BREVANE_TRY(r->req_text("name"));
    a.script = BREVANE_TRY(r->req_text("script"));
    a.examples = BREVANE_TRY(r->req_text("examples"));
    a.sort_order = BREVANE_TRY(r->req_i64("sortOrder"));
    return a;
}

std::expected<Row, std::string> load_mocks(Connection& c, const std::string& workspace_id) {
    return rows(c,
                "SELECT id, workspace_id, name, description, source_collection_id, preferred_port,"
                " default_scenario_id, config, sort_order, created_at, updated_at"
                " FROM mocks WHERE workspace_id = ?1 AND deleted_at IS NULL ORDER BY sort_order",
                workspace_id, [](const db::Stmt& s) {
                    return Row{{"id", s.text(0)},
                               {"workspaceId", opt_text(s, 1)},
                               {"name", s.text(2)},
                               {"description", s.text(3)},
                               {"sourceCollectionId", opt_text(s, 4)},
                               {"preferredPort", s.int64(5)},
                               {"defaultScenarioId", opt_text(s, 6)},
                               {"config", s.text(7)},
                               {"sortOrder", s.int64(8)},
                               {"createdAt", s.int64(9)},
                               {"updatedAt", s.int64(10)}};
                });
}

std::expected<Announce, std::string> save_mock(Connection& c, const SaveMockArgs& a, std::int64_t now) {
    Result r = in_transaction(c, [&]() -> Result {
        auto s = c.cached("SELECT deleted_at FROM mocks WHERE id = ?1");
        if (!s) return std::unexpected(s.error());
        s->bind(1, a.id);
        bool existed = BREVANE_TRY(s->step());
        // A deleted mock has no payload to sync: an update would record nothing
        // the server could apply, so it is refused outright.
        if (existed && !s->is_null(0)) return std::unexpected("mock " + a.id + " has been deleted");
        s->reset();
        BREVANE_TRY(c.run(
            "INSERT INTO mocks (id, workspace_id, name, description, source_collection_id,"
            " preferred_port, default_scenario_id, config, sort_order, created_at, updated_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)"
            " ON CONFLICT(id) DO UPDATE SET"
            " workspace_id=?2, name=?3, description=?4, source_collection_id=?5, preferred_port=?6,"
            " default_scenario_id=?7, config=?8, sort_order=?9, updated_at=?10",
            {a.id, a.workspace_id ? db::Value(*a.workspace_id) : db::Value{}, a.name, a.description,
             a.source_collection_id ? db::Value(*a.source_collection_id) : db::Value{}, a.preferred_port,
             a.default_scenario_id ? db::Value(*a.default_scenario_id) : db::Value{}, a.config, a.sort_order, now}));
        if (a.workspace_id)
            BREVANE_TRY(sync::record_local_change(c, *a.workspace_id, "mock", a.id, existed ? "updated" : "created"));
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return Announce{a.workspace_id};
}

Result delete_mock(Connection& c, const std::string& id, std::int64_t now) {
    return in_transaction(c, [&]() -> Result {
        auto s = c.cached("SELECT workspace_id FROM mocks WHERE id = ?1");
        if (!s) return std::unexpected(s.error());
        s->bind(1, id);
        if (BREVANE_TRY(s->step()) && !s->is_null(0)) {
            std::string ws = s->text(0);
            s->reset();
            BREVANE_TRY(sync::record_local_change(c, ws, "mock", id, "deleted"));
        }
        for (const char* sql :
             {"DELETE FROM mock_scenarios WHERE mock_id = ?1", "DELETE FROM mock_state WHERE mock_id = ?1",
              "DELETE FROM mock_share WHERE mock_id = ?1"})
            BREVANE_TRY(c.run(sql, {id}));
        return c.run("UPDATE mocks SET deleted_at = ?2 WHERE id = ?1", {id, now});
    });
}

std::expected<Row, std::string> load_mock_scenarios(Connection& c, const std::string& mock_id) {
    return rows(c,
                "SELECT id, mock_id, workspace_id, name, script, examples, sort_order, created_at, updated_at"
                " FROM mock_scenarios WHERE mock_id = ?1 ORDER BY sort_order",
                mock_id, [](const db::Stmt& s) {
                    return Row{{"id", s.text(0)},         {"mockId", s.text(1)},     {"workspaceId", opt_text(s, 2)},
                               {"name", s.text(3)},       {"script", s.text(4)},     {"examples", s.text(5)},
                               {"sortOrder", s.int64(6)}, {"createdAt", s.int64(7)}, {"updatedAt", s.int64(8)}};
                });
}

std::expected<Announce, std::string> save_mock_scenario(Connection& c, const SaveMockScenarioArgs& a,
                                                        std::int64_t now) {
    std::optional<std::string> ws = a.workspace_id;
    Result r = in_transaction(c, [&]() -> Result {
        bool existed = BREVANE_TRY(exists(c, "SELECT 1 FROM mock_scenarios WHERE id = ?1", a.id));
        if (!ws) {
            auto s = c.cached("SELECT workspace_id FROM mocks WHERE id = ?1");
            if (!s) return std::unexpected(s.error());
            s->bind(1, a.mock_id);
            if (BREVANE_TRY(s->step()) && !s->is_null(0)) ws = s->text(0);
        }
        BREVANE_TRY(c.run(
            "INSERT INTO mock_scenarios (id, mock_id, workspace_id, name, script, examples,"
            " sort_order, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"
            " ON CONFLICT(id) DO UPDATE SET"
            " mock_id=?2, workspace_id=?3, name=?4, script=?5, examples=?6, sort_order=?7, updated_at=?8",
            {a.id, a.mock_id, ws ? db::Value(*ws) : db::Value{}, a.name, a.script, a.examples, a.sort_order, now}));
        if (ws) BREVANE_TRY(sync::record_local_change(c, *ws, "mock_scenario", a.id, existed ? "updated" : "created"));
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return Announce{ws};
}

Result delete_mock_scenario(Connection& c, const std::string& id) {
    return in_transaction(c, [&]() -> Result {
        auto s = c.cached("SELECT mock_id, workspace_id FROM mock_scenarios WHERE id = ?1");
        if (!s) return std::unexpected(s.error());
        s->bind(1, id);
        if (BREVANE_TRY(s->step())) {
            std::string mock_id = s->text(0);
            std::optional<std::string> ws = s->opt_text(1);
            s->reset();
            if (ws) BREVANE_TRY(sync::record_local_change(c, *ws, "mock_scenario", id, "deleted"));
            BREVANE_TRY(c.run("UPDATE mocks SET default_scenario_id = NULL WHERE id = ?1 AND default_scenario_id = ?2",
                              {mock_id, id}));
        }
        return c.run("DELETE FROM mock_scenarios WHERE id = ?1", {id});
    });
}

std::expected<Row, std::string> get_mock_state(Connection& c, const std::string& mock_id) {
    return rows(
        c, "SELECT session, key, value, updated_at FROM mock_state WHERE mock_id = ?1 ORDER BY session, key", mock_id,
        [](const db::Stmt& s) {
            return Row{{"session", s.text(0)}, {"key", s.text(1)}, {"value", s.text(2)}, {"updatedAt", s.int64(3)}};
        });
}

Result clear_mock_state_rows(Connection& c, const std::string& mock_id, const std::optional<std::string>& session) {
    if (!session) return c.run("DELETE FROM mock_state WHERE mock_id = ?1", {mock_id});
    return c.run("DELETE FROM mock_state WHERE mock_id = ?1 AND session = ?2", {mock_id, *session});
}

Result persist_mock_state(Connection& c, const std::string& mock_id, const std::string& session, const std::string& key,
                          const std::optional<nlohmann::json>& value, std::int64_t now) {
    if (!value)
        return c.run("DELETE FROM mock_state WHERE mock_id = ?1 AND session = ?2 AND key = ?3",
                     {mock_id, session, key});
    return c.run(
        "INSERT INTO mock_state (mock_id, session, key, value, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(mock_id, session, key) DO UPDATE SET value = ?4, updated_at = ?5",
        {mock_id, session, key, sj::write_canonical(*value), now});
}

std::expected<std::int64_t, std::string> live_mock_port(Connection& c, const std::string& id) {
    auto s = c.cached("SELECT preferred_port FROM mocks WHERE id = ?1 AND deleted_at IS NULL");
    if (!s) return std::unexpected("mock not found: " + s.error());
    s->bind(1, id);
    auto r = s->step();
    if (!r) return std::unexpected("mock not found: " + r.error());
    if (!*r) return std::unexpected(std::string("mock not found: Query returned no rows"));
    return s->int64(0);
}

std::expected<nlohmann::json, std::string> build_mock_load_message(Connection& c, const std::string& id,
                                                                   const std::map<std::string, std::string>& vars) {
    using Json = nlohmann::json;
    Json msg = Json::object();
    {
        auto s = c.cached("SELECT default_scenario_id, config FROM mocks WHERE id = ?1");
        if (!s) return std::unexpected("mock not found: " + s.error());
        s->bind(1, id);
        auto r = s->step();
        if (!r) return std::unexpected("mock not found: " + r.error());
        if (!*r) return std::unexpected(std::string("mock not found: Query returned no rows"));
        msg["defaultScenarioId"] = s->is_null(0) ? Json(nullptr) : Json(s->text(0));
        auto config = Json::parse(s->text(1), nullptr, false);
        msg["config"] = config.is_discarded() ? Json::object() : config;
    }
    Json scenarios = Json::array();
    {
        auto s =
            c.cached("SELECT id, name, script, examples FROM mock_scenarios WHERE mock_id = ?1 ORDER BY sort_order");
        if (!s) return std::unexpected(s.error());
        s->bind(1, id);
        while (BREVANE_TRY(s->step()))
            scenarios.push_back(
                Json{{"id", s->text(0)}, {"name", s->text(1)}, {"script", s->text(2)}, {"examples", s->text(3)}});
    }
    Json state = Json::object();
    {
        auto s = c.cached("SELECT session, key, value FROM mock_state WHERE mock_id = ?1");
        if (!s) return std::unexpected(s.error());
        s->bind(1, id);
        while (BREVANE_TRY(s->step())) {
            auto value = Json::parse(s->text(2), nullptr, false);
            auto& session = state[s->text(0)];
            if (!session.is_object()) session = Json::object();
            session[s->text(1)] = value.is_discarded() ? Json(nullptr) : value;
        }
    }
    Json variables = Json::object();
    for (const auto& [k, v] : vars) variables[k] = v;
    msg["op"] = "load";
    msg["mockId"] = id;
    msg["scenarios"] = std::move(scenarios);
    msg["state"] = std::move(state);
    msg["variables"] = std::move(variables);
    return msg;
}

}  // namespace brevane_lib::infrastructure::mock_runtime
