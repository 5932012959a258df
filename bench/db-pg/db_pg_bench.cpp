// Paging a 1,000,000-row table through the session commands, beside psql on
// the same server in the same run; the catalog of a schema of 10,000 tables
// (the explorer's object list, the editor's completion names); a 1,000-row
// edit of the paged table applied in one transaction through the table
// editor's command. Run by hand (not in CI):
//   cmake -B build -DBREVANE_BENCH=ON && cmake --build build --target brevane_db_pg_bench
//   build/bench/db-pg/brevane_db_pg_bench [paging|catalog|edit]
// It starts its own PostgreSQL servers (the tests' pg_cluster.sh) unless
// BREVANE_PG_CLUSTER names running ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include "infrastructure/app_auth/credential_store.hpp"
#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace dbc = brevane_lib::infrastructure::db_client;

namespace {

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double time_shell(const std::string& cmd) {
    auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::cerr << "failed: " << cmd << "\n";
    return ms_since(t);
}

// The middle of several timings of fn, in milliseconds.
template <class F>
double median_ms(int runs, F fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        t.push_back(ms_since(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string part = argc > 1 ? argv[1] : "";
    const bool paging = part.empty() || part == "paging";
    const bool catalog = part.empty() || part == "catalog";
    const bool edit = part.empty() || part == "edit";
    const auto& pg = dbc::test_support::pg_cluster();
    const int rows = 1000000;
    if (paging || edit)
        dbc::test_support::pg_admin(
            "DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows AS SELECT g AS id, md5(g::text) AS name, "
            "timestamptz '2024-01-01' + g * interval '1 second' AS at, (g * 1.5)::numeric(12,2) AS amount FROM "
            "generate_series(1, " +
            std::to_string(rows) +
            ") g; ALTER TABLE bench_rows ADD PRIMARY KEY (id); GRANT SELECT, UPDATE ON bench_rows TO scram_user; "
            "VACUUM ANALYZE bench_rows;");

    brevane_lib::platform::test_support::TempDir dir;
    auto db = brevane_lib::infrastructure::db::open_app_database(dir.path() / "brevane.db");
    if (!db) return 1;
    brevane_test::FakeApp app;
    app.manage(std::make_shared<brevane_lib::support::runtime::AppState>(std::move(*db)));
    brevane_lib::infrastructure::app_auth::set_account_credential_store(
        std::make_shared<brevane_lib::infrastructure::app_auth::MemoryCredentialStore>());
    brevane_lib::lib::CommandTable table;
    brevane_lib::lib::attach_areas(table, &app, {"db_data", "db_sessions"});

    auto call = [&](const std::string& name, json args) {
        std::promise<std::pair<bool, json>> p;
        auto f = p.get_future();
        brevane_lib::platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app;
        inv.respond = [&](bool ok, json v) {
            if (auto text = brevane_lib::platform::answer_json_text(v)) v = json::parse(*text);
            p.set_value({ok, std::move(v)});
        };
        brevane_lib::lib::invoke_dispatch(table, inv);
        auto r = f.get();
        app.join();  // the fake keeps each command's thread until joined
        if (!r.first) {
            std::cerr << name << ": " << r.second << "\n";
            std::exit(1);
        }
        return r.second;
    };
    const std::string ds = "0b8f6c1e-3a1d-4a51-9d7e-1f2a3b4c5d6e";
    json cfg = {{"host", "127.0.0.1"},  {"port", pg.plain_port}, {"database", "brevane_test"}, {"user", "scram_user"},
                {"sslMode", "disable"}, {"readOnly", false},     {"connectTimeoutSec", 10}};
    call("db_ds_save", {{"args",
                         {{"id", ds},
                          {"accountId", ""},
                          {"name", "bench"},
                          {"folder", ""},
                          {"config", cfg},
                          {"passwordMode", "keychain"},
                          {"sortOrder", 0}}}});
    call("db_ds_set_secret", {{"dsId", ds}, {"accountId", ""}, {"kind", "password"}, {"value", "scram-pass"}});
    bool paged_all = true;
    if (paging) {
        auto session = call(
            "db_session_open",
            {{"args",
              {{"accountId", ""}, {"dsId", ds}, {"purpose", {{"kind", "console"}, {"consoleId", "b"}}}}}})["sessionId"];
        call("db_tx_set_mode", {{"sessionId", session}, {"accountId", ""}, {"mode", "manual"}});

        const long rss_start = rss_kib();
        auto t0 = Clock::now();
        auto first = call("db_execute", {{"args",
                                          {{"sessionId", session},
                                           {"accountId", ""},
                                           {"stmts", {"SELECT * FROM bench_rows"}},
                                           {"opts", {{"pageSize", 1000}, {"maxRows", 2000000}}}}}});
        const double first_ms = ms_since(t0);
        std::string result_id = first[0]["resultId"];
        std::size_t got = first[0]["rows"].size();
        long rss_max = rss_kib();
        bool more = first[0]["hasMore"];
        while (more) {
            auto page = call("db_fetch_more",
                             {{"sessionId", session}, {"accountId", ""}, {"resultId", result_id}, {"n", 1000}});
            got += page["rows"].size();
            more = page["hasMore"];
            if (got % 100000 == 0) {
                rss_max = std::max(rss_max, rss_kib());
                std::printf("  after %7zu rows: RSS %ld KiB\n", got, rss_kib());
            }
        }
        const double all_ms = ms_since(t0);
        // Closing a result whose statement still streams reads its rest and drops it.
        auto open = call("db_execute", {{"args",
                                         {{"sessionId", session},
                                          {"accountId", ""},
                                          {"stmts", {"SELECT * FROM bench_rows"}},
                                          {"opts", {{"pageSize", 1000}, {"maxRows", 2000000}}}}}});
        auto t1 = Clock::now();
        call("db_close_result", {{"sessionId", session}, {"accountId", ""}, {"resultId", open[0]["resultId"]}});
        const double close_ms = ms_since(t1);
        call("db_tx_rollback", {{"sessionId", session}, {"accountId", ""}});
        call("db_close_all", {{"accountId", ""}});

        const std::string psql = "PGPASSWORD=scram-pass /usr/lib/postgresql/15/bin/psql -X -q -h 127.0.0.1 -p " +
                                 std::to_string(pg.plain_port) + " -U scram_user -d brevane_test";
        // psql connects for each run: its connection time is part of its figures.
        const double psql_connect = time_shell(psql + " -c 'SELECT 1' >/dev/null");
        const double psql_first = time_shell(psql + " -c 'SELECT * FROM bench_rows LIMIT 1000' >/dev/null");
        const double psql_all_cursor =
            time_shell(psql + " -v FETCH_COUNT=1000 -c 'SELECT * FROM bench_rows' >/dev/null");
        const double psql_all = time_shell(psql + " -c 'SELECT * FROM bench_rows' >/dev/null");

        std::printf("rows paged: %zu\n", got);
        std::printf("session commands: first page of 1000 %.1f ms, all rows %.1f ms\n", first_ms, all_ms);
        std::printf(
            "psql: connect+SELECT 1 %.1f ms, first 1000 rows %.1f ms, all rows (FETCH_COUNT=1000) %.1f ms, "
            "all rows at once %.1f ms\n",
            psql_connect, psql_first, psql_all_cursor, psql_all);
        std::printf("memory while paging: RSS %ld KiB before, at most %ld KiB\n", rss_start, rss_max);
        std::printf("closing the result after its first page of 1000: %.1f ms\n", close_ms);
        paged_all = got == static_cast<std::size_t>(rows);
    }
    if (catalog) {
        // 10,000 tables, each with a key, made once and kept.
        const int tables = 10000;
        std::string sql = "SET client_min_messages = warning;\nCREATE SCHEMA IF NOT EXISTS bench_catalog;\n";
        for (int i = 1; i <= tables; ++i)
            sql += "CREATE TABLE IF NOT EXISTS bench_catalog.t" + std::to_string(i) +
                   " (id bigint PRIMARY KEY, name text, amount numeric(12,2), at timestamptz);\n";
        auto made = Clock::now();
        dbc::test_support::pg_admin(sql);
        std::printf("catalog schema of %d tables ready in %.0f ms\n", tables, ms_since(made));

        auto explorer =
            call("db_session_open",
                 {{"args", {{"accountId", ""}, {"dsId", ds}, {"purpose", {{"kind", "explorer"}}}}}})["sessionId"];
        std::size_t listed = 0, relations = 0;
        const json explorer_kinds = {"table", "view", "materialized_view", "function", "procedure", "sequence", "type"};
        const double list_ms = median_ms(5, [&] {
            listed = call("db_list_objects", {{"sessionId", explorer},
                                              {"accountId", ""},
                                              {"schema", "bench_catalog"},
                                              {"kinds", explorer_kinds}})
                         .size();
        });
        const double completion_ms = median_ms(5, [&] {
            relations = call("db_completion_catalog",
                             {{"sessionId", explorer}, {"accountId", ""}, {"schemas", {"bench_catalog"}}})["relations"]
                            .size();
        });
        call("db_close_all", {{"accountId", ""}});

        // For comparison: the columns read with one statement per relation.
        dbc::ConnectSecrets secrets;
        secrets.password = "scram-pass";
        auto cfg_direct = pg.config(pg.plain_port);
        auto d = dbc::connect_postgres(cfg_direct, secrets, {});
        if (!d) return 1;
        auto oids = (*d)->query(
            "SELECT c.oid::bigint FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
            "'bench_catalog' AND c.relkind = 'r'",
            {});
        if (!oids) return 1;
        auto per_relation = Clock::now();
        for (const auto& row : *oids)
            (void)(*d)->query(
                "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a WHERE "
                "a.attrelid = $1::bigint::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                {row[0]});
        const double per_relation_ms = ms_since(per_relation);
        (*d)->close();

        std::printf("objects listed: %zu (median of 5) in %.1f ms\n", listed, list_ms);
        std::printf("completion catalog: %zu relations (median of 5) in %.1f ms\n", relations, completion_ms);
        std::printf("the same columns one statement per relation: %.1f ms\n", per_relation_ms);
        std::printf("load average (1 min) at the end: %.2f\n", load_average());
    }
    bool applied_all = true;
    if (edit) {
        // 1,000 rows of the table edited and applied in one transaction on the explorer session.
        const int edits = 1000;
        auto explorer =
            call("db_session_open",
                 {{"args", {{"accountId", ""}, {"dsId", ds}, {"purpose", {{"kind", "explorer"}}}}}})["sessionId"];
        json changes = json::array();
        for (int i = 1; i <= edits; ++i)
            changes.push_back({{"kind", "update"},
                               {"identity", {{"id", std::to_string(i)}}},
                               {"set", {{"name", {{"kind", "value"}, {"value", "edited " + std::to_string(i)}}}}}});
        const json request = {{"sessionId", explorer},
                              {"accountId", ""},
                              {"request",
                               {{"schema", "public"},
                                {"table", "bench_rows"},
                                {"identityColumns", {"id"}},
                                {"changes", std::move(changes)}}}};
        auto t = Clock::now();
        auto applied = call("db_apply_changes", request);
        const double apply_ms = ms_since(t);
        call("db_close_all", {{"accountId", ""}});
        applied_all = applied["ok"] == true && applied["returnedRows"].size() == static_cast<std::size_t>(edits);
        std::printf("row edit: %d updates applied in one transaction in %.1f ms (%s)\n", edits, apply_ms,
                    applied_all ? "all applied" : "NOT all applied");
    }
    return paged_all && applied_all ? 0 : 1;
}
