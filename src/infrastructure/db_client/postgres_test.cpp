// The driver against real PostgreSQL 15 servers (test_support/pg_cluster.sh).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "infrastructure/db_client/test_support/stalling_server.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using test_support::pg_admin;
using test_support::pg_cluster;

struct Conn {
    std::unique_ptr<DbDriver> d;
    DbDriver* operator->() { return d.get(); }
};

DbResult<std::unique_ptr<DbDriver>> try_connect(const DataSourceConfig& c, std::optional<std::string> password) {
    ConnectSecrets s;
    s.password = std::move(password);
    return connect_postgres(c, s, {});
}

Conn connect_ok(const DataSourceConfig& c, std::optional<std::string> password = "scram-pass") {
    auto d = try_connect(c, std::move(password));
    if (!d) throw std::runtime_error("connect failed: " + d.error().message);
    return {std::move(*d)};
}

Conn scram() { return connect_ok(pg_cluster().config(pg_cluster().plain_port)); }

// One statement's outcome, which must not fail the call.
ExecResult run(Conn& c, const std::string& sql, ExecOptions o = {}) {
    auto r = c->execute({sql}, o);
    if (!r) throw std::runtime_error("execute failed: " + r.error().message);
    if (r->size() != 1) throw std::runtime_error("no outcome");
    return std::move(r->front());
}

Cell value(Conn& c, const std::string& sql) {
    auto r = run(c, sql);
    if (r.kind != ExecResult::Kind::Rows) throw std::runtime_error(sql + ": " + to_json(r).dump());
    return r.rows.cells().at(0).at(0);
}

TEST(PostgresTls, EachModeAgainstPlainSelfSignedAndCaSignedServers) {
    const auto& pg = pg_cluster();
    struct Case {
        const char* what;
        std::uint16_t port;
        const char* host;
        SslMode mode;
        std::optional<std::string> ca;
        bool tls;                  // connects over TLS
        std::string error_prefix;  // fails with this text
    };
    const std::string handshake = "error performing TLS handshake: ";
    const Case cases[] = {
        {"disable, plain", pg.plain_port, "127.0.0.1", SslMode::Disable, std::nullopt, false, ""},
        {"disable, TLS server", pg.tls_port, "127.0.0.1", SslMode::Disable, "/no/such/ca.crt", false, ""},
        {"prefer, plain", pg.plain_port, "127.0.0.1", SslMode::Prefer, std::nullopt, false, ""},
        {"prefer, self-signed", pg.self_port, "127.0.0.1", SslMode::Prefer, "/no/such/ca.crt", true, ""},
        {"require, plain", pg.plain_port, "127.0.0.1", SslMode::Require, std::nullopt, false,
         handshake + "server does not support TLS"},
        {"require, self-signed", pg.self_port, "127.0.0.1", SslMode::Require, std::nullopt, true, ""},
        {"require with CA, self-signed", pg.self_port, "127.0.0.1", SslMode::Require, pg.ca, false, handshake},
        {"require with CA, CA-signed", pg.tls_port, "127.0.0.1", SslMode::Require, pg.ca, true, ""},
        {"verify-ca, CA-signed for another name", pg.tls_port, "127.0.0.1", SslMode::VerifyCa, pg.ca, true, ""},
        {"verify-ca, other CA", pg.tls_port, "127.0.0.1", SslMode::VerifyCa, pg.other_ca, false, handshake},
        {"verify-ca, self-signed", pg.self_port, "127.0.0.1", SslMode::VerifyCa, pg.ca, false, handshake},
        {"verify-full, CA-signed, its name", pg.tls_port, "localhost", SslMode::VerifyFull, pg.ca, true, ""},
        {"verify-full, CA-signed, another name", pg.tls_port, "127.0.0.1", SslMode::VerifyFull, pg.ca, false,
         handshake},
        {"verify-ca, missing CA file", pg.tls_port, "127.0.0.1", SslMode::VerifyCa, "/no/such/ca.crt", false,
         "failed to open cert file /no/such/ca.crt: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cfg = pg.config(c.port, "scram_user", c.mode);
        cfg.host = c.host;
        cfg.ca_cert_path = c.ca;
        auto d = try_connect(cfg, "scram-pass");
        if (!c.error_prefix.empty()) {
            ASSERT_FALSE(d) << "connected";
            EXPECT_TRUE(d.error().message.starts_with(c.error_prefix)) << d.error().message;
            EXPECT_FALSE(d.error().sqlstate);
            continue;
        }
        ASSERT_TRUE(d) << d.error().message;
        Conn conn{std::move(*d)};
        auto ssl = value(conn, "SELECT coalesce((SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()), false)");
        EXPECT_EQ(ssl, c.tls);
        conn->close();
    }
}

TEST(PostgresTls, FileChecksComeBeforeTheServer) {
    const auto& pg = pg_cluster();
    auto cfg = pg.config(pg.tls_port, "scram_user", SslMode::Require);
    cfg.client_cert_path = pg.ca;
    cfg.client_key_path = pg.ca;  // a certificate, no key
    auto d = try_connect(cfg, "scram-pass");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "no private key found in " + pg.ca);
}

// Sets an environment variable for the test's length, or unsets it (null).
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PostgresTls, WithoutACaFileTheRootsComeFromTheEnvironment) {
    const auto& pg = pg_cluster();
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("roots-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "hashed");
    std::filesystem::create_directories(dir / "empty");
    // OpenSSL's folder layout: each certificate under its subject hash.
    const std::string hash_cmd = "openssl x509 -noout -subject_hash -in '" + pg.ca + "'";
    std::string hash;
    if (FILE* p = popen(hash_cmd.c_str(), "r")) {
        char buf[64] = {};
        if (fgets(buf, sizeof buf, p)) hash = buf;
        pclose(p);
    }
    while (!hash.empty() && std::isspace(static_cast<unsigned char>(hash.back()))) hash.pop_back();
    ASSERT_FALSE(hash.empty());
    std::filesystem::copy_file(pg.ca, dir / "hashed" / (hash + ".0"),
                               std::filesystem::copy_options::overwrite_existing);
    struct Case {
        const char* what;
        const char* file;
        std::string dir;
        bool connects;
    };
    const std::string hashed = (dir / "hashed").string(), empty = (dir / "empty").string();
    const std::string both = empty + ":" + hashed;
    const Case cases[] = {
        {"SSL_CERT_DIR holding the CA", nullptr, hashed, true},
        {"SSL_CERT_DIR as a list", nullptr, both, true},
        {"SSL_CERT_FILE of the CA", pg.ca.c_str(), "", true},
        {"SSL_CERT_DIR without the CA takes the system's place", nullptr, empty, false},
        {"SSL_CERT_FILE of another CA", pg.other_ca.c_str(), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv file("SSL_CERT_FILE", c.file);
        ScopedEnv folder("SSL_CERT_DIR", c.dir.empty() ? nullptr : c.dir.c_str());
        for (auto mode : {SslMode::VerifyCa, SslMode::VerifyFull}) {
            auto cfg = pg.config(pg.tls_port, "scram_user", mode);
            cfg.host = "localhost";
            auto d = try_connect(cfg, "scram-pass");
            EXPECT_EQ(d.has_value(), c.connects) << (d ? "connected" : d.error().message);
            if (d)
                (*d)->close();
            else
                EXPECT_TRUE(d.error().message.starts_with("error performing TLS handshake")) << d.error().message;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(PostgresTls, AClientKeyMustBelongToItsCertificate) {
    const auto& pg = pg_cluster();
    const auto certs = std::filesystem::path(pg.ca).parent_path();
    auto cfg = pg.config(pg.tls_port, "scram_user", SslMode::Require);
    cfg.client_cert_path = pg.ca;
    cfg.client_key_path = (certs / "other-ca.key").string();
    auto d = try_connect(cfg, "scram-pass");
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().message.starts_with("invalid client certificate/key: ")) << d.error().message;
    // Its own key passes the check; the server asks for no certificate. The
    // client reads a key only when no one else may (the servers' copy is
    // readable by all).
    const auto own = std::filesystem::path(::testing::TempDir()) / ("client-" + std::to_string(getpid()) + ".key");
    std::filesystem::copy_file(certs / "ca.key", own, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(own, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    cfg.client_key_path = own.string();
    auto ok = try_connect(cfg, "scram-pass");
    std::filesystem::remove(own);
    ASSERT_TRUE(ok) << ok.error().message;
    (*ok)->close();
}

TEST(PostgresConnect, AuthenticationMethodsAndTheirFailures) {
    const auto& pg = pg_cluster();
    for (auto port : {pg.plain_port, pg.tls_port}) {
        SCOPED_TRACE(port);
        auto mode = port == pg.tls_port ? SslMode::Require : SslMode::Disable;
        EXPECT_TRUE(try_connect(pg.config(port, "scram_user", mode), "scram-pass"));
        EXPECT_TRUE(try_connect(pg.config(port, "md5_user", mode), "md5-pass"));
        EXPECT_TRUE(try_connect(pg.config(port, "trust_user", mode), std::nullopt));

        auto wrong = try_connect(pg.config(port, "scram_user", mode), "nope");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().sqlstate, "28P01");
        EXPECT_EQ(wrong.error().message, "password authentication failed for user \"scram_user\"");

        auto wrong_md5 = try_connect(pg.config(port, "md5_user", mode), "nope");
        ASSERT_FALSE(wrong_md5);
        EXPECT_EQ(wrong_md5.error().sqlstate, "28P01");

        auto missing = try_connect(pg.config(port, "scram_user", mode), std::nullopt);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "invalid configuration: password missing");

        auto empty = try_connect(pg.config(port, "md5_user", mode), "");
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().sqlstate, "28P01");
    }
    auto cfg = pg.config(pg.plain_port);
    cfg.database = "no_such_db";
    auto nodb = try_connect(cfg, "scram-pass");
    ASSERT_FALSE(nodb);
    EXPECT_EQ(nodb.error().sqlstate, "3D000");
    EXPECT_EQ(nodb.error().message, "database \"no_such_db\" does not exist");
}

TEST(PostgresConnect, NothingComesFromTheEnvironmentOrHomeFiles) {
    const auto& pg = pg_cluster();
    setenv("PGPASSWORD", "scram-pass", 1);
    setenv("PGOPTIONS", "-c search_path=nowhere", 1);
    auto d = try_connect(pg.config(pg.plain_port), std::nullopt);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "invalid configuration: password missing");
    setenv("PGOPTIONS", "-c search_path=nowhere", 1);
    auto c = scram();
    EXPECT_EQ(value(c, "SHOW search_path"), "\"$user\", public");
    EXPECT_EQ(value(c, "SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()"), "Brevane");
}

TEST(PostgresConnect, RefusedPortAndSessionSettings) {
    const auto& pg = pg_cluster();
    // A port nothing listens on: bind one, note it, release it.
    auto cfg = pg.config(1);
    auto refused = try_connect(cfg, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "failed to connect to 127.0.0.1:1: Connection refused");

    cfg = pg.config(pg.plain_port);
    cfg.statement_timeout_ms = 500;
    cfg.read_only = true;
    cfg.options = "-c work_mem=5MB";
    auto c = connect_ok(cfg);
    EXPECT_EQ(value(c, "SHOW statement_timeout"), "500ms");
    EXPECT_EQ(value(c, "SHOW work_mem"), "5MB");
    auto w = run(c, "CREATE TABLE never_made (a int)");
    ASSERT_EQ(w.kind, ExecResult::Kind::Error);
    EXPECT_EQ(w.error.sqlstate, "25006");

    cfg.read_only = false;
    cfg.statement_timeout_ms = 1u << 31;
    auto big = try_connect(cfg, "scram-pass");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().sqlstate, "22023");
}

TEST(PostgresDriver, VersionPingNoticesAndLists) {
    auto c = scram();
    auto v = c->server_version();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->starts_with("PostgreSQL 15.")) << *v;
    EXPECT_TRUE(c->ping());
    auto notices = c->take_notices();
    ASSERT_TRUE(notices);
    EXPECT_FALSE(c->take_notices());
    run(c, "DO $$ BEGIN RAISE NOTICE 'hello %', 42; END $$");
    auto n = notices->next();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->severity, "NOTICE");
    EXPECT_EQ(n->message, "hello 42");

    auto dbs = c->list_databases();
    ASSERT_TRUE(dbs);
    EXPECT_EQ(*dbs, (std::vector<std::string>{"brevane_test", "postgres"}));
    auto schemas = c->list_schemas();
    ASSERT_TRUE(schemas);
    std::vector<std::pair<std::string, bool>> got;
    for (auto& s : *schemas) got.emplace_back(s.name, s.is_system);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"information_schema", true}, {"pg_catalog", true}, {"public", false}}));
    auto ext = c->list_extensions();
    ASSERT_TRUE(ext);
    std::vector<std::string> names;
    for (const auto& e : *ext) {
        names.push_back(e.name);
        if (e.name == "plpgsql")
            EXPECT_TRUE(
                to_json(e).dump().starts_with(R"({"name":"plpgsql","version":"1.0","schema":"pg_catalog","oid":)"));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "plpgsql"), names.end());
    c->close();
    EXPECT_FALSE(notices->next());  // the channel ends with the connection
    EXPECT_TRUE(c->execute({"SELECT 1"}, {}).error().connection_lost());
}

TEST(PostgresExecute, PagingCapsAndTags) {
    auto c = scram();
    // Auto mode: a query is read a page at a time.
    auto r = run(c, "SELECT g FROM generate_series(1, 1200) g");
    ASSERT_EQ(r.kind, ExecResult::Kind::Rows);
    EXPECT_EQ(r.rows.size(), 500u);
    EXPECT_TRUE(r.has_more);
    EXPECT_EQ(r.total_fetched, 500u);
    EXPECT_FALSE(r.capped);
    EXPECT_EQ(r.columns.at(0).type_name, "int4");
    auto p1 = c->fetch_more(r.result_id, 500);
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->rows.size(), 500u);
    EXPECT_TRUE(p1->has_more);
    EXPECT_EQ(p1->rows.cells().front().front(), 501);
    auto p2 = c->fetch_more(r.result_id, 500);
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->rows.size(), 200u);
    EXPECT_FALSE(p2->has_more);
    EXPECT_EQ(p2->total_fetched, 1200u);
    auto gone = c->fetch_more(r.result_id, 1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "result not found (already closed or never a row-returning statement)");

    ExecOptions small;
    small.max_rows = 100;  // raised to the page size
    auto capped = run(c, "SELECT g FROM generate_series(1, 10001) g", small);
    EXPECT_EQ(capped.total_fetched, 500u);
    EXPECT_TRUE(capped.capped);
    auto full = run(c, "SELECT g FROM generate_series(1, 10001) g");
    auto full_rest = c->fetch_more(full.result_id, 20000);
    ASSERT_TRUE(full_rest);
    EXPECT_EQ(full_rest->total_fetched, 10000u);
    EXPECT_FALSE(full_rest->has_more);
    EXPECT_TRUE(full_rest->capped);  // told by the page that reached the cap
    EXPECT_FALSE(p2->capped);
    // A statement that is not a query (it may change data) is read to the cap before it is answered.
    auto returning = run(c, "EXPLAIN (COSTS OFF) SELECT 1");
    EXPECT_FALSE(returning.has_more);
    EXPECT_EQ(returning.total_fetched, 1u);
    ExecOptions one;
    one.page_size = 0;
    EXPECT_EQ(run(c, "SELECT 1 UNION ALL SELECT 2", one).rows.size(), 1u);

    auto empty = run(c, "SELECT 1 WHERE false");
    EXPECT_EQ(empty.kind, ExecResult::Kind::Rows);
    EXPECT_TRUE(empty.rows.empty());
    c->close_result(empty.result_id);
    c->close_result(empty.result_id);

    struct Tag {
        const char* sql;
        const char* tag;
        std::uint64_t rows;
    };
    for (const Tag& t :
         {Tag{"CREATE TEMP TABLE tags (a int)", "CREATE", 0}, Tag{"insert into tags values (1), (2)", "INSERT 2", 2},
          Tag{"DELETE FROM tags WHERE a = 7", "DELETE 0", 0}, Tag{"begin", "BEGIN", 0}, Tag{"COMMIT", "COMMIT", 0}}) {
        auto o = run(c, t.sql);
        ASSERT_EQ(o.kind, ExecResult::Kind::Command) << t.sql << to_json(o).dump();
        EXPECT_EQ(o.tag, t.tag);
        EXPECT_EQ(o.rows_affected, t.rows);
    }
    auto copy = run(c, "copy tags from stdin");
    ASSERT_EQ(copy.kind, ExecResult::Kind::Error);
    EXPECT_EQ(copy.error.message, "COPY STDIN/STDOUT is not supported; use a file-based client");

    auto three = c->execute({"SELECT 1", "SELECT nope", "INSERT INTO tags VALUES (9)"}, {});
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 2u);
    EXPECT_EQ((*three)[1].error.sqlstate, "42703");
    EXPECT_EQ((*three)[1].error.position, 8);
    EXPECT_EQ(
        to_json((*three)[1].error).dump(),
        R"({"sqlstate":"42703","message":"column \"nope\" does not exist","detail":null,"hint":null,"position":8})");
    EXPECT_EQ(value(c, "SELECT count(*) FROM tags WHERE a = 9"), "0");
    EXPECT_TRUE(c->execute({}, {})->empty());
}

TEST(PostgresTransactions, ManualModeStatesCommitAndRollback) {
    auto c = scram();
    run(c, "CREATE TABLE IF NOT EXISTS tx_rows (id int PRIMARY KEY)");
    run(c, "TRUNCATE tx_rows");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));

    auto bad = run(c, "SELEC 1");  // a failed prepare sends no BEGIN
    EXPECT_EQ(bad.kind, ExecResult::Kind::Error);
    EXPECT_EQ(c->tx_state(), TxState::Idle);

    auto r = run(c, "SELECT g FROM generate_series(1, 1200) g");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(r.rows.size(), 500u);
    EXPECT_EQ(r.total_fetched, 500u);  // the rest stays on the stream
    EXPECT_TRUE(r.has_more);
    auto sw = c->set_tx_mode(TxMode::Auto);
    ASSERT_FALSE(sw);
    EXPECT_EQ(sw.error().message,
              "cannot switch transaction mode while a transaction is active \xe2\x80\x94 commit or roll back first");
    // A later statement reads the open stream on to the cap first.
    run(c, "INSERT INTO tx_rows VALUES (1)");
    auto rest = c->fetch_more(r.result_id, 1000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->rows.size(), 700u);
    EXPECT_EQ(rest->total_fetched, 1200u);
    EXPECT_FALSE(rest->has_more);

    auto dup = run(c, "INSERT INTO tx_rows VALUES (1)");
    EXPECT_EQ(dup.error.sqlstate, "23505");
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    // The server rolls a failed transaction back: the commit says so.
    auto commit = c->commit();
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().message,
              "the transaction had failed and was rolled back by the server: nothing was committed");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(value(c, "SELECT count(*) FROM tx_rows"), "0");

    run(c, "INSERT INTO tx_rows VALUES (2)");
    auto open = run(c, "SELECT 1");
    run(c, "SAVEPOINT s");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "ROLLBACK TO s");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    ASSERT_TRUE(c->rollback());
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_FALSE(c->fetch_more(open.result_id, 1));
    ASSERT_TRUE(c->commit());  // nothing open: a warning, no error

    run(c, "INSERT INTO tx_rows VALUES (3)");
    ASSERT_TRUE(c->commit());
    ASSERT_TRUE(c->set_tx_mode(TxMode::Auto));
    EXPECT_EQ(value(c, "SELECT count(*) FROM tx_rows"), "1");
    run(c, "begin");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "SELECT nope");  // the server now refuses everything until the transaction ends
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    run(c, "END");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
}

TEST(PostgresTransactions, AutoModeLeavesTheUsersOwnTransactionToTheUser) {
    auto c = scram();
    auto other = scram();
    run(c, "CREATE TABLE IF NOT EXISTS own_tx (id int)");
    run(c, "TRUNCATE own_tx");
    auto seen_elsewhere = [&] { return value(other, "SELECT count(*) FROM own_tx"); };

    // A SELECT inside the user's BEGIN neither commits nor ends it.
    run(c, "BEGIN");
    run(c, "INSERT INTO own_tx VALUES (1)");
    EXPECT_EQ(value(c, "SELECT count(*) FROM own_tx"), "1");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(seen_elsewhere(), "0");
    run(c, "ROLLBACK");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(value(c, "SELECT count(*) FROM own_tx"), "0");

    // Chained ends keep a transaction open; a failure inside it is seen as such.
    run(c, "BEGIN");
    run(c, "INSERT INTO own_tx VALUES (2)");
    run(c, "COMMIT AND CHAIN");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(seen_elsewhere(), "1");
    run(c, "INSERT INTO own_tx VALUES (3)");
    run(c, "rollback and chain");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(run(c, "SELECT nope").kind, ExecResult::Kind::Error);
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    EXPECT_EQ(run(c, "SELECT 1").error.sqlstate, "25P02");
    run(c, "ROLLBACK");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(seen_elsewhere(), "1");

    // A procedure that commits inside, and in manual mode a chained commit.
    run(c,
        "CREATE OR REPLACE PROCEDURE own_tx_commit() LANGUAGE plpgsql AS $$ BEGIN INSERT INTO own_tx VALUES (4); "
        "COMMIT; INSERT INTO own_tx VALUES (5); END $$");
    run(c, "BEGIN");
    run(c, "CALL own_tx_commit()");  // inside a transaction block it may not commit
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    run(c, "ROLLBACK");
    run(c, "CALL own_tx_commit()");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    run(c, "SELECT 1");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "COMMIT AND CHAIN");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "COMMIT");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(run(c, "BEGIN nonsense").kind, ExecResult::Kind::Error);  // no transaction was opened
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(seen_elsewhere(), "3");
}

// Every row of the result, from the first page and the pages after it.
std::vector<int> every_row(Conn& c, const ExecResult& first, std::uint32_t n) {
    std::vector<int> got;
    for (const auto& r : first.rows.cells()) got.push_back(r.at(0).get<int>());
    bool more = first.has_more;
    while (more) {
        auto p = c->fetch_more(first.result_id, n);
        if (!p) throw std::runtime_error("fetch failed: " + p.error().message);
        if (p->rows.empty() && p->has_more) throw std::runtime_error("an empty page that has more");
        for (const auto& r : p->rows.cells()) got.push_back(r.at(0).get<int>());
        more = p->has_more;
    }
    return got;
}

TEST(PostgresExecute, EveryRowOnceWhateverThePageSize) {
    auto c = scram();
    std::vector<int> all(12000);
    for (int i = 0; i < 12000; ++i) all[static_cast<std::size_t>(i)] = i + 1;
    const std::vector<int> capped(all.begin(), all.begin() + 10000);
    for (auto mode : {TxMode::Auto, TxMode::Manual}) {
        ASSERT_TRUE(c->set_tx_mode(mode));
        for (std::uint32_t page : {1u, 2u, 499u, 500u, 999u, 1000u, 1001u, 4321u, 9999u, 10000u, 10001u, 20000u}) {
            for (std::uint32_t max_rows : {10000u, 25000u}) {
                SCOPED_TRACE(std::string(mode == TxMode::Auto ? "auto" : "manual") + ", page " + std::to_string(page) +
                             ", max rows " + std::to_string(max_rows));
                ExecOptions o;
                o.page_size = page;
                o.max_rows = max_rows;
                // Pages of the page size, and of the console's 500.
                for (std::uint32_t n : {page, 500u}) {
                    auto r = run(c, "SELECT g FROM generate_series(1, 12000) g", o);
                    ASSERT_EQ(r.kind, ExecResult::Kind::Rows) << to_json(r).dump();
                    EXPECT_EQ(r.rows.size(), std::min<std::size_t>(page, 1000));
                    auto got = every_row(c, r, n);
                    EXPECT_EQ(got, max_rows == 10000u ? capped : all) << "fetching " << n;
                }
                if (mode == TxMode::Manual) ASSERT_TRUE(c->commit());
            }
        }
    }
    // A manual-mode page asked beyond the cap stops at the cap.
    ExecOptions o;
    o.max_rows = 700;
    auto r = run(c, "SELECT g FROM generate_series(1, 5000) g", o);
    auto rest = c->fetch_more(r.result_id, 5000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->rows.size(), 200u);
    EXPECT_EQ(rest->total_fetched, 700u);
    EXPECT_FALSE(rest->has_more);
    ASSERT_TRUE(c->commit());
}

// The server's state of one backend, as another connection sees it.
std::string backend_state(int pid) {
    auto watcher = scram();
    return value(watcher, "SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(pid)).get<std::string>();
}

// Waits until the backend is held up sending rows its client has not read
// yet (three looks in a row find it so); false when its statement ends first.
bool waits_on_its_client(Conn& watcher, int pid) {
    const std::string look =
        "SELECT state, coalesce(wait_event, '') FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
    for (int waiting = 0; waiting < 3;) {
        const auto seen = run(watcher, look).rows.cells().at(0);
        if (seen.at(0) != "active") return false;
        waiting = seen.at(1) == "ClientWrite" ? waiting + 1 : 0;
    }
    return true;
}

// About 100 MB of rows, far more than the sockets between client and server hold.
const char* const kManyWideRows = "SELECT g, repeat('x', 1000) FROM generate_series(1, 100000) g";

TEST(PostgresExecute, ClosingAResultEndsItsStatementOnTheServerAndOldResultsAreLetGo) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    auto r = run(c, kManyWideRows);
    ASSERT_TRUE(r.has_more);
    auto watcher = scram();
    EXPECT_TRUE(waits_on_its_client(watcher, pid));  // the statement still sends its rows
    c->close_result(r.result_id);
    EXPECT_EQ(backend_state(pid), "idle in transaction");
    EXPECT_FALSE(c->fetch_more(r.result_id, 1));
    EXPECT_EQ(c->tx_state(), TxState::Active);
    ASSERT_TRUE(c->rollback());
    ASSERT_TRUE(c->set_tx_mode(TxMode::Auto));

    // One session keeps the newest 20 results.
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i) ids.push_back(run(c, "SELECT " + std::to_string(i)).result_id);
    for (int i = 0; i < 25; ++i) {
        auto p = c->fetch_more(ids[static_cast<std::size_t>(i)], 1);
        EXPECT_EQ(static_cast<bool>(p), i >= 5) << i;
    }
}

TEST(PostgresExecute, RowsNotPagedYetStayWithTheServer) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    ExecOptions o;
    o.max_rows = 200000;
    auto r = run(c, kManyWideRows, o);
    ASSERT_TRUE(r.has_more);
    auto watcher = scram();
    // Between two pages the server waits until the client reads on; had the
    // client read ahead, the statement would have sent its last row.
    std::vector<int> firsts;
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(waits_on_its_client(watcher, pid)) << "every row was sent while " << page + 1 << " pages were read";
        auto p = c->fetch_more(r.result_id, 500);
        ASSERT_TRUE(p);
        firsts.push_back(p->rows.cells().at(0).at(0).get<int>());
    }
    EXPECT_EQ(firsts, (std::vector<int>{501, 1001, 1501}));
    c->close_result(r.result_id);
    ASSERT_TRUE(c->rollback());
}

// The driver's reports that it ended a transaction of its own by itself.
struct SettleReports {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    TxState last = TxState::Active;
    // True once the n-th report came (false after a minute without it).
    bool wait(int n) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::minutes(1), [&] { return count >= n; });
    }
};
std::shared_ptr<SettleReports> settle_reports(Conn& c) {
    auto r = std::make_shared<SettleReports>();
    c->on_tx_settled([r](TxState s) {
        std::lock_guard lk(r->m);
        ++r->count;
        r->last = s;
        r->cv.notify_all();
    });
    return r;
}

// Waits until the watcher sees the backend in that state (true), or a minute passes.
bool backend_comes_to(Conn& watcher, int pid, const std::string& condition) {
    const std::string look =
        "SELECT count(*)::int FROM pg_stat_activity WHERE pid = " + std::to_string(pid) + " AND " + condition;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        if (value(watcher, look) == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// How many rows the statements of the test made (each takes one number of the sequence).
int made(Conn& watcher, const std::string& sequence) {
    return value(watcher, "SELECT (CASE WHEN is_called THEN last_value ELSE 0 END)::int FROM " + sequence).get<int>();
}

TEST(PostgresExecute, AutoModeAnswersTheFirstPageWhileTheServerHasTheRestToMake) {
    auto c = scram();
    auto watcher = scram();
    run(c, "DROP SEQUENCE IF EXISTS auto_rows_made");
    run(c, "CREATE SEQUENCE auto_rows_made");
    run(c, "CREATE TABLE IF NOT EXISTS auto_own_tx (id int)");
    run(c, "TRUNCATE auto_own_tx");
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    const std::string rows = "SELECT g, nextval('auto_rows_made') FROM generate_series(1, 200000) g";

    auto settled = settle_reports(c);
    auto r = run(c, rows);
    ASSERT_EQ(r.kind, ExecResult::Kind::Rows) << to_json(r).dump();
    EXPECT_EQ(r.rows.size(), 500u);
    EXPECT_TRUE(r.has_more);
    EXPECT_EQ(r.total_fetched, 500u);
    // The rest is read on to the cap by itself and the statement's own
    // transaction committed; the server makes no row beyond the cap and the probe.
    ASSERT_TRUE(settled->wait(1));
    EXPECT_EQ(settled->last, TxState::Idle);
    EXPECT_EQ(backend_state(pid), "idle");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_LE(made(watcher, "auto_rows_made"), 10001);
    auto next = c->fetch_more(r.result_id, 500);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rows.cells().at(0).at(0), 501);
    EXPECT_TRUE(next->has_more);
    EXPECT_TRUE(next->capped);
    c->close_result(r.result_id);
    EXPECT_FALSE(c->fetch_more(r.result_id, 1));

    // The cap ends the reading: the server makes no row beyond it and the probe.
    run(c, "ALTER SEQUENCE auto_rows_made RESTART");
    ExecOptions capped;
    capped.max_rows = 1200;
    auto cut = run(c, rows, capped);
    auto all = c->fetch_more(cut.result_id, 5000);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows.size(), 700u);
    EXPECT_EQ(all->total_fetched, 1200u);
    EXPECT_FALSE(all->has_more);
    EXPECT_TRUE(all->capped);
    EXPECT_LE(made(watcher, "auto_rows_made"), 1201);
    EXPECT_EQ(backend_state(pid), "idle");

    // A result read to its end, or replaced by the next statement, leaves no transaction open; the
    // replaced one keeps its rows up to the cap.
    EXPECT_EQ(run(c, "SELECT 1").kind, ExecResult::Kind::Rows);
    EXPECT_EQ(backend_state(pid), "idle");
    auto replaced = run(c, "SELECT g FROM generate_series(1, 1200) g");
    EXPECT_EQ(value(c, "SELECT 2"), 2);
    EXPECT_EQ(backend_state(pid), "idle");
    auto kept = c->fetch_more(replaced.result_id, 1000);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rows.size(), 700u);
    EXPECT_FALSE(kept->has_more);

    // A row that fails after the first page fails the page after the rows
    // read before it (none here: the batch it is in fails whole); the
    // statement's transaction is rolled back.
    const int reports = settled->count;
    auto failing = run(c, "SELECT 1 / (g - 700) FROM generate_series(1, 1000) g");
    ASSERT_EQ(failing.kind, ExecResult::Kind::Rows);
    ASSERT_TRUE(settled->wait(reports + 1));
    EXPECT_EQ(settled->last, TxState::Idle);
    EXPECT_EQ(backend_state(pid), "idle");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    auto failed = c->fetch_more(failing.result_id, 500);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().sqlstate, "22012");
    EXPECT_FALSE(c->fetch_more(failing.result_id, 1));

    // Inside the user's own BEGIN the query is read the same way, and the transaction stays the user's.
    run(c, "BEGIN");
    run(c, "INSERT INTO auto_own_tx VALUES (1)");
    auto inside = run(c, rows);
    EXPECT_TRUE(inside.has_more);
    EXPECT_EQ(c->tx_state(), TxState::Active);
    c->close_result(inside.result_id);
    EXPECT_EQ(backend_state(pid), "idle in transaction");
    EXPECT_EQ(value(watcher, "SELECT count(*) FROM auto_own_tx"), "0");
    auto second = run(c, rows);
    EXPECT_TRUE(second.has_more);
    run(c, "ROLLBACK");  // reads the open result to its cap first
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(backend_state(pid), "idle");
    EXPECT_EQ(value(c, "SELECT count(*) FROM auto_own_tx"), "0");
    auto rest = c->fetch_more(second.result_id, 20000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->total_fetched, 10000u);

    // An error found as the query starts (here when it is planned) points into the statement as
    // written, in either mode.
    for (auto mode : {TxMode::Auto, TxMode::Manual}) {
        ASSERT_TRUE(c->set_tx_mode(mode));
        auto bad = run(c, "SELECT n, 'abc'::int FROM generate_series(1, 3) n");
        ASSERT_EQ(bad.kind, ExecResult::Kind::Error) << to_json(bad).dump();
        EXPECT_EQ(bad.error.sqlstate, "22P02");
        EXPECT_EQ(bad.error.position, 11);
        ASSERT_TRUE(c->rollback());
    }
}

TEST(PostgresTransactions, AnOpenResultHoldsNoTransactionOnceReadToItsCap) {
    auto c = scram();
    auto other = scram();
    auto watcher = scram();
    run(c, "DROP TABLE IF EXISTS held_rows");
    run(c, "CREATE TABLE held_rows AS SELECT g FROM generate_series(1, 50000) g");
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    auto settled = settle_reports(c);
    // The reading on stops at row 600 on a lock the test holds: meanwhile
    // the program holds its own transaction, and says so.
    run(other, "SELECT pg_advisory_lock(4262)");
    auto r =
        run(c, "SELECT g, CASE WHEN g = 600 THEN (SELECT 1 FROM pg_advisory_lock_shared(4262)) END FROM held_rows");
    ASSERT_EQ(r.rows.size(), 500u);
    ASSERT_TRUE(backend_comes_to(watcher, pid, "wait_event_type = 'Lock'")) << "nothing read on after the first page";
    EXPECT_EQ(c->tx_state(), TxState::Active);
    // Another session's ALTER waits on the result's lock only until the reading reaches the cap.
    auto alter = scram();
    run(alter, "SET lock_timeout = '60s'");
    auto altered = std::async(std::launch::async, [&] { return run(alter, "ALTER TABLE held_rows ADD COLUMN x int"); });
    run(other, "SELECT pg_advisory_unlock(4262)");
    auto done = altered.get();
    EXPECT_EQ(done.kind, ExecResult::Kind::Command) << to_json(done).dump();
    ASSERT_TRUE(settled->wait(1));
    EXPECT_EQ(settled->last, TxState::Idle);
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    // The result is still open and pages on from memory, to its cap.
    auto next = c->fetch_more(r.result_id, 20000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rows.cells().at(0).at(0), 501);
    EXPECT_EQ(next->total_fetched, 10000u);
    EXPECT_TRUE(next->capped);

    // The server's idle-in-transaction time-out ends a session left in a
    // transaction (the control), never one that only has an open result.
    auto control = scram();
    for (auto* s : {&c, &control}) run(*s, "SET idle_in_transaction_session_timeout = '1s'");
    auto open = run(c, "SELECT g FROM held_rows");
    ASSERT_TRUE(open.has_more);
    run(control, "BEGIN");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (control->alive() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(control->alive()) << "the server did not end the control session";
    EXPECT_TRUE(c->alive());
    auto rest = c->fetch_more(open.result_id, 1000);
    ASSERT_TRUE(rest) << rest.error().message;
    EXPECT_EQ(rest->rows.cells().at(0).at(0), 501);
    run(c, "DROP TABLE held_rows");
}

TEST(PostgresExecute, ValuesWithoutAFormOfTheirOwnComeAsTheServersText) {
    auto c = scram();
    run(c, "DROP TABLE IF EXISTS odd_values");
    run(c,
        "CREATE TABLE odd_values (id int, words tsvector, query tsquery, cash money, spot point, bits bit(4), "
        "vbits varbit, lsn pg_lsn, ch \"char\", rel regclass, list tsvector[])");
    run(c,
        "INSERT INTO odd_values VALUES (1, 'a fat cat', 'fat & rat', 12.5, '(1.5,-2)', B'1010', B'101', "
        "'16/B374D848', 'x', 'pg_class', ARRAY['a b'::tsvector]), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL), (0, '', '', 0, '(0,0)', B'0000', B'', '0/0', '', 'odd_values', '{}')");
    const Cell first = Cell::parse(R"J([1, "'a' 'cat' 'fat'", "'fat' & 'rat'", "$12.50", "(1.5,-2)", "1010", "101",
        "16/B374D848", "x", "pg_class", "{\"'a' 'b'\"}", "(1,\"a b\")", 1])J");
    const Cell last =
        Cell::parse(R"J([0, "", "", "$0.00", "(0,0)", "0000", "", "0/0", "", "odd_values", "{}", "(0,\"a b\")", 0])J");
    // The name id twice, and an order the rows keep.
    const std::string query =
        "SELECT o.*, ROW(o.id, 'a b') AS rec, o.id FROM odd_values o ORDER BY o.id DESC -- newest";
    for (auto mode : {TxMode::Auto, TxMode::Manual}) {
        SCOPED_TRACE(mode == TxMode::Auto ? "auto" : "manual");
        ASSERT_TRUE(c->set_tx_mode(mode));
        auto r = run(c, query);
        ASSERT_EQ(r.kind, ExecResult::Kind::Rows) << to_json(r).dump();
        const auto rows = r.rows.cells();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(Cell(rows[0]), Cell::parse(R"J([2, null, null, null, null, null, null, null, null, null, null,
            "(2,\"a b\")", 2])J"));
        EXPECT_EQ(Cell(rows[1]), first);
        EXPECT_EQ(Cell(rows[2]), last);
        ASSERT_EQ(r.columns.size(), 13u);
        EXPECT_EQ(r.columns[1].name, "words");
        EXPECT_EQ(r.columns[1].type_name, "tsvector");
        EXPECT_EQ(r.columns[12].name, "id");
        // An error the server finds as the query starts still points into it as written.
        auto bad = run(c, "SELECT 'a'::tsvector, 'abc'::int");
        ASSERT_EQ(bad.kind, ExecResult::Kind::Error) << to_json(bad).dump();
        EXPECT_EQ(bad.error.sqlstate, "22P02");
        EXPECT_EQ(bad.error.position, 23);
        ASSERT_TRUE(c->rollback());
    }
    run(c, "DROP TABLE odd_values");
}

TEST(PostgresCancel, CancelDuringAFetchFailsTheFetchAndTheSessionGoesOn) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    auto r = run(c, "SELECT g, CASE WHEN g > 600 THEN pg_sleep(0.02) END FROM generate_series(1, 100000) g");
    ASSERT_EQ(r.rows.size(), 500u);
    auto canceller = c->canceller();
    auto fetching = std::async(std::launch::async, [&] { return c->fetch_more(r.result_id, 5000); });
    while (fetching.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        ASSERT_TRUE(canceller->cancel());
    auto page = fetching.get();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().sqlstate, "57014");
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    ASSERT_TRUE(c->rollback());
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(value(c, "SELECT 7"), 7);
}

TEST(PostgresTransactions, SearchPathIsQuoted) {
    auto c = scram();
    ASSERT_TRUE(c->set_search_path({"public", "we\"ird"}));
    EXPECT_EQ(value(c, "SHOW search_path"), "public, \"we\"\"ird\"");
    ASSERT_TRUE(c->set_search_path({}));
    EXPECT_EQ(value(c, "SHOW search_path"), "\"$user\", public");
}

// Waits until the server shows the session's statement running.
void wait_until_running(const std::string& pattern) {
    auto watcher = scram();
    for (;;) {
        auto n = value(watcher, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '" +
                                    pattern + "' AND pid <> pg_backend_pid()");
        if (n != "0") return;
        std::this_thread::yield();
    }
}

TEST(PostgresCancel, CancelEndsALongStatementAndTheSessionGoesOn) {
    auto c = scram();
    auto canceller = c->canceller();
    EXPECT_TRUE(canceller->cancel());  // idle: nothing happens
    auto running = std::async(std::launch::async, [&] { return run(c, "SELECT pg_sleep(30) AS cancel_me"); });
    wait_until_running("%cancel_me%");
    ASSERT_TRUE(canceller->cancel());
    auto r = running.get();
    ASSERT_EQ(r.kind, ExecResult::Kind::Error);
    EXPECT_EQ(r.error.sqlstate, "57014");
    EXPECT_EQ(value(c, "SELECT 1"), 1);
}

TEST(PostgresCancel, TimeOutIsItsOwnErrorAndTheConnectionStays) {
    auto c = scram();
    ExecOptions o;
    o.timeout_ms = 200;
    for (const char* sql : {"SELECT pg_sleep(30)", "DO $$ BEGIN PERFORM pg_sleep(30); END $$"}) {
        SCOPED_TRACE(sql);
        auto r = c->execute({sql}, o);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->front().kind, ExecResult::Kind::Error);
        EXPECT_EQ(r->front().error.message, "statement timed out");
        EXPECT_TRUE(r->front().error.timed_out());
        EXPECT_TRUE(c->alive());
        EXPECT_EQ(value(c, "SELECT 2"), 2);
    }
}

TEST(PostgresLoss, ABackendEndedWhileIdleIsNoticedAtOnce) {
    auto c = scram();
    auto pid = value(c, "SELECT pg_backend_pid()").get<int>();
    std::promise<void> lost;
    c->on_lost([&] { lost.set_value(); });
    auto killer = scram();
    EXPECT_EQ(value(killer, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), true);
    ASSERT_EQ(lost.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(c->alive());
    auto r = c->execute({"SELECT 1"}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().connection_lost());
    c->close();  // a broken connection still closes
}

// Runs fn on a thread of its own: a call that never returns fails the test
// after a minute instead of hanging it (the thread is then left behind).
template <class T>
std::optional<T> within_a_minute(std::function<T()> fn) {
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    std::thread([done, fn = std::move(fn)] { done->set_value(fn()); }).detach();
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

DataSourceConfig stand_in(const test_support::StallingServer& server) {
    DataSourceConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.database = "anything";
    c.user = "anyone";
    c.ssl_mode = SslMode::Disable;
    c.connect_timeout_sec = 1;
    return c;
}

TEST(PostgresTimeLimits, SettingsAfterTheLoginAreBoundByTheConnectTimeOut) {
    struct Case {
        const char* what;
        bool read_only;
        std::optional<std::uint32_t> statement_timeout_ms;
    };
    for (const Case& c : {Case{"statement time-out", false, 500}, Case{"read-only", true, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        auto server = std::make_shared<test_support::StallingServer>();
        auto cfg = stand_in(*server);
        cfg.read_only = c.read_only;
        cfg.statement_timeout_ms = c.statement_timeout_ms;
        auto error = within_a_minute<std::string>([server, cfg] {
            auto d = connect_postgres(cfg, {}, {});
            return d ? std::string("connected") : d.error().message;
        });
        ASSERT_TRUE(error) << "the connect never returned";
        EXPECT_EQ(*error, "connection timed out");
        while (server->cancels() == 0) std::this_thread::yield();  // the server was asked to stop
    }
}

TEST(PostgresTimeLimits, TheProgramsOwnCallsEndWithACancel) {
    // Logged in and its statement time-out set, the server answers nothing
    // more until it is asked to cancel.
    auto server = std::make_shared<test_support::StallingServer>(1);
    auto cfg = stand_in(*server);
    cfg.statement_timeout_ms = 300;
    auto d = connect_postgres(cfg, {}, {});
    ASSERT_TRUE(d) << d.error().message;
    std::shared_ptr<DbDriver> driver = std::move(*d);
    struct Call {
        const char* what;
        std::function<std::string()> run;
    };
    auto text = [](const auto& r) { return r ? std::string("answered") : r.error().message; };
    const Call calls[] = {
        {"version (the connect time-out)", [=] { return text(driver->server_version()); }},
        {"databases", [=] { return text(driver->list_databases()); }},
        {"schemas", [=] { return text(driver->list_schemas()); }},
        {"extensions", [=] { return text(driver->list_extensions()); }},
        {"search path", [=] { return text(driver->set_search_path({"public"})); }},
        {"ping", [=] { return text(driver->ping()); }},
    };
    int cancels = 0;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        auto error = within_a_minute<std::string>(c.run);
        ASSERT_TRUE(error) << "the call never returned";
        EXPECT_EQ(*error, "statement timed out");
        EXPECT_EQ(server->cancels(), ++cancels);
        EXPECT_TRUE(driver->alive());
    }
    driver->close();
}

// While a result streams, the rows the server sent before it ended still sit
// in the sockets, unread: the end comes after them, at a later page.
TEST(PostgresLoss, ABackendEndedBetweenTwoPagesFailsALaterPage) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    auto pid = value(c, "SELECT pg_backend_pid()").get<int>();
    ExecOptions o;
    o.max_rows = 200000;
    auto r = run(c, kManyWideRows, o);
    ASSERT_TRUE(r.has_more);
    auto killer = scram();
    ASSERT_TRUE(waits_on_its_client(killer, pid));
    EXPECT_EQ(value(killer, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), true);
    std::uint64_t rows = r.rows.size();
    while (true) {
        auto p = c->fetch_more(r.result_id, 1000);
        if (!p) {
            EXPECT_TRUE(p.error().connection_lost()) << p.error().message;
            break;
        }
        ASSERT_TRUE(p->has_more) << "the result ended as if complete";
        rows += p->rows.size();
        ASSERT_LT(rows, 100000u);
    }
    EXPECT_FALSE(c->alive());
    auto after = c->execute({"SELECT 1"}, {});
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().connection_lost());
    c->close();

    // In auto mode the rest is read on in the background: a backend ended
    // meanwhile (held up here at row 800) fails the page after the rows read before it.
    auto a = scram();
    const int auto_pid = value(a, "SELECT pg_backend_pid()").get<int>();
    run(killer, "SELECT pg_advisory_lock(4263)");
    auto q = run(a,
                 "SELECT g, CASE WHEN g = 800 THEN (SELECT 1 FROM pg_advisory_lock_shared(4263)) END "
                 "FROM generate_series(1, 100000) g",
                 o);
    ASSERT_TRUE(q.has_more);
    ASSERT_TRUE(backend_comes_to(killer, auto_pid, "wait_event_type = 'Lock'"));
    EXPECT_EQ(value(killer, "SELECT pg_terminate_backend(" + std::to_string(auto_pid) + ")"), true);
    std::uint64_t read = q.rows.size();
    while (true) {
        auto p = a->fetch_more(q.result_id, 1000);
        if (!p) {
            EXPECT_TRUE(p.error().connection_lost()) << p.error().message;
            break;
        }
        ASSERT_TRUE(p->has_more) << "the result ended as if complete";
        read += p->rows.size();
        ASSERT_LT(read, 800u);
    }
    EXPECT_FALSE(a->alive());
    run(killer, "SELECT pg_advisory_unlock(4263)");
    a->close();
}

TEST(PostgresErrors, IdentifierQuoting) {
    struct Case {
        const char* name;
        const char* quoted;
    };
    for (const Case& c : {Case{"", "\"\""}, Case{"\"", "\"\"\"\""}, Case{"a\"b", "\"a\"\"b\""},
                          Case{"Grüße", "\"Grüße\""}, Case{"MixedCase", "\"MixedCase\""}})
        EXPECT_EQ(quote_identifier(c.name), c.quoted);
    EXPECT_EQ(qualified_name("public", "my table"), "\"public\".\"my table\"");
    EXPECT_EQ(to_json(db_error_from_message("")).dump(),
              R"({"sqlstate":null,"message":"","detail":null,"hint":null,"position":null})");
}

TEST(PostgresErrors, ServerFieldsDetailHintAndInternalPosition) {
    auto c = scram();
    auto hint = run(c, "DO $$ BEGIN RAISE EXCEPTION 'boom' USING HINT = 'try again', ERRCODE = 'P0001'; END $$");
    EXPECT_EQ(to_json(hint.error).dump(),
              R"({"sqlstate":"P0001","message":"boom","detail":null,"hint":"try again","position":null})");
    auto detail = run(c, "DO $$ BEGIN RAISE EXCEPTION 'x' USING DETAIL = 'why'; END $$");
    EXPECT_EQ(detail.error.detail, "why");
    auto internal = run(c, "DO $$ BEGIN EXECUTE 'SELECT nope'; END $$");
    EXPECT_EQ(internal.error.sqlstate, "42703");
    EXPECT_EQ(internal.error.position, 8);
}

TEST(PostgresStatements, Classification) {
    struct Case {
        const char* sql;
        StatementKind kind;
    };
    const Case cases[] = {
        {"  -- c\n/* b */ begin", StatementKind::TransactionControl},
        {"PREPARE TRANSACTION 'x'", StatementKind::TransactionControl},
        {"PREPARE p AS SELECT 1", StatementKind::Ordinary},
        {"copy t from stdin", StatementKind::CopyStdio},
        {"COPY t TO '/tmp/x'", StatementKind::Ordinary},
        {"create unique index concurrently i on t (a)", StatementKind::NoTransactionBlock},
        {"CREATE INDEX i ON t (a)", StatementKind::Ordinary},
        {"DROP DATABASE x", StatementKind::NoTransactionBlock},
        {"REINDEX TABLE CONCURRENTLY t", StatementKind::NoTransactionBlock},
        {"CLUSTER", StatementKind::NoTransactionBlock},
        {"CLUSTER t", StatementKind::Ordinary},
        {"vacuum", StatementKind::NoTransactionBlock},
        {"ALTER SYSTEM SET x = 1", StatementKind::NoTransactionBlock},
        {"(SELECT 1)", StatementKind::Ordinary},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_statement(c.sql), c.kind) << c.sql;
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
