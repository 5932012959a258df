#include "infrastructure/tunnel/engine.hpp"

#include <arpa/inet.h>
#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include <boost/url/parse.hpp>

#include "infrastructure/tunnel/engine_parts.hpp"
#include "platform/app.hpp"
#include "platform/log.hpp"
#include "support/runtime/app_state.hpp"
#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace rt = support::runtime;

namespace {

constexpr const char* kBuiltInRelay = "wss://share.brevane.app/tunnel";

// The registry's lock; a holder that left by exception poisons it for good.
class RegistryLock {
  public:
    explicit RegistryLock(TunnelRegistry& r) : r_(r), l_(r.lock), exceptions_(std::uncaught_exceptions()) {}
    ~RegistryLock() {
        if (std::uncaught_exceptions() > exceptions_) r_.poisoned = true;
    }
    bool poisoned() const { return r_.poisoned; }

  private:
    TunnelRegistry& r_;
    std::lock_guard<std::mutex> l_;
    int exceptions_;
};

std::string debug_text(const std::optional<std::string>& s) {
    if (!s) return "None";
    std::string out = "Some(\"";
    for (char c : *s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\")";
}

Json plain(const Ordered& o) { return Json::parse(o.dump(-1, ' ', false, Ordered::error_handler_t::replace)); }

TunnelStatus stopped() { return TunnelStatus{}; }

}  // namespace

TunnelStatus snapshot_status(const TunnelRuntime& r) {
    TunnelStatus s;
    s.status = r.stored_status.status;
    s.public_url = r.stored_status.public_url;
    s.subdomain = r.stored_status.subdomain;
    s.message = r.stored_status.message;
    s.online_since = r.online_since->load();
    const auto& c = *r.counters;
    s.requests = c.requests.load();
    s.failed = c.failed.load();
    s.bytes_in = c.bytes_in.load();
    s.bytes_out = c.bytes_out.load();
    s.ws_opened = c.ws_opened.load();
    s.ws_active = c.ws_active.load();
    return s;
}

TunnelRegistry* tunnel_registry(platform::AppHandle& app) { return app.try_state<TunnelRegistry>(); }

namespace {
TunnelRegistry& registry_of(platform::AppHandle& app) { return app.state<TunnelRegistry>(); }
}  // namespace

void emit_tunnel_event(platform::AppHandle& app, const TunnelOwner& owner, const std::string& ev, Json payload) {
    try {
        // The payload moves into the event: a request's record is not copied.
        Json event = Json::object();
        event["tunnelId"] = owner_key(owner);
        event["ev"] = ev;
        auto& moved = event["payload"] = std::move(payload);
        app.emit("tunnel://event", event);
        if (ev == "status" && owner.kind == TunnelOwner::Kind::mock)
            app.emit("mock://event", Json{{"mockId", owner.id}, {"ev", "share"}, {"payload", moved}});
    } catch (...) {
        // Delivery failures leave the log and the stored status as they are.
    }
}

void publish_tunnel_status(platform::AppHandle& app, const TunnelOwner& owner, TunnelStatus status) {
    platform::log_info("tunnel",
                       "status owner=" + owner_key(owner) + " -> " + status.status + " " + debug_text(status.message));
    auto& reg = registry_of(app);
    TunnelStatus send;
    {
        RegistryLock l(reg);
        if (l.poisoned()) return;
        auto it = reg.runtimes.find(owner_key(owner));
        if (it != reg.runtimes.end()) {
            it->second->stored_status = status;
            send = snapshot_status(*it->second);
        } else {
            send = std::move(status);
        }
    }
    emit_tunnel_event(app, owner, "status", plain(to_json(send)));
}

namespace {
// About what a view that lists requests can draw: a tunnel's requests reach
// the page as one event this often, not one event each, so the page's cost
// does not grow with the request rate.
constexpr std::chrono::milliseconds kGatherEvents{100};
// A busy tunnel's (a batch of kBusyBatch events or more, 1,000 a second):
// the rows then change faster than anyone reads them (each batch replaces
// every row in sight), and what a batch costs the page, its message and a
// frame that costs about the same whatever it changes, falls on more
// requests: two a second, where four cost the page half as much again.
constexpr std::chrono::milliseconds kGatherBusy{500};
constexpr std::size_t kBusyBatch = 100;

// One request of one owner on one handle, as a batch names it.
struct BatchedId {
    platform::AppHandle* app;
    std::string_view key;
    std::uint64_t id;
    bool operator==(const BatchedId&) const = default;
};
struct BatchedIdHash {
    std::size_t operator()(const BatchedId& b) const {
        return std::hash<std::string_view>{}(b.key) ^ (std::hash<std::uint64_t>{}(b.id) * 31) ^
               std::hash<const void*>{}(b.app);
    }
};

}  // namespace

std::vector<TunnelEvents::Use> TunnelEvents::batch_uses(const std::vector<Event>& batch) {
    std::vector<Use> use(batch.size(), Use::send);
    std::unordered_map<BatchedId, std::size_t, BatchedIdHash> started;
    std::vector<bool> started_here(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& e = batch[i];
        if (e.kind == Kind::req_start) {
            started[{e.app, e.key, e.start.id}] = i;
        } else if (e.kind == Kind::req_end) {
            if (auto it = started.find({e.app, e.key, e.record->id}); it != started.end()) {
                use[it->second] = Use::skip;
                started_here[i] = true;
                started.erase(it);
            }
        }
    }
    std::unordered_map<BatchedId, std::size_t, BatchedIdHash> ends;  // an owner's, id 0
    for (std::size_t i = batch.size(); i-- > 0;)
        if (batch[i].kind == Kind::req_end && ++ends[{batch[i].app, batch[i].key, 0}] > kBatchEnds)
            use[i] = started_here[i] ? Use::unsent_end : Use::unsent_open_end;
    return use;
}

std::vector<TunnelEvents::Message> TunnelEvents::batch_messages(const std::vector<Event>& batch) {
    std::vector<Message> out;
    const auto use = batch_uses(batch);
    struct Unsent {
        std::string_view key;
        std::size_t count = 0;
        std::vector<std::uint64_t> ids;
    };
    std::vector<Unsent> unsent;  // a page's owners: a few
    for (std::size_t from = 0; from < batch.size();) {
        auto* app = batch[from].app;
        std::string text = R"({"tunnelId":"","ev":"batch","payload":[)";
        bool first = true;
        unsent.clear();
        auto put = [&](std::string one) {
            if (!first) text += ',';
            text += one;
            first = false;
        };
        std::size_t i = from;
        for (; i < batch.size() && batch[i].app == app; ++i) {
            const auto& e = batch[i];
            if (e.kind == Kind::dropped_only || use[i] == Use::skip) continue;
            if (use[i] == Use::unsent_end || use[i] == Use::unsent_open_end) {
                auto it = std::find_if(unsent.begin(), unsent.end(), [&](const Unsent& u) { return u.key == e.key; });
                if (it == unsent.end()) it = unsent.insert(unsent.end(), Unsent{e.key});
                ++it->count;
                if (use[i] == Use::unsent_open_end) it->ids.push_back(e.record->id);
                continue;
            }
            try {
                put(event_text(e));
            } catch (...) {
                // One event that cannot be written leaves the others to go.
            }
        }
        for (const auto& u : unsent) {
            try {
                put(request_skipped_event(u.key, u.count, u.ids));
            } catch (...) {
                // As above.
            }
        }
        text += "]}";
        from = i;
        if (!first) out.push_back({app, std::move(text)});
    }
    return out;
}

std::chrono::milliseconds TunnelEvents::gather_window(std::size_t last_batch) {
    return last_batch >= kBusyBatch ? kGatherBusy : kGatherEvents;
}

TunnelEvents::TunnelEvents() : thread_([this] { run(); }) {}

TunnelEvents::~TunnelEvents() {
    {
        std::lock_guard l(m_);
        stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
}

void TunnelEvents::push(Event e) {
    bool idle;
    {
        std::lock_guard l(m_);
        idle = queue_.empty();
        queue_.push_back(std::move(e));
    }
    if (idle) cv_.notify_one();
}

std::string TunnelEvents::event_text(const Event& e) {
    switch (e.kind) {
        case Kind::req_start: return request_start_event(e.key, e.start);
        case Kind::req_end: return request_end_event(e.key, *e.record);
        case Kind::ws_open:
        case Kind::ws_close:
            return ws_event(e.key, e.kind == Kind::ws_open ? "ws_open" : "ws_close", e.start.id, e.start.path);
        case Kind::dropped_only: break;
    }
    return {};
}

void TunnelEvents::run() {
    ::pthread_setname_np(::pthread_self(), "tunnel-events");
    std::vector<Event> batch;
    std::size_t last_batch = 0;
    while (true) {
        {
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
            cv_.wait_for(l, gather_window(last_batch), [&] { return stop_; });
            if (stop_) return;
            batch.swap(queue_);
        }
        last_batch = batch.size();
        for (auto& m : batch_messages(batch)) {
            try {
                m.app->emit("tunnel://event", platform::json_text_answer(std::move(m.text)));
            } catch (...) {
                // Delivery failures leave the log and the stored status as they are.
            }
        }
        // The records let go here: the I/O thread only moved them in.
        batch.clear();
    }
}

TunnelEvents& TunnelRegistry::events() {
    std::call_once(events_once_, [this] { events_ = std::make_unique<TunnelEvents>(); });
    return *events_;
}

void record_finished_request(platform::AppHandle& app, const TunnelOwner& owner, TunnelRequestRecord record) {
    record_finished_request(app, owner_key(owner), std::move(record));
}

void record_finished_request(platform::AppHandle& app, const std::string& key, TunnelRequestRecord record) {
    auto& reg = registry_of(app);
    auto kept = std::make_shared<const TunnelRequestRecord>(std::move(record));
    TunnelEvents::Event e;
    {
        RegistryLock l(reg);
        if (l.poisoned()) return;
        auto& log = reg.request_logs[key];
        log.push_back(kept);
        while (log.size() > kRequestLogLimit) {
            e.dropped = std::move(log.front());
            log.pop_front();
        }
    }
    if (!reg.traffic_watched()) {
        if (!e.dropped) return;
        e.kind = TunnelEvents::Kind::dropped_only;
        reg.events().push(std::move(e));
        return;
    }
    e.app = &app;
    e.key = key;
    e.kind = TunnelEvents::Kind::req_end;
    e.record = std::move(kept);
    reg.events().push(std::move(e));
}

void emit_request_start(platform::AppHandle& app, const std::string& key, TunnelRequestStart start) {
    auto& reg = registry_of(app);
    if (!reg.traffic_watched()) return;
    TunnelEvents::Event e;
    e.app = &app;
    e.key = key;
    e.kind = TunnelEvents::Kind::req_start;
    e.start = std::move(start);
    reg.events().push(std::move(e));
}

void emit_ws_event(platform::AppHandle& app, const std::string& key, bool open, std::uint64_t id, std::string path) {
    auto& reg = registry_of(app);
    if (!reg.traffic_watched()) return;
    TunnelEvents::Event e;
    e.app = &app;
    e.key = key;
    e.kind = open ? TunnelEvents::Kind::ws_open : TunnelEvents::Kind::ws_close;
    e.start.id = id;
    e.start.path = std::move(path);
    reg.events().push(std::move(e));
}

void watch_tunnel_traffic(platform::AppHandle& app, bool watching) {
    auto& n = registry_of(app).traffic_watchers;
    if (watching) {
        n.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Never below none: a page's stray "closed" does not hide another's view.
    int now = n.load(std::memory_order_relaxed);
    while (now > 0 && !n.compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) {}
}

std::string tunnel_request_log_text(platform::AppHandle& app, const std::string& key) {
    auto& reg = registry_of(app);
    std::vector<std::shared_ptr<const TunnelRequestRecord>> records;
    {
        RegistryLock l(reg);
        if (l.poisoned()) return "[]";
        if (auto it = reg.request_logs.find(key); it != reg.request_logs.end())
            records.assign(it->second.rbegin(), it->second.rend());
    }
    // Written once the lock is let go: a logged record is never changed.
    return request_records_text(records);
}

std::expected<TunnelStatus, std::string> tunnel_runtime_status(platform::AppHandle& app, const TunnelOwner& owner) {
    auto& reg = registry_of(app);
    RegistryLock l(reg);
    if (l.poisoned()) return std::unexpected(std::string(rt::kPoisonedLock));
    auto it = reg.runtimes.find(owner_key(owner));
    if (it == reg.runtimes.end()) return stopped();
    return snapshot_status(*it->second);
}

std::expected<std::map<std::string, TunnelStatus>, std::string> tunnel_status_all(platform::AppHandle& app) {
    auto& reg = registry_of(app);
    RegistryLock l(reg);
    if (l.poisoned()) return std::unexpected(std::string(rt::kPoisonedLock));
    std::map<std::string, TunnelStatus> out;
    for (const auto& [key, entry] : reg.runtimes) out[key] = snapshot_status(*entry);
    return out;
}

std::optional<RequestBodies> tunnel_request_bodies(platform::AppHandle& app, const std::string& key, std::uint64_t id) {
    auto& reg = registry_of(app);
    RegistryLock l(reg);
    if (l.poisoned()) return std::nullopt;
    auto it = reg.request_logs.find(key);
    if (it == reg.request_logs.end()) return std::nullopt;
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r)
        if ((*r)->id == id) return RequestBodies{(*r)->request_body, (*r)->response_body};
    return std::nullopt;
}

void tunnel_clear_requests(platform::AppHandle& app, const std::string& key) {
    auto& reg = registry_of(app);
    RegistryLock l(reg);
    if (l.poisoned()) return;
    reg.request_logs.erase(key);
    if (auto it = reg.runtimes.find(key); it != reg.runtimes.end()) {
        auto& c = *it->second->counters;
        c.requests = 0;
        c.failed = 0;
        c.bytes_in = 0;
        c.bytes_out = 0;
    }
}

std::expected<TunnelStatus, std::string> start_tunnel_engine(platform::AppHandle& app, const StartTunnelRequest& req,
                                                             const std::string& access_token) {
    auto key = owner_key(req.owner);
    platform::log_info("tunnel",
                       "start requested owner=" + key + " requested_subdomain=" + debug_text(req.requested_subdomain));
    auto& reg = registry_of(app);
    std::shared_ptr<EngineHandle> replaced;
    {
        RegistryLock l(reg);
        if (l.poisoned()) return std::unexpected(std::string(rt::kPoisonedLock));
        if (auto it = reg.runtimes.find(key); it != reg.runtimes.end()) {
            // An engine that gave up by itself is started afresh: the user
            // asking again is the way out of "error".
            if (!it->second->ended->load()) {
                it->second->token_slot->write(access_token);
                return snapshot_status(*it->second);
            }
            replaced = it->second->engine;
            reg.runtimes.erase(it);
        }
    }
    if (replaced) stop_engine(replaced);

    TunnelIdentity identity;
    if (auto db = rt::lock_app_db(app); db) identity = load_tunnel_identity(**db, req.owner);

    auto entry = std::make_shared<TunnelRuntime>();
    entry->stored_status.status = "connecting";
    entry->token_slot = std::make_shared<AccessTokenSlot>();
    entry->token_slot->write(access_token);
    entry->counters = std::make_shared<TunnelCounters>();
    entry->online_since = std::make_shared<std::atomic<std::int64_t>>(0);
    entry->ended = std::make_shared<std::atomic<bool>>(false);

    EngineInputs in;
    in.owner = req.owner;
    in.local_host = req.local_host;
    in.local_port = req.local_port;
    in.explicit_subdomain = req.requested_subdomain.has_value();
    in.subdomain = req.requested_subdomain ? *req.requested_subdomain : identity.subdomain;
    in.reclaim_key = identity.reclaim_key;
    in.token_slot = entry->token_slot;
    in.counters = entry->counters;
    in.online_since = entry->online_since;
    in.ended = entry->ended;

    TunnelStatus result = snapshot_status(*entry);
    {
        RegistryLock l(reg);
        if (l.poisoned()) return std::unexpected(std::string(rt::kPoisonedLock));
        // Two starts that overlapped: the first one filed wins, and this one
        // starts nothing, so no engine is left that a stop cannot reach.
        if (auto it = reg.runtimes.find(key); it != reg.runtimes.end()) {
            it->second->token_slot->write(access_token);
            return snapshot_status(*it->second);
        }
        // Launched under the lock: the entry exists before the engine's
        // first status looks for it.
        entry->engine = launch_engine(reg, app, std::move(in));
        reg.runtimes.emplace(key, entry);
    }
    return result;
}

std::expected<TunnelStatus, std::string> stop_tunnel_engine(platform::AppHandle& app, const TunnelOwner& owner) {
    auto& reg = registry_of(app);
    std::shared_ptr<TunnelRuntime> entry;
    {
        RegistryLock l(reg);
        if (l.poisoned()) return std::unexpected(std::string(rt::kPoisonedLock));
        auto it = reg.runtimes.find(owner_key(owner));
        if (it != reg.runtimes.end()) {
            entry = it->second;
            reg.runtimes.erase(it);
        }
    }
    if (entry) {
        stop_engine(entry->engine);
        platform::log_info("tunnel", "stopped owner=" + owner_key(owner));
    }
    return stopped();
}

std::expected<void, std::string> set_tunnel_access_token(platform::AppHandle& app, const TunnelOwner& owner,
                                                         const std::string& access_token) {
    auto& reg = registry_of(app);
    RegistryLock l(reg);
    if (l.poisoned()) return std::unexpected(std::string(rt::kPoisonedLock));
    if (auto it = reg.runtimes.find(owner_key(owner)); it != reg.runtimes.end())
        it->second->token_slot->write(access_token);
    return {};
}

void stop_all_tunnels(platform::AppHandle& app) {
    auto* reg = tunnel_registry(app);
    if (!reg) return;
    std::unordered_map<std::string, std::shared_ptr<TunnelRuntime>> all;
    {
        RegistryLock l(*reg);
        if (l.poisoned()) return;
        all.swap(reg->runtimes);
    }
    for (auto& [key, entry] : all) stop_engine(entry->engine);
}

std::string relay_url() {
    if (const char* v = std::getenv("BREVANE_SHARE_SERVER")) return v;
    return kBuiltInRelay;
}

namespace {

// "localhost" and the names under it (as browsers take them).
bool is_localhost_name(std::string_view host) {
    std::string h = support::text::ascii_lower(host);
    return h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"));
}

}  // namespace

std::string relay_dial_host(const std::string& host) {
    if (is_localhost_name(host)) return "127.0.0.1";
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::expected<void, std::string> check_relay_url(const std::string& url) {
    auto u = boost::urls::parse_uri(url);
    if (!u) return std::unexpected("URL error: " + u.error().message());
    if (u->scheme() != "ws") return {};
    std::string host(u->host());
    in_addr v4{};
    bool loopback_v4 = inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
    // A localhost name is never looked up: the relay is dialled on loopback
    // (relay_dial_host), so no resolver can send the token elsewhere.
    bool loopback = loopback_v4 || host == "[::1]" || is_localhost_name(host);
    if (!loopback)
        return std::unexpected("refusing to send the account's token over plain ws:// to " + host +
                               "; use a wss:// relay URL");
    return {};
}

}  // namespace brevane_lib::infrastructure::tunnel
