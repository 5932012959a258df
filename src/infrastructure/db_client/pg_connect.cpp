// Connecting: the jump host, the TLS files, the byte stream within the
// connect time-out, the handshake with every keyword given (nothing read from
// the environment or from files), and the session settings after the login.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "infrastructure/db_client/pg_driver.hpp"
#include "infrastructure/db_client/tls.hpp"

extern char** environ;

namespace brevane_lib::infrastructure::db_client::pg {

namespace {

JumpHostOpener& jump_host_opener() {
    static JumpHostOpener opener;
    return opener;
}

// Nothing of the connection may come from the environment (a password, a
// service file, options): every keyword is given, and the variables libpq
// would fall back to for the few that cannot be are cleared once.
void clear_libpq_environment() {
    static std::mutex m;  // taken alone, by connects on any thread
    std::lock_guard lk(m);
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("PG")) names.emplace_back(v.substr(0, v.find('=')));
    }
    for (const auto& n : names) unsetenv(n.c_str());
}

// Opens a TCP connection within the time limit and tells which address
// answered, so the connection keywords name it and no second lookup differs.
DbResult<std::string> open_stream(const std::string& host, std::uint16_t port, const Deadline& deadline) {
    auto fail = [&](const std::string& why) {
        return std::unexpected(
            db_error_from_message("failed to connect to " + host + ":" + std::to_string(port) + ": " + why));
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list); rc != 0)
        return fail(gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
    std::string last = "no address";
    for (auto* ai = list; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        int err = rc == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n = poll(&p, 1, remaining_ms(deadline));
            if (n == 0) {
                ::close(fd);
                return std::unexpected(db_error_from_message("connection timed out"));
            }
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        ::close(fd);
        if (err == 0) {
            char buf[INET6_ADDRSTRLEN] = {};
            const void* addr = ai->ai_family == AF_INET
                                   ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                                   : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
            inet_ntop(ai->ai_family, addr, buf, sizeof buf);
            return std::string(buf);
        }
        last = std::strerror(err);
        if (deadline && Clock::now() >= *deadline)
            return std::unexpected(db_error_from_message("connection timed out"));
    }
    return fail(last);
}

}  // namespace

DbResult<std::unique_ptr<DbDriver>> connect(const DataSourceConfig& config, const ConnectSecrets& secrets,
                                            const HostKeyTrust& trust) {
    clear_libpq_environment();
    // 1. The jump host.
    std::shared_ptr<JumpHostForward> forward;
    if (config.ssh && config.ssh->enabled) {
        if (!jump_host_opener())
            return std::unexpected(db_error_from_message("SSH error: no jump-host support in this build"));
        auto t = jump_host_opener()(config, secrets, trust);
        if (!t) return std::unexpected(t.error());
        forward = std::move(*t);
    }
    // 3. TLS settings (files read and checked now).
    auto tls = postgres_tls_config(config);
    if (!tls) return std::unexpected(tls.error());
    // 4. The byte stream, under the connect time-out.
    const auto limit = std::chrono::seconds(config.connect_timeout_sec);
    std::string address;
    std::uint16_t port = config.port;
    if (forward) {
        address = "127.0.0.1";
        port = forward->local_port();
    } else {
        auto a = open_stream(config.host, config.port, Clock::now() + limit);
        if (!a) return std::unexpected(a.error());
        address = *a;
    }
    if (*tls && !valid_tls_server_name(config.host))
        return std::unexpected(db_error_from_message("invalid TLS server name " + config.host + ": invalid dns name"));

    // 6. The handshake: every keyword given, so nothing comes from files or the environment.
    const std::string port_text = std::to_string(port);
    const std::string timeout_text = std::to_string(std::max<std::uint32_t>(2, config.connect_timeout_sec));
    std::vector<std::pair<const char*, std::string>> kw = {
        {"host", config.host},
        {"hostaddr", address},
        {"port", port_text},
        {"dbname", config.database},
        {"user", config.user},
        {"passfile", kNoFile},
        {"channel_binding", "prefer"},
        {"connect_timeout", timeout_text},
        {"client_encoding", "UTF8"},
        {"application_name", "Brevane"},
        {"fallback_application_name", "Brevane"},
        {"keepalives", "1"},
        {"keepalives_idle", "30"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "3"},
        {"sslmode", *tls ? (*tls)->libpq_mode : "disable"},
        {"sslcompression", "0"},
        {"sslcert", *tls ? (*tls)->client_cert : kNoFile},
        {"sslkey", *tls ? (*tls)->client_key : kNoFile},
        {"sslrootcert", *tls ? (*tls)->root_cert : kNoFile},
        {"sslcrl", kNoFile},
        {"sslcrldir", kNoFile},
        {"sslsni", "1"},
        {"ssl_min_protocol_version", "TLSv1.2"},
        {"ssl_max_protocol_version", "TLSv1.3"},
        {"gssencmode", "disable"},
        {"krbsrvname", "postgres"},
        {"target_session_attrs", "any"},
    };
    if (secrets.password && !secrets.password->empty()) kw.emplace_back("password", *secrets.password);
    if (config.options) kw.emplace_back("options", *config.options);
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : kw) {
        keys.push_back(k);
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!conn) return std::unexpected(db_error_from_message("error connecting to server: out of memory"));
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    auto notices = std::make_shared<NoticeChannel>();
    PQsetNoticeReceiver(
        conn,
        [](void* arg, const PGresult* res) {
            auto* ch = static_cast<NoticeChannel*>(arg);
            const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY);
            const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
            ch->push({sev ? sev : "", msg ? msg : ""});
        },
        notices.get());
    auto fail = [&](DbError e) -> DbResult<std::unique_ptr<DbDriver>> {
        PQfinish(conn);
        if (forward) forward->disconnect();
        return std::unexpected(std::move(e));
    };
    const Deadline deadline = Clock::now() + limit;
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    ConnStatusType phase = PQstatus(conn);
    while (st != PGRES_POLLING_OK) {
        if (st == PGRES_POLLING_FAILED || phase == CONNECTION_BAD && st != PGRES_POLLING_WRITING) break;
        pollfd p{PQsocket(conn), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int n = poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return fail(db_error_from_message("connection timed out"));
        phase = PQstatus(conn);
        st = PQconnectPoll(conn);
    }
    if (st != PGRES_POLLING_OK) {
        const std::string text = PQerrorMessage(conn);
        const std::string reason = connect_failure_reason(text);
        if (phase == CONNECTION_SSL_STARTUP) {
            std::string why = reason;
            if (why.find("server does not support SSL") != std::string::npos) why = "server does not support TLS";
            return fail(db_error_from_message("error performing TLS handshake: " + why));
        }
        if (auto server = parse_verbose_server_error(text)) return fail(*server);
        if (reason.find("no password supplied") != std::string::npos) {
            // An empty password is never sent by the client: the server would
            // have refused it, so that is what the caller learns.
            if (secrets.password) {
                DbError e;
                e.sqlstate = "28P01";
                e.message = "password authentication failed for user \"" + config.user + "\"";
                return fail(e);
            }
            return fail(db_error_from_message("invalid configuration: password missing"));
        }
        return fail(db_error_from_message(reason.empty() ? "error connecting to server" : reason));
    }
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);

    // 8. Session settings, within the connect time-out: a server that stops
    // answering after the login is asked to cancel and given up.
    const Deadline settings_deadline = Clock::now() + limit;
    auto setting = [&](const std::string& sql) -> std::optional<DbError> {
        if (!PQsendQuery(conn, sql.c_str())) return error_from_result(conn, nullptr);
        std::optional<DbError> err;
        while (true) {
            while (PQisBusy(conn)) {
                pollfd p{PQsocket(conn), POLLIN, 0};
                int n = poll(&p, 1, remaining_ms(settings_deadline));
                if (n < 0 && errno == EINTR) continue;
                if (n == 0) {
                    ask_to_cancel(conn, std::chrono::milliseconds(0));  // the connection is given up anyway
                    return db_error_from_message("connection timed out");
                }
                if (!PQconsumeInput(conn)) return error_from_result(conn, nullptr);
            }
            ResultPtr r(PQgetResult(conn));
            if (!r) return err;
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && !err) err = error_from_result(conn, r.get());
        }
    };
    if (config.statement_timeout_ms)
        if (auto e = setting("SET statement_timeout = " + std::to_string(*config.statement_timeout_ms)))
            return fail(*e);
    if (config.read_only)
        if (auto e = setting("SET default_transaction_read_only = on")) return fail(*e);
    return std::unique_ptr<DbDriver>(std::make_unique<PostgresDriver>(conn, config, std::move(forward), notices));
}

}  // namespace brevane_lib::infrastructure::db_client::pg

namespace brevane_lib::infrastructure::db_client {

void set_jump_host_opener(JumpHostOpener opener) { pg::jump_host_opener() = std::move(opener); }

DbResult<std::unique_ptr<DbDriver>> connect_postgres(const DataSourceConfig& config, const ConnectSecrets& secrets,
                                                     const HostKeyTrust& trust) {
    return pg::connect(config, secrets, trust);
}

}  // namespace brevane_lib::infrastructure::db_client
