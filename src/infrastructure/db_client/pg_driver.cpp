// The PostgreSQL driver's life: made on a connection, closed once, its
// canceller; the catalog lists (their SQL in catalog.cpp), the search path,
// and the cache of the column types met on the connection.
#include "infrastructure/db_client/pg_driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "infrastructure/db_client/catalog.hpp"

namespace brevane_lib::infrastructure::db_client::pg {

namespace {

class PostgresCanceller : public QueryCanceller {
  public:
    PostgresCanceller(PGcancel* cancel, std::shared_ptr<JumpHostForward> forward)
        : cancel_(cancel), forward_(std::move(forward)) {}
    ~PostgresCanceller() override {
        if (cancel_) PQfreeCancel(cancel_);
    }
    DbResult<void> cancel() override {
        if (!cancel_)
            return std::unexpected(db_error_from_message("error communicating with the server: no connection"));
        char err[256] = {};
        if (!PQcancel(cancel_, err, sizeof err))
            return std::unexpected(db_error_from_message("error communicating with the server: " + trim_end(err)));
        return {};
    }

  private:
    PGcancel* cancel_;
    std::shared_ptr<JumpHostForward> forward_;
};

}  // namespace

PostgresDriver::PostgresDriver(PGconn* conn, DataSourceConfig config, std::shared_ptr<JumpHostForward> forward,
                               std::shared_ptr<NoticeChannel> notices)
    : conn_(conn), config_(std::move(config)), forward_(std::move(forward)), notices_(std::move(notices)) {
    PQsetNoticeReceiver(conn_, &PostgresDriver::notice_receiver, notices_.get());
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    monitor_ = std::thread([this] { monitor(); });
    settler_ = std::thread([this] { settle(); });
}

PostgresDriver::~PostgresDriver() { close(); }

DbResult<std::string> PostgresDriver::server_version() {
    Op op(*this);
    // Asked by the connection test, whose time is the connect time-out.
    auto res = simple("SELECT version()", connect_deadline());
    if (!res) return std::unexpected(res.error());
    if (PQntuples(res->get()) != 1)
        return std::unexpected(db_error_from_message("query returned an unexpected number of rows"));
    return std::string(PQgetvalue(res->get(), 0, 0));
}

DbResult<void> PostgresDriver::ping() {
    Op op(*this);
    auto res = simple("SELECT 1", own_call_deadline());
    if (!res) return std::unexpected(res.error());
    return {};
}

DbResult<void> PostgresDriver::cancel() { return canceller()->cancel(); }

void PostgresDriver::close() {
    {
        std::lock_guard lk(state_m_);
        if (closed_) return;
        closed_ = true;
        stopping_ = true;
        on_settled_ = nullptr;
    }
    wake();
    idle_cv_.notify_all();
    settle_cv_.notify_all();
    // A reading on to the cap is cut short: the connection ends anyway.
    bool settling = false;
    {
        std::lock_guard lk(state_m_);
        settling = settling_;
    }
    if (settling) (void)canceller()->cancel();
    // A watcher that reports the loss may release the last owner itself.
    for (auto* t : {&monitor_, &settler_}) {
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
    std::lock_guard io(io_m_);
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    if (forward_) {
        forward_->disconnect();
        forward_.reset();
    }
    results_.clear();
    notices_->close();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

std::shared_ptr<NoticeChannel> PostgresDriver::take_notices() {
    std::lock_guard lk(state_m_);
    if (notices_taken_) return nullptr;
    notices_taken_ = true;
    return notices_;
}

std::shared_ptr<QueryCanceller> PostgresDriver::canceller() {
    std::lock_guard io(state_m_);
    PGcancel* c = conn_ && !closed_ ? PQgetCancel(conn_) : nullptr;
    return std::make_shared<PostgresCanceller>(c, forward_);
}

DbResult<std::vector<std::string>> PostgresDriver::list_databases() {
    Op op(*this);
    auto res = simple(list_databases_sql(), own_call_deadline());
    if (!res) return std::unexpected(res.error());
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(res->get()); ++i) out.emplace_back(PQgetvalue(res->get(), i, 0));
    return out;
}

DbResult<std::vector<SchemaInfo>> PostgresDriver::list_schemas() {
    Op op(*this);
    auto res = simple(list_schemas_sql(), own_call_deadline());
    if (!res) return std::unexpected(res.error());
    std::vector<SchemaInfo> out;
    for (int i = 0; i < PQntuples(res->get()); ++i) {
        std::string n = PQgetvalue(res->get(), i, 0);
        const bool sys = is_system_schema(n);
        out.push_back({n, sys});
    }
    return out;
}

DbResult<std::vector<ExtensionInfo>> PostgresDriver::list_extensions() {
    Op op(*this);
    auto res = simple(list_extensions_sql(), own_call_deadline());
    if (!res) return std::unexpected(res.error());
    std::vector<ExtensionInfo> out;
    for (int i = 0; i < PQntuples(res->get()); ++i)
        out.push_back({PQgetvalue(res->get(), i, 0), PQgetvalue(res->get(), i, 1), PQgetvalue(res->get(), i, 2),
                       std::atoll(PQgetvalue(res->get(), i, 3))});
    return out;
}

DbResult<void> PostgresDriver::set_search_path(const std::vector<std::string>& schemas) {
    Op op(*this);
    if (auto d = drain(); !d) return d;
    std::string sql = "SET search_path TO ";
    if (schemas.empty()) {
        sql += "DEFAULT";
    } else {
        for (std::size_t i = 0; i < schemas.size(); ++i) sql += (i ? ", " : "") + quote_identifier(schemas[i]);
    }
    auto res = simple(sql, own_call_deadline());
    if (!res) return std::unexpected(res.error());
    return {};
}

// The types of a result's columns, read from the catalog once per connection.
DbResult<void> PostgresDriver::resolve_types(const std::vector<std::uint32_t>& wanted) {
    struct RawType {
        std::string name;
        char typtype = 'b';
        char category = 'U';
        std::uint32_t elem = 0, base = 0, sub = 0;
    };
    std::unordered_map<std::uint32_t, RawType> raw;
    std::vector<std::uint32_t> todo;
    for (auto oid : wanted)
        if (!types_.count(oid) && builtin_type_name(oid).empty()) todo.push_back(oid);
    while (!todo.empty()) {
        std::string list = "{";
        for (std::size_t i = 0; i < todo.size(); ++i) list += (i ? "," : "") + std::to_string(todo[i]);
        list += "}";
        // The list holds numbers only, so it goes into the text as it is.
        auto got = simple(
            "SELECT t.oid, t.typname, t.typtype, t.typcategory, t.typelem, t.typbasetype, "
            "coalesce(r.rngsubtype, 0) FROM pg_catalog.pg_type t LEFT JOIN pg_catalog.pg_range r "
            "ON r.rngtypid = t.oid WHERE t.oid = ANY('" +
                list + "'::oid[])",
            own_call_deadline());
        if (!got) return std::unexpected(got.error());
        ResultPtr res = std::move(*got);
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return std::unexpected(error_from_result(conn_, res.get()));
        std::vector<std::uint32_t> next;
        auto need = [&](std::uint32_t oid) {
            if (oid && !types_.count(oid) && !raw.count(oid) && builtin_type_name(oid).empty()) next.push_back(oid);
        };
        for (auto oid : todo) raw[oid].name = "unknown";  // a type the catalog no longer has
        for (int i = 0; i < PQntuples(res.get()); ++i) {
            auto oid = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 0), nullptr, 10));
            RawType t;
            t.name = PQgetvalue(res.get(), i, 1);
            t.typtype = PQgetvalue(res.get(), i, 2)[0];
            t.category = PQgetvalue(res.get(), i, 3)[0];
            t.elem = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 4), nullptr, 10));
            t.base = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 5), nullptr, 10));
            t.sub = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 6), nullptr, 10));
            raw[oid] = t;
        }
        for (const auto& [oid, t] : raw) {
            if (t.category == 'A') need(t.elem);
            if (t.typtype == 'd') need(t.base);
            if (t.typtype == 'r') need(t.sub);
        }
        todo = std::move(next);
    }
    // Build inner types first.
    auto build = [&](auto& self, std::uint32_t oid) -> std::shared_ptr<const PgType> {
        if (auto it = types_.find(oid); it != types_.end()) return it->second;
        auto t = std::make_shared<PgType>();
        t->oid = oid;
        if (auto name = builtin_type_name(oid); !name.empty()) {
            t->name = std::string(name);
        } else if (auto it = raw.find(oid); it != raw.end()) {
            const auto& r = it->second;
            t->name = r.name;
            if (r.category == 'A' && r.elem) {
                t->kind = PgType::Kind::Array;
                t->inner = self(self, r.elem);
            } else if (r.typtype == 'd') {
                t->kind = PgType::Kind::Domain;
                t->inner = self(self, r.base);
            } else if (r.typtype == 'r') {
                t->kind = PgType::Kind::Range;
                t->inner = self(self, r.sub);
            } else if (r.typtype == 'e') {
                t->kind = PgType::Kind::Enum;
            } else if (r.typtype == 'c') {
                t->kind = PgType::Kind::Composite;
            } else if (r.typtype == 'p') {
                t->kind = PgType::Kind::Pseudo;
            } else if (r.typtype == 'm') {
                t->kind = PgType::Kind::Multirange;
            }
        } else {
            t->name = "unknown";
        }
        types_[oid] = t;
        return t;
    };
    for (auto oid : wanted) build(build, oid);
    return {};
}

DbResult<std::shared_ptr<const PgType>> PostgresDriver::resolve_type(std::uint32_t oid) {
    if (auto r = resolve_types({oid}); !r) return std::unexpected(r.error());
    return types_[oid];
}

}  // namespace brevane_lib::infrastructure::db_client::pg
