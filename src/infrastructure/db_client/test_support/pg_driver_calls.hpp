#pragma once
// The driver tests' own calls: a connection to the test cluster, one
// statement's outcome or value, and what the tests watch the server for.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "infrastructure/db_client/test_support/stalling_server.hpp"

namespace brevane_lib::infrastructure::db_client::test_support {

struct Conn {
    std::unique_ptr<DbDriver> d;
    DbDriver* operator->() { return d.get(); }
};

inline DbResult<std::unique_ptr<DbDriver>> try_connect(const DataSourceConfig& c, std::optional<std::string> password) {
    ConnectSecrets s;
    s.password = std::move(password);
    return connect_postgres(c, s, {});
}

inline Conn connect_ok(const DataSourceConfig& c, std::optional<std::string> password = "scram-pass") {
    auto d = try_connect(c, std::move(password));
    if (!d) throw std::runtime_error("connect failed: " + d.error().message);
    return {std::move(*d)};
}

inline Conn scram() { return connect_ok(pg_cluster().config(pg_cluster().plain_port)); }

// One statement's outcome, which must not fail the call.
inline ExecResult run(Conn& c, const std::string& sql, ExecOptions o = {}) {
    auto r = c->execute({sql}, o);
    if (!r) throw std::runtime_error("execute failed: " + r.error().message);
    if (r->size() != 1) throw std::runtime_error("no outcome");
    return std::move(r->front());
}

inline Cell value(Conn& c, const std::string& sql) {
    auto r = run(c, sql);
    if (r.kind != ExecResult::Kind::Rows) throw std::runtime_error(sql + ": " + to_json(r).dump());
    return r.rows.cells().at(0).at(0);
}

// Every row of the result, from the first page and the pages after it.
inline std::vector<int> every_row(Conn& c, const ExecResult& first, std::uint32_t n) {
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

// The server's state of one backend, as another connection sees it.
inline std::string backend_state(int pid) {
    auto watcher = scram();
    return value(watcher, "SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(pid)).get<std::string>();
}

// Waits until the backend is held up sending rows its client has not read
// yet (three looks in a row find it so); false when its statement ends first.
inline bool waits_on_its_client(Conn& watcher, int pid) {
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
inline const char* const kManyWideRows = "SELECT g, repeat('x', 1000) FROM generate_series(1, 100000) g";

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

inline std::shared_ptr<SettleReports> settle_reports(Conn& c) {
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
inline bool backend_comes_to(Conn& watcher, int pid, const std::string& condition) {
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
inline int made(Conn& watcher, const std::string& sequence) {
    return value(watcher, "SELECT (CASE WHEN is_called THEN last_value ELSE 0 END)::int FROM " + sequence).get<int>();
}

// Waits until the server shows the session's statement running.
inline void wait_until_running(const std::string& pattern) {
    auto watcher = scram();
    for (;;) {
        auto n = value(watcher, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '" +
                                    pattern + "' AND pid <> pg_backend_pid()");
        if (n != "0") return;
        std::this_thread::yield();
    }
}

// Runs fn on a thread of its own: a call that never returns fails the test
// after a minute instead of hanging it (the thread is then left behind).
template <class T>
inline std::optional<T> within_a_minute(std::function<T()> fn) {
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    std::thread([done, fn = std::move(fn)] { done->set_value(fn()); }).detach();
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

inline DataSourceConfig stand_in(const test_support::StallingServer& server) {
    DataSourceConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.database = "anything";
    c.user = "anyone";
    c.ssl_mode = SslMode::Disable;
    c.connect_timeout_sec = 1;
    return c;
}

}  // namespace brevane_lib::infrastructure::db_client::test_support
