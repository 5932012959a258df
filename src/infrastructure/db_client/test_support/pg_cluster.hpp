#pragma once
// The PostgreSQL servers of the database tests (pg_cluster.sh): the ones the
// test run started (BREVANE_PG_CLUSTER), or, for a test binary run on its
// own, servers this process starts once and stops at exit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "infrastructure/db_client/config.hpp"

namespace brevane_lib::infrastructure::db_client::test_support {

struct PgCluster {
    std::uint16_t tls_port = 0;    // TLS, certificate of the test CA for "localhost"
    std::uint16_t self_port = 0;   // TLS, self-signed certificate
    std::uint16_t plain_port = 0;  // no TLS
    std::string ca;                // the test CA's certificate
    std::string other_ca;          // a CA that signed nothing the servers show
    std::string dir;               // the servers' own folder (their sockets and data)

    // Settings for one of the test users on the given server.
    DataSourceConfig config(std::uint16_t port, const std::string& user = "scram_user",
                            SslMode mode = SslMode::Disable) const {
        DataSourceConfig c;
        c.host = "127.0.0.1";
        c.port = port;
        c.database = "brevane_test";
        c.user = user;
        c.ssl_mode = mode;
        c.connect_timeout_sec = 10;
        return c;
    }
};

namespace detail {

inline std::string source_dir() {
    if (const char* s = std::getenv("BREVANE_SOURCE_DIR")) return s;
#ifdef BREVANE_SOURCE_DIR
    return BREVANE_SOURCE_DIR;
#else
    return ".";
#endif
}

// The peers folder the test run's set-up test filled, when its servers answer.
inline std::string run_peers(const char* env_var, const char* sub) {
    if (const char* d = std::getenv(env_var); d && *d) return d;
#ifdef BREVANE_BINARY_DIR
    std::string dir = std::string(BREVANE_BINARY_DIR) + "/test-peers/" + sub;
    std::ifstream in(dir + "/env");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("port=") && !line.starts_with("plain_port=")) continue;
        int port = std::stoi(line.substr(line.find('=') + 1));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) ::close(fd);
        if (up) return dir;
    }
#endif
    return "";
}

inline std::string script() { return source_dir() + "/src/infrastructure/db_client/test_support/pg_cluster.sh"; }

inline PgCluster read_env(const std::string& dir) {
    std::ifstream in(dir + "/env");
    if (!in) throw std::runtime_error("no PostgreSQL test servers in " + dir);
    std::map<std::string, std::string> kv;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    PgCluster c;
    c.tls_port = static_cast<std::uint16_t>(std::stoi(kv.at("tls_port")));
    c.self_port = static_cast<std::uint16_t>(std::stoi(kv.at("self_port")));
    c.plain_port = static_cast<std::uint16_t>(std::stoi(kv.at("plain_port")));
    c.ca = kv.at("ca");
    c.other_ca = kv.at("other_ca");
    c.dir = kv.at("root");
    return c;
}

struct OwnCluster {
    std::string parent;
    std::string dir;
    OwnCluster() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brevane-pg-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        parent = tmpl;
        chmod(parent.c_str(), 0711);  // the servers run as their own user
        dir = parent + "/c";
        std::string cmd = "bash '" + script() + "' start '" + dir + "' >'" + parent + "/start.log' 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not start PostgreSQL: see " + parent);
    }
    ~OwnCluster() {
        std::string cmd = "bash '" + script() + "' stop '" + dir + "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        std::error_code ec;
        std::filesystem::remove_all(parent, ec);
    }
};

}  // namespace detail

inline const PgCluster& pg_cluster() {
    static const PgCluster cluster = [] {
        if (auto dir = detail::run_peers("BREVANE_PG_CLUSTER", "pg"); !dir.empty()) return detail::read_env(dir);
        static detail::OwnCluster own;
        return detail::read_env(own.dir);
    }();
    return cluster;
}

// Runs SQL as the superuser over the socket of one server (by default the
// one without TLS), for the set-up of the tests' own objects.
inline void pg_admin(const std::string& sql, std::uint16_t port = 0, const std::string& database = "brevane_test") {
    const auto& c = pg_cluster();
    if (port == 0) port = c.plain_port;
    const std::string socket = c.dir + (port == c.tls_port ? "/tls" : port == c.self_port ? "/self" : "/plain");
    std::string file = c.dir + "/admin-" + std::to_string(getpid()) + ".sql";
    {
        std::ofstream out(file);
        out << sql;
    }
    chmod(file.c_str(), 0644);
    std::string cmd = std::string(getuid() == 0 ? "/usr/sbin/runuser -u postgres -- " : "") +
                      "/usr/lib/postgresql/15/bin/psql -X -q -v ON_ERROR_STOP=1 -h '" + socket + "' -p " +
                      std::to_string(port) + " -U admin -d " + database + " -f '" + file + "' >/dev/null";
    int rc = std::system(cmd.c_str());
    std::filesystem::remove(file);
    if (rc != 0) throw std::runtime_error("admin SQL failed: " + sql);
}

}  // namespace brevane_lib::infrastructure::db_client::test_support
