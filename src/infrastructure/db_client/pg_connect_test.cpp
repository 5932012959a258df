// Connecting to the test cluster: each TLS mode, the file checks, the login
// methods and their failures, nothing taken from the environment.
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
#include "infrastructure/db_client/test_support/pg_driver_calls.hpp"
#include "infrastructure/db_client/test_support/stalling_server.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using namespace test_support;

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

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
