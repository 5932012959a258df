// Paging a 1,000,000-row table of wide rows through the session commands in
// the console's default auto mode (and in manual mode), beside psql with
// FETCH_COUNT=1000 on the same server, taking turns in one run; the catalog of a schema of 10,000 tables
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
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "presentation/commands/databases.hpp"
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

// The three load averages as the kernel gives them.
std::string loadavg_text() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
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
    const bool pages = part.empty() || part == "pages";
    const auto& pg = dbc::test_support::pg_cluster();
    const int rows = 1000000;
    if (edit)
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
    // The same, the answer's JSON text as the command wrote it.
    auto call_text = [&](const std::string& name, json args) {
        std::promise<std::pair<bool, std::string>> p;
        auto f = p.get_future();
        brevane_lib::platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app;
        inv.respond = [&](bool ok, json v) {
            auto text = brevane_lib::platform::answer_json_text(v);
            p.set_value({ok, text ? std::string(*text) : v.dump()});
        };
        brevane_lib::lib::invoke_dispatch(table, inv);
        auto r = f.get();
        app.join();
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
    // Rows as wide as a film catalogue's, a thousand films a thousand times
    // over, in a table without a key; made again, or only when missing.
    auto make_big_rentals = [&](bool again) {
        dbc::test_support::pg_admin(
            std::string(again ? "DROP TABLE IF EXISTS bench_film, big_rentals;\n"
                              : "DO $$ BEGIN IF to_regclass('public.big_rentals') IS NOT NULL THEN RETURN; END IF;\n"
                                "DROP TABLE IF EXISTS bench_film;\n") +
            "CREATE TABLE bench_film AS SELECT f AS film_id, 'Film title ' || f AS title,\n"
            "  repeat(md5(f::text), 3) AS description, (2000 + f % 20)::int AS release_year,\n"
            "  (1 + f % 6)::smallint AS language_id, (3 + f % 5)::smallint AS rental_duration,\n"
            "  (0.99 + f % 5)::numeric(4,2) AS rental_rate, (60 + f % 120)::smallint AS length,\n"
            "  (9.99 + f % 20)::numeric(5,2) AS replacement_cost, (ARRAY['G','PG','PG-13','R','NC-17'])[1 + f % 5] "
            "AS rating,\n"
            "  timestamp '2024-01-01' + f * interval '1 minute' AS last_update,\n"
            "  ARRAY['Trailers', 'Deleted Scenes'] AS special_features,\n"
            "  to_tsvector('english', 'film title ' || f || ' ' || md5(f::text)) AS fulltext\n"
            "FROM generate_series(1, 1000) f;\n"
            "CREATE TABLE big_rentals AS SELECT g AS n, f.* FROM generate_series(1, 1000) g CROSS JOIN bench_film f;\n"
            "GRANT SELECT ON big_rentals TO scram_user;" +
            (again ? "" : " END $$;") + " VACUUM ANALYZE big_rentals;");
    };
    if (paging) {
        make_big_rentals(true);
        const std::string query = "SELECT * FROM big_rentals";
        const int big_rows = 1000000;

        struct Figures {
            double first_ms = 0, all_ms = 0, close_ms = 0;
            long rss_growth_kib = 0;
            std::size_t rows = 0;
        };
        // The console's road: the default page of 500 first, then pages of 1000, a row cap above the table.
        auto console = [&](bool manual) {
            Figures f;
            auto session =
                call("db_session_open", {{"args",
                                          {{"accountId", ""},
                                           {"dsId", ds},
                                           {"purpose", {{"kind", "console"}, {"consoleId", "b"}}}}}})["sessionId"];
            if (manual) call("db_tx_set_mode", {{"sessionId", session}, {"accountId", ""}, {"mode", "manual"}});
            const json exec = {
                {"args",
                 {{"sessionId", session}, {"accountId", ""}, {"stmts", {query}}, {"opts", {{"maxRows", 2000000}}}}}};
            const long rss_start = rss_kib();
            long rss_max = rss_start;
            auto t0 = Clock::now();
            auto first = call("db_execute", exec);
            f.first_ms = ms_since(t0);
            const std::string id = first[0]["resultId"];
            f.rows = first[0]["rows"].size();
            bool more = first[0]["hasMore"];
            int pages = 0;
            while (more) {
                // The answer as the program wrote it; reading its rows is the page's business.
                auto page = call_text("db_fetch_more",
                                      {{"sessionId", session}, {"accountId", ""}, {"resultId", id}, {"n", 1000}});
                const auto tail = page.rfind("\"hasMore\":");
                more = page.compare(tail + 10, 4, "true") == 0;
                f.rows = std::stoull(page.substr(page.rfind("\"totalFetched\":") + 15));
                if (++pages % 50 == 0) rss_max = std::max(rss_max, rss_kib());
            }
            f.all_ms = ms_since(t0);
            f.rss_growth_kib = std::max(rss_max, rss_kib()) - rss_start;
            auto open = call("db_execute", exec);
            auto t1 = Clock::now();
            call("db_close_result", {{"sessionId", session}, {"accountId", ""}, {"resultId", open[0]["resultId"]}});
            f.close_ms = ms_since(t1);
            if (manual) call("db_tx_rollback", {{"sessionId", session}, {"accountId", ""}});
            call("db_close_all", {{"accountId", ""}});
            return f;
        };
        const std::string psql_cmd = "PGPASSWORD=scram-pass /usr/lib/postgresql/15/bin/psql -X -q -h 127.0.0.1 -p " +
                                     std::to_string(pg.plain_port) + " -U scram_user -d brevane_test";
        // psql with FETCH_COUNT=1000, connecting for each run as a user starting it would.
        auto psql = [&] {
            Figures f;
            auto t0 = Clock::now();
            FILE* out = popen((psql_cmd + " -v FETCH_COUNT=1000 -c '" + query + "'").c_str(), "r");
            char line[65536];
            int lines = 0;
            // The header's two lines, then the first 500 rows.
            while (lines < 502 && std::fgets(line, sizeof line, out))
                if (std::strchr(line, '\n')) ++lines;
            f.first_ms = ms_since(t0);
            pclose(out);
            f.all_ms = time_shell(psql_cmd + " -v FETCH_COUNT=1000 -c '" + query + "' >/dev/null");
            f.rows = big_rows;
            return f;
        };
        auto print = [&](const char* side, int round, const Figures& f, bool ours) {
            std::printf("round %d  %-22s first 500 rows %8.1f ms  all rows %8.1f ms", round, side, f.first_ms,
                        f.all_ms);
            if (ours)
                std::printf("  RSS growth %6.1f MiB  close after first page %6.2f ms  rows %zu",
                            f.rss_growth_kib / 1024.0, f.close_ms, f.rows);
            std::printf("  load %s\n", loadavg_text().c_str());
            std::fflush(stdout);
        };
        std::printf("psql connect + SELECT 1: %.1f ms  load %s\n", time_shell(psql_cmd + " -c 'SELECT 1' >/dev/null"),
                    loadavg_text().c_str());
        std::vector<Figures> autos, manuals, psqls;
        for (int round = 1; round <= 3; ++round) {
            // The sides take turns, each round starting with another.
            for (int k = 0; k < 3; ++k) {
                switch ((round + k) % 3) {
                    case 0:
                        autos.push_back(console(false));
                        print("console, auto mode", round, autos.back(), true);
                        paged_all = paged_all && autos.back().rows == static_cast<std::size_t>(big_rows);
                        break;
                    case 1:
                        manuals.push_back(console(true));
                        print("console, manual mode", round, manuals.back(), true);
                        paged_all = paged_all && manuals.back().rows == static_cast<std::size_t>(big_rows);
                        break;
                    default: psqls.push_back(psql()); print("psql FETCH_COUNT=1000", round, psqls.back(), false);
                }
            }
        }
        auto median = [](std::vector<Figures> v, auto field) {
            std::vector<double> x;
            for (const auto& f : v) x.push_back(static_cast<double>(field(f)));
            std::sort(x.begin(), x.end());
            return x[x.size() / 2];
        };
        const auto first = [](const Figures& f) { return f.first_ms; };
        const auto all = [](const Figures& f) { return f.all_ms; };
        const auto rss = [](const Figures& f) { return f.rss_growth_kib / 1024.0; };
        const auto close = [](const Figures& f) { return f.close_ms; };
        for (auto [name, side] : {std::pair{"auto mode", &autos}, std::pair{"manual mode", &manuals}})
            std::printf(
                "median, %s: first page %.2fx psql, all rows %.2fx psql, RSS growth %.1f MiB, close %.2f ms  load %s\n",
                name, median(*side, first) / median(psqls, first), median(*side, all) / median(psqls, all),
                median(*side, rss), median(*side, close), loadavg_text().c_str());
    }
    if (pages) {
        // The table editor's pages of a table without a key, at depths of the
        // million rows: the next page after the one before it, and a page
        // reached by its number on a session that read none before it; beside
        // each, the statement a page was before (ORDER BY ctid with an OFFSET).
        make_big_rentals(false);
        auto open = [&] {
            return call(
                "db_session_open",
                {{"args", {{"accountId", ""}, {"dsId", ds}, {"purpose", {{"kind", "explorer"}}}}}})["sessionId"];
        };
        auto page = [&](const json& session, std::uint32_t offset) {
            auto t = Clock::now();
            auto p = call(
                "db_table_page",
                {{"sessionId", session},
                 {"accountId", ""},
                 {"request", {{"schema", "public"}, {"table", "big_rentals"}, {"offset", offset}, {"limit", 100}}}});
            const double ms = ms_since(t);
            return std::pair{ms, p["rows"].size()};
        };
        auto old_page = [&](const json& session, std::uint32_t offset) {
            auto t = Clock::now();
            auto r = call(
                "db_execute",
                {{"args",
                  {{"sessionId", session},
                   {"accountId", ""},
                   {"stmts", {"SELECT * FROM big_rentals ORDER BY ctid LIMIT 100 OFFSET " + std::to_string(offset)}},
                   {"opts", {{"pageSize", 100}}}}}});
            const double ms = ms_since(t);
            return std::pair{ms, r[0]["rows"].size()};
        };
        auto explorer = open();
        auto console = call(
            "db_session_open",
            {{"args",
              {{"accountId", ""}, {"dsId", ds}, {"purpose", {{"kind", "console"}, {"consoleId", "p"}}}}}})["sessionId"];
        for (int round = 1; round <= 3; ++round) {
            for (std::uint32_t depth : {100u, 10000u, 100000u, 500000u, 900000u}) {
                (void)page(explorer, depth - 100);  // the page before it, read as the user pages on
                auto ours = page(explorer, depth);
                auto before = old_page(console, depth);
                // A console session of its own: the explorer's is one per data source.
                auto fresh = call("db_session_open",
                                  {{"args",
                                    {{"accountId", ""},
                                     {"dsId", ds},
                                     {"purpose", {{"kind", "console"}, {"consoleId", "fresh"}}}}}})["sessionId"];
                auto jump = page(fresh, depth);
                call("db_session_close", {{"sessionId", fresh}, {"accountId", ""}});
                std::printf(
                    "round %d  offset %7u  next page %7.1f ms (%zu rows)  page by number %7.1f ms  "
                    "ORDER BY ctid OFFSET %7.1f ms (%zu rows)  load %s\n",
                    round, depth, ours.first, ours.second, jump.first, before.first, before.second,
                    loadavg_text().c_str());
                std::fflush(stdout);
                paged_all = paged_all && ours.second == 100 && jump.second == 100;
            }
        }
        call("db_close_all", {{"accountId", ""}});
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
    // The sessions close on threads of their own, which report to the app: done before it goes.
    if (auto* s = app.try_state<brevane_lib::presentation::commands::DatabaseSessions>()) s->table.wait_closes();
    return paged_all && applied_all ? 0 : 1;
}
