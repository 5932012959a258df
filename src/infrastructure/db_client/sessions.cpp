#include "infrastructure/db_client/sessions.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "infrastructure/db_client/masking.hpp"
#include "platform/log.hpp"
#include "support/runtime/app_state.hpp"
#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {
using Ordered = nlohmann::ordered_json;

bool counts(const std::optional<ConnectSecrets>& p) {
    return p && (p->password || p->ssh_password || p->ssh_passphrase || p->ssh_key_inline);
}

// Forwards the server's notices of one connection as events, until it ends.
void forward_notices(std::shared_ptr<NoticeChannel> ch, std::string session_id, SessionTable::Emit emit) {
    if (!ch || !emit) return;
    std::thread([ch = std::move(ch), id = std::move(session_id), emit = std::move(emit)] {
        while (auto n = ch->next()) {
            Ordered j;
            j["sessionId"] = id;
            j["severity"] = n->severity;
            j["message"] = n->message;
            emit("db://notice", j);
        }
    }).detach();
}
}  // namespace

const char* session_state_name(SessionState s) {
    switch (s) {
        case SessionState::Connecting: return "connecting";
        case SessionState::Ready: return "ready";
        case SessionState::Busy: return "busy";
        case SessionState::Broken: return "broken";
        case SessionState::Closed: return "closed";
    }
    return "closed";
}

bool is_auth_failure(const DbError& e) {
    if (e.sqlstate && (*e.sqlstate == "28000" || *e.sqlstate == "28P01")) return true;
    const auto m = support::text::ascii_lower(e.message);
    for (const char* p : {"no password supplied", "password authentication failed", "password is not set",
                          "private key is not set", "passphrase is required", "password missing"})
        if (m.find(p) != std::string::npos) return true;
    return false;
}

Ordered session_status_json(const std::string& id, const std::string& ds, const std::string& db, SessionState state,
                            const std::optional<std::string>& error, std::optional<TxState> tx) {
    Ordered j;
    j["sessionId"] = id;
    j["dsId"] = ds;
    j["database"] = db;
    j["state"] = session_state_name(state);
    j["error"] = error ? Ordered(*error) : Ordered(nullptr);
    if (tx) j["txState"] = tx_state_name(*tx);
    return j;
}

SessionTable::SessionTable() : connector_(connect_postgres), clock_(support::runtime::now_ms) {}
SessionTable::~SessionTable() = default;

void SessionTable::set_emit(Emit emit) {
    std::lock_guard lk(emit_m_);
    emit_ = std::move(emit);
}
void SessionTable::set_connector(Connector c) { connector_ = std::move(c); }
void SessionTable::set_clock(Clock c) { clock_ = std::move(c); }
std::int64_t SessionTable::now() { return clock_(); }

void SessionTable::emit_status(const std::string& id, const std::string& ds, const std::string& db, SessionState state,
                               const std::optional<std::string>& error, std::optional<TxState> tx) {
    Emit emit;
    {
        std::lock_guard lk(emit_m_);
        emit = emit_;
    }
    if (emit) emit("db://session", session_status_json(id, ds, db, state, error, tx));
}

void SessionTable::emit_status(const DbSession& s, SessionState state, const std::optional<std::string>& error,
                               std::optional<TxState> tx) {
    emit_status(s.id, s.ds_id, s.database, state, error, tx);
}

std::string SessionTable::masked(const DbError& e) { return mask_url_password(e.message); }

std::expected<std::shared_ptr<DbSession>, std::string> SessionTable::get_session(const std::string& id,
                                                                                 const std::string& account_id) {
    std::lock_guard lk(m_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->account_id != account_id)
        return std::unexpected(std::string(kSessionNotFound));
    return it->second;
}

std::expected<void, std::string> SessionTable::mark_busy(const std::string& id, const std::string& account_id) {
    auto s = get_session(id, account_id);
    if (!s) return std::unexpected(s.error());
    {
        std::lock_guard lk((*s)->state_m);
        (*s)->state = SessionState::Busy;
    }
    emit_status(**s, SessionState::Busy, std::nullopt);
    return {};
}

std::expected<void, std::string> SessionTable::mark_ready(const std::string& id, const std::string& account_id,
                                                          std::optional<TxState> tx) {
    auto s = get_session(id, account_id);
    if (!s) return std::unexpected(s.error());
    // A session whose connection is gone stays broken: a console until a new
    // open, a shared session until a reconnect succeeds.
    bool dead = false;
    {
        std::unique_lock dl((*s)->driver_m, std::try_to_lock);
        if (dl.owns_lock()) dead = !(*s)->driver || !(*s)->driver->alive();
    }
    if (dead) {
        if ((*s)->purpose.kind == SessionPurpose::Kind::Console) {
            mark_lost(**s);
            return {};
        }
        SessionState was;
        {
            std::lock_guard lk((*s)->state_m);
            was = std::exchange((*s)->state, SessionState::Broken);
        }
        if (was != SessionState::Broken) emit_status(**s, SessionState::Broken, std::nullopt);
        return {};
    }
    std::unique_lock dl((*s)->driver_m, std::try_to_lock);
    // Lock order: driver_m (tried only), then state_m, then the emitter's.
    std::lock_guard lk((*s)->state_m);
    (*s)->state = SessionState::Ready;
    // The driver may have ended a transaction of its own since the state
    // was read (a result read on to its cap): the state shown is the one
    // now. Written under the state lock, so a later report of that end
    // (`attach`) is never overtaken by this one.
    if (tx && dl.owns_lock() && (*s)->driver) tx = (*s)->driver->tx_state();
    emit_status(**s, SessionState::Ready, std::nullopt, tx);
    return {};
}

Ordered SessionTable::session_info(DbSession& s) {
    Ordered j;
    j["sessionId"] = s.id;
    j["dsId"] = s.ds_id;
    j["database"] = s.database;
    j["purpose"] = to_json(s.purpose);
    j["state"] = session_state_name(s.get_state());
    return j;
}

std::vector<Ordered> SessionTable::statuses(const std::string& account_id) {
    std::lock_guard lk(m_);
    std::vector<Ordered> out;
    for (auto& [id, s] : sessions_)
        if (s->account_id == account_id) out.push_back(session_info(*s));
    return out;
}

void SessionTable::remove_locked(const DbSession& s) {
    const Key key{s.ds_id, s.database};
    auto drop = [&](auto& index) {
        auto it = index.find(key);
        if (it != index.end() && it->second == s.id) index.erase(it);
    };
    if (s.purpose.kind == SessionPurpose::Kind::Explorer) drop(explorer_);
    if (s.purpose.kind == SessionPurpose::Kind::Mcp) drop(assistant_);
    sessions_.erase(s.id);
}

void SessionTable::wait_closes() {
    std::unique_lock lk(closes_m_);
    closes_cv_.wait(lk, [&] { return closes_ == 0; });
}

void SessionTable::spawn_close(std::shared_ptr<DbSession> s) {
    {
        std::lock_guard lk(closes_m_);
        ++closes_;
    }
    std::thread([this, s = std::move(s)]() mutable {
        const std::string id = s->id, ds = s->ds_id, db = s->database;
        if (s.use_count() == 1) {
            std::unique_ptr<DbDriver> d;
            {
                std::lock_guard lk(s->driver_m);
                d = std::move(s->driver);
            }
            if (d) d->close();
        }
        s.reset();
        emit_status(id, ds, db, SessionState::Closed, std::nullopt);
        {
            std::lock_guard lk(closes_m_);
            --closes_;
        }
        closes_cv_.notify_all();
    }).detach();
}

std::expected<void, std::string> SessionTable::close_session(const std::string& id, const std::string& account_id) {
    std::shared_ptr<DbSession> s;
    {
        std::lock_guard lk(m_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return {};
        if (it->second->account_id != account_id) return std::unexpected(std::string(kSessionNotFound));
        s = it->second;
        remove_locked(*s);
    }
    spawn_close(std::move(s));
    return {};
}

void SessionTable::close_account_sessions(const std::string& account_id) {
    std::vector<std::shared_ptr<DbSession>> removed;
    {
        std::lock_guard lk(m_);
        for (auto& [id, s] : sessions_)
            if (s->account_id == account_id) removed.push_back(s);
        for (auto& s : removed) {
            remove_locked(*s);
            passwords_.erase(s->ds_id);
        }
        // Also those of data sources without an open session: signing out forgets them all.
        std::erase_if(passwords_, [&](const auto& p) { return p.second.account_id == account_id; });
    }
    for (auto& s : removed) spawn_close(std::move(s));
}

void SessionTable::close_all_sessions() {
    std::unordered_map<std::string, std::shared_ptr<DbSession>> all;
    {
        std::lock_guard lk(m_);
        all.swap(sessions_);
        explorer_.clear();
        assistant_.clear();
        passwords_.clear();
    }
    for (auto& [id, s] : all) spawn_close(std::move(s));
}

std::optional<std::string> SessionTable::remembered_password(const std::string& ds_id) {
    std::lock_guard lk(m_);
    auto it = passwords_.find(ds_id);
    if (it == passwords_.end()) return std::nullopt;
    return it->second.password;
}

void SessionTable::forget_password(const std::string& ds_id) {
    std::lock_guard lk(m_);
    passwords_.erase(ds_id);
}

void SessionTable::mark_lost(DbSession& s) {
    {
        std::lock_guard lk(s.state_m);
        s.state = SessionState::Broken;
    }
    emit_status(s, SessionState::Broken, std::string(kSessionLost));
}

// Takes the new driver's notices and canceller and watches its connection.
void SessionTable::attach(const std::shared_ptr<DbSession>& s) {
    DbDriver& d = *s->driver;
    {
        Emit emit;
        {
            std::lock_guard lk(emit_m_);
            emit = emit_;
        }
        forward_notices(d.take_notices(), s->id, emit);
    }
    {
        std::lock_guard lk(s->state_m);
        s->canceller = d.canceller();
    }
    {
        std::weak_ptr<DbSession> weak = s;
        DbDriver* watched = &d;
        // A transaction the driver ended by itself is shown as ended; while a
        // command runs (its lock is held) that command's ready mark shows it.
        d.on_tx_settled([this, weak, watched](TxState tx) {
            auto live = weak.lock();
            if (!live) return;
            std::unique_lock dl(live->driver_m, std::try_to_lock);
            if (!dl.owns_lock() || live->driver.get() != watched) return;
            std::lock_guard lk(live->state_m);
            if (live->state == SessionState::Ready) emit_status(*live, SessionState::Ready, std::nullopt, tx);
        });
    }
    if (s->purpose.kind == SessionPurpose::Kind::Console) {
        std::weak_ptr<DbSession> weak = s;
        DbDriver* watched = &d;
        d.on_lost([this, weak, watched] {
            auto live = weak.lock();
            if (!live) return;
            {
                // Only the driver still in place speaks for the session.
                std::unique_lock dl(live->driver_m, std::try_to_lock);
                if (dl.owns_lock() && live->driver.get() != watched) return;
            }
            if (live->get_state() == SessionState::Closed) return;
            {
                std::lock_guard lk(m_);
                if (!sessions_.count(live->id)) return;
            }
            mark_lost(*live);
        });
    }
}

std::optional<DbError> SessionTable::reconnect(const std::shared_ptr<DbSession>& s) {
    {
        std::lock_guard lk(s->state_m);
        s->state = SessionState::Broken;
    }
    emit_status(*s, SessionState::Broken, std::nullopt);
    auto d = connector_(s->config, s->secrets, s->trust);
    if (!d) return d.error();
    std::unique_ptr<DbDriver> old;
    {
        std::lock_guard lk(s->driver_m);
        old = std::move(s->driver);
        s->driver = std::move(*d);
    }
    attach(s);
    if (old) old->close();
    {
        std::lock_guard lk(s->state_m);
        s->state = SessionState::Ready;
    }
    s->last_use = now();
    emit_status(*s, SessionState::Ready, std::nullopt);
    return std::nullopt;
}

std::expected<Ordered, std::string> SessionTable::open(OpenPlan plan, const std::optional<std::string>& database,
                                                       const SessionPurpose& purpose,
                                                       const std::optional<ConnectSecrets>& prompt,
                                                       const std::optional<std::string>& trusted_fp) {
    if (purpose.kind == SessionPurpose::Kind::Mcp && !plan.config.mcp_access)
        return std::unexpected(std::string("this data source does not have MCP access enabled"));
    std::string db = database && !database->empty() ? *database : plan.config.database;
    if (db.empty()) return std::unexpected(std::string("no database specified"));
    plan.config.database = db;
    const Key key{plan.ds_id, db};
    auto* index = purpose.kind == SessionPurpose::Kind::Explorer ? &explorer_
                  : purpose.kind == SessionPurpose::Kind::Mcp    ? &assistant_
                                                                 : nullptr;
    auto live_shared = [&]() -> std::shared_ptr<DbSession> {
        if (!index) return nullptr;
        auto it = index->find(key);
        if (it == index->end()) return nullptr;
        auto s = sessions_.find(it->second);
        if (s == sessions_.end()) return nullptr;
        auto st = s->second->get_state();
        if (st == SessionState::Broken || st == SessionState::Closed) return nullptr;
        return s->second;
    };
    {
        std::lock_guard lk(m_);
        if (auto s = live_shared()) {
            s->last_use = now();
            return session_info(*s);
        }
    }
    ConnectSecrets secrets = plan.stored;
    if (plan.password_mode == "session") secrets.password = remembered_password(plan.ds_id);
    const bool prompted = counts(prompt);
    if (prompted) {
        if (prompt->password) secrets.password = prompt->password;
        if (prompt->ssh_password) secrets.ssh_password = prompt->ssh_password;
        if (prompt->ssh_passphrase) secrets.ssh_passphrase = prompt->ssh_passphrase;
        if (prompt->ssh_key_inline) secrets.ssh_key_inline = prompt->ssh_key_inline;
    }
    HostKeyTrust trust{plan.stored_fp, trusted_fp};
    const std::string id = support::runtime::new_id();
    emit_status(id, plan.ds_id, db, SessionState::Connecting, std::nullopt);
    auto d = connector_(plan.config, secrets, trust);
    if (!d) {
        const auto& msg = d.error().message;
        std::string text;
        std::string event;
        if (msg.starts_with("SSH_HOST_KEY_UNKNOWN:") || msg.starts_with("SSH_HOST_KEY_MISMATCH:")) {
            text = msg;
            event = "SSH host key confirmation needed";
        } else if (!prompted && is_auth_failure(d.error())) {
            text = event = kPasswordRequired;
        } else {
            text = event = masked(d.error());
        }
        emit_status(id, plan.ds_id, db, SessionState::Closed, event);
        return std::unexpected(text);
    }
    if (plan.password_mode == "session" && prompted && prompt->password && secrets.password) {
        std::lock_guard lk(m_);
        passwords_[plan.ds_id] = {plan.account_id, *secrets.password};
    }
    auto s = std::make_shared<DbSession>();
    s->id = id;
    s->ds_id = plan.ds_id;
    s->account_id = plan.account_id;
    s->database = db;
    s->purpose = purpose;
    s->config = plan.config;
    s->secrets = secrets;
    s->trust = trust;
    s->driver = std::move(*d);
    s->state = SessionState::Ready;
    s->last_use = now();
    attach(s);
    {
        std::unique_lock lk(m_);
        if (auto other = live_shared()) {
            lk.unlock();
            spawn_close(s);
            other->last_use = now();
            return session_info(*other);
        }
        sessions_[id] = s;
        if (index) (*index)[key] = id;
    }
    emit_status(*s, SessionState::Ready, std::nullopt);
    return session_info(*s);
}

void SessionTable::reap_idle(std::int64_t now_ms) {
    std::vector<std::shared_ptr<DbSession>> removed;
    {
        std::lock_guard lk(m_);
        for (auto& [id, s] : sessions_) {
            if (s->purpose.kind == SessionPurpose::Kind::Console) continue;
            if (now_ms - s->last_use.load() <= kIdleLimitMs) continue;
            if (s->get_state() == SessionState::Ready) removed.push_back(s);
        }
        for (auto& s : removed) remove_locked(*s);
    }
    for (auto& s : removed) {
        platform::log_info("db_client",
                           "idle-reaping explorer session " + s->id + " (ds=" + s->ds_id + " db=" + s->database + ")");
        spawn_close(std::move(s));
    }
}

std::expected<void, std::string> SessionTable::cancel(const std::string& id, const std::string& account_id) {
    auto s = get_session(id, account_id);
    if (!s) return std::unexpected(s.error());
    std::shared_ptr<QueryCanceller> c;
    {
        std::lock_guard lk((*s)->state_m);
        c = (*s)->canceller;
    }
    if (!c) return {};
    if (auto r = c->cancel(); !r) return std::unexpected(masked(r.error()));
    return {};
}

}  // namespace brevane_lib::infrastructure::db_client
