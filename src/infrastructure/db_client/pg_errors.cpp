// The server's errors as the driver reports them: the fields of an error
// result, the verbose text of a failed connect, and a cancel asked for within
// a time limit.
#include "infrastructure/db_client/pg_errors.hpp"

#include <libpq-fe.h>

#include <cstring>
#include <future>
#include <sstream>
#include <thread>

namespace brevane_lib::infrastructure::db_client::pg {

std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

std::optional<DbError> parse_verbose_server_error(const std::string& text) {
    static const char* const kSeverities[] = {"FATAL:  ", "ERROR:  ", "PANIC:  "};
    std::size_t at = std::string::npos;
    for (const char* s : kSeverities) {
        auto p = text.rfind(s);
        if (p != std::string::npos && (at == std::string::npos || p > at)) at = p + std::strlen(s);
    }
    if (at == std::string::npos) return std::nullopt;
    std::string rest = text.substr(at);
    if (rest.size() < 7 || rest[5] != ':' || rest[6] != ' ') return std::nullopt;
    DbError e;
    e.sqlstate = rest.substr(0, 5);
    std::istringstream lines(rest.substr(7));
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (first) {
            e.message = line;
            first = false;
        } else if (line.starts_with("DETAIL:  ")) {
            e.detail = line.substr(9);
        } else if (line.starts_with("HINT:  ")) {
            e.hint = line.substr(7);
        }
    }
    return e;
}

std::string connect_failure_reason(const std::string& text) {
    std::string t = trim_end(text);
    static const std::string kFailed = "failed: ";
    auto p = t.rfind(kFailed);
    if (p != std::string::npos && t.rfind("connection to server", p) != std::string::npos)
        t = t.substr(p + kFailed.size());
    return t;
}

DbError error_from_result(PGconn* conn, const PGresult* res) {
    if (res) {
        if (const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE)) {
            DbError e;
            e.sqlstate = code;
            const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
            e.message = msg ? msg : "";
            if (const char* d = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL)) e.detail = d;
            if (const char* h = PQresultErrorField(res, PG_DIAG_MESSAGE_HINT)) e.hint = h;
            const char* pos = PQresultErrorField(res, PG_DIAG_STATEMENT_POSITION);
            if (!pos) pos = PQresultErrorField(res, PG_DIAG_INTERNAL_POSITION);
            if (pos) e.position = std::atoi(pos);
            // A server that ends the session (administrator command, shut-down)
            // reports it as an error and then closes the connection.
            if (PQstatus(conn) == CONNECTION_BAD) e.kind = DbError::Kind::ConnectionLost;
            return e;
        }
    }
    if (PQstatus(conn) == CONNECTION_BAD) return connection_lost_error();
    return db_error_from_message(trim_end(res ? PQresultErrorMessage(res) : PQerrorMessage(conn)));
}

// Asks the server to cancel what runs on the connection; its answer, if any,
// comes on the connection itself. libpq waits for the server to close the
// cancel's own connection, with no limit, so the request goes from a thread
// of its own, waited for at most `wait`: the caller's time limit holds even
// when nothing answers, and in the usual case the server has taken the
// request before the caller sends anything else.
void ask_to_cancel(PGconn* conn, std::chrono::milliseconds wait) {
    PGcancel* c = PQgetCancel(conn);
    if (!c) return;
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    std::thread([c, sent] {
        char err[256];
        PQcancel(c, err, sizeof err);
        PQfreeCancel(c);
        sent->set_value();
    }).detach();
    done.wait_for(wait);
}

DbError decode_error(int column) {
    const auto idx = std::to_string(column);
    return db_error_from_message("failed to decode column " + idx + ": error deserializing column " + idx);
}

}  // namespace brevane_lib::infrastructure::db_client::pg
