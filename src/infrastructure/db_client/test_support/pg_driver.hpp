#pragma once
// The server the tests' own tables and functions live on, and drivers
// connected to it as the tests' SCRAM user. It is the self-signed TLS server:
// the tests that count the plain server's schemas, databases and extensions
// never see what is made here.

#include <memory>
#include <stdexcept>
#include <string>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"

namespace brevane_lib::infrastructure::db_client::test_support {

inline std::uint16_t fixture_port() { return pg_cluster().self_port; }

inline DataSourceConfig fixture_config() { return pg_cluster().config(fixture_port(), "scram_user", SslMode::Require); }

inline std::unique_ptr<DbDriver> connect_fixture_server() {
    ConnectSecrets s;
    s.password = "scram-pass";
    auto c = connect_postgres(fixture_config(), s, {});
    if (!c) throw std::runtime_error("connect failed: " + c.error().message);
    return std::move(*c);
}

// Runs the script (as the superuser, on the fixture server) when the schema
// does not exist yet: tests run in processes of their own at the same time,
// and the first to take the lock makes what the others then find.
inline void make_schema_once(const std::string& schema, const std::string& script) {
    pg_admin("SELECT pg_advisory_lock(hashtext('" + schema +
                 "'));\n"
                 "SELECT NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = '" +
                 schema + "') AS make_schema \\gset\n\\if :make_schema\n" + script + "\n\\endif\n",
             fixture_port());
}

}  // namespace brevane_lib::infrastructure::db_client::test_support
