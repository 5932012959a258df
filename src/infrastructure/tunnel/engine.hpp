#pragma once
// Running tunnel owners: the registry of their engines, their live status
// and counters, their request logs, and the operations that start, stop and
// re-token them. A saved tunnel and a mock share ("publish this local port")
// start the same way: start_tunnel_engine with the owner, a local host and
// port, and the account's access token.
//
// Each running owner has one engine: it keeps one WebSocket to the share
// relay, registers its subdomain, serves the relayed requests and
// WebSockets, and reconnects with back-off. An owner's engine, statistics,
// relay session and WebSockets run on the registry's one I/O thread, so its
// stream table needs no lock; each relayed request's exchange with the local
// target may run on another of the registry's threads, which share the
// owner's pool of kept connections under a lock and hand each answer back to
// the I/O thread. The registry's maps are shared with the commands.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "infrastructure/tunnel/records.hpp"
#include "infrastructure/tunnel/store.hpp"

namespace brevane_lib::platform {
class AppHandle;
}

namespace brevane_lib::infrastructure::tunnel {

struct TunnelCounters {
    std::atomic<std::uint64_t> requests{0}, failed{0}, bytes_in{0}, bytes_out{0}, ws_opened{0}, ws_active{0};
};

struct AccessTokenSlot {
    // A leaf lock: taken alone, or under TunnelRegistry::lock.
    mutable std::shared_mutex lock;
    std::string token;
    std::string read() const {
        std::shared_lock l(lock);
        return token;
    }
    void write(std::string t) {
        std::unique_lock l(lock);
        token = std::move(t);
    }
};

struct StartTunnelRequest {
    TunnelOwner owner;
    std::string local_host;
    std::uint16_t local_port = 0;
    std::optional<std::string> requested_subdomain;
};

inline constexpr std::size_t kRequestLogLimit = 500;

// Limits that keep one tunnel from taking the program's memory.
struct TunnelLimits {
    std::size_t max_streams = 256;                        // open streams per relay connection
    std::size_t queue_items = 64;                         // per stream, relay to local
    std::size_t queue_bytes = 8ull * 1024 * 1024;         // per stream, relay to local
    std::size_t max_relay_message = 16ull * 1024 * 1024;  // one relay message
    std::size_t max_local_ws_message = 16ull * 1024 * 1024;
    int relay_idle_seconds = 30;  // no frame (nor pong) for this long: the relay is gone
    int connect_seconds = 20;     // TCP, TLS and the WebSocket handshake to the relay
    // Threads that forward requests to local targets beside the relays'
    // thread; -1: one a core the program may use, at most four, none on one
    // core. Read when the registry's threads start.
    int local_threads = -1;
};

struct TunnelRuntime;
class TunnelIo;
class TunnelEvents;

// The registry of running owners and their request logs (managed state).
class TunnelRegistry {
  public:
    TunnelRegistry();
    ~TunnelRegistry();
    TunnelRegistry(const TunnelRegistry&) = delete;
    TunnelRegistry& operator=(const TunnelRegistry&) = delete;

    // Lock order: this one first, then an entry's AccessTokenSlot::lock, or
    // the start of the I/O threads (io()). It is never taken under another
    // lock of the tunnels, and the events' queue (TunnelEvents) and the app
    // database are taken only once it is let go.
    std::mutex lock;
    bool poisoned = false;
    std::unordered_map<std::string, std::shared_ptr<TunnelRuntime>> runtimes;
    // A logged record is never changed: the "req_end" event is written from
    // the same record after the lock is let go.
    std::unordered_map<std::string, std::deque<std::shared_ptr<const TunnelRequestRecord>>> request_logs;
    TunnelLimits limits;
    // How many pages show a view of tunnel traffic (a page tells when its
    // first such view opens and its last closes): the request and WebSocket
    // events are sent only while one does, and a view loads the log as it
    // opens. A page that went away while watching leaves the events on, as
    // they were before the page told anything.
    std::atomic<int> traffic_watchers{0};
    bool traffic_watched() const { return traffic_watchers.load(std::memory_order_relaxed) > 0; }

    TunnelIo& io();
    // The thread that writes the page's request and WebSocket events.
    TunnelEvents& events();

  private:
    // The I/O thread ends first (it is declared after), so nothing is queued
    // once the events' thread has gone.
    std::once_flag events_once_;
    std::unique_ptr<TunnelEvents> events_;
    std::once_flag io_once_;
    std::unique_ptr<TunnelIo> io_;
};

// The registry on the handle, or nullptr before setup managed it.
TunnelRegistry* tunnel_registry(platform::AppHandle& app);

std::expected<TunnelStatus, std::string> start_tunnel_engine(platform::AppHandle& app, const StartTunnelRequest& req,
                                                             const std::string& access_token);
std::expected<TunnelStatus, std::string> stop_tunnel_engine(platform::AppHandle& app, const TunnelOwner& owner);
std::expected<void, std::string> set_tunnel_access_token(platform::AppHandle& app, const TunnelOwner& owner,
                                                         const std::string& access_token);
void stop_all_tunnels(platform::AppHandle& app);
std::expected<TunnelStatus, std::string> tunnel_runtime_status(platform::AppHandle& app, const TunnelOwner& owner);
std::expected<std::map<std::string, TunnelStatus>, std::string> tunnel_status_all(platform::AppHandle& app);

struct RequestBodies {
    std::string request_body, response_body;
};
std::optional<RequestBodies> tunnel_request_bodies(platform::AppHandle& app, const std::string& key, std::uint64_t id);
void tunnel_clear_requests(platform::AppHandle& app, const std::string& key);
// The owner's request log, newest first, as "req_end" carries each record.
std::string tunnel_request_log_text(platform::AppHandle& app, const std::string& key);
// A page opened its first (true) or closed its last view of tunnel traffic.
void watch_tunnel_traffic(platform::AppHandle& app, bool watching);

// Files a finished record in the owner's log (newest 500) and emits "req_end".
// The log has it on return; the event is written and sent by the events'
// thread, after the "req_start" and WebSocket events queued before it.
void record_finished_request(platform::AppHandle& app, const TunnelOwner& owner, TunnelRequestRecord record);
// The same with the owner's key (`owner_key`) made beforehand, as a session does once.
void record_finished_request(platform::AppHandle& app, const std::string& key, TunnelRequestRecord record);
// "req_start", through the same queue.
void emit_request_start(platform::AppHandle& app, const std::string& key, TunnelRequestStart start);
// "ws_open" or "ws_close" with the stream's id and path, through the same queue.
void emit_ws_event(platform::AppHandle& app, const std::string& key, bool open, std::uint64_t id, std::string path);
void publish_tunnel_status(platform::AppHandle& app, const TunnelOwner& owner, TunnelStatus status);
void emit_tunnel_event(platform::AppHandle& app, const TunnelOwner& owner, const std::string& ev, Json payload);

struct ReplayLimits {
    int seconds = 30;
    std::size_t max_body = 16ull * 1024 * 1024;
};
// Sends the request straight to the local target and waits for the whole
// answer, within the time limit and the size cap; every failure is told in
// the record. Blocks the calling thread (a task's).
TunnelRequestRecord replay_to_local_target(TunnelRegistry& registry, const TunnelTarget& target,
                                           const ReplayRequest& request, const ReplayLimits& limits = {});

// The relay URL: BREVANE_SHARE_SERVER, or the built-in one.
std::string relay_url();
// Plain ws:// carries the account's token in the clear: only to a loopback
// address, or to "localhost" or a name under it.
std::expected<void, std::string> check_relay_url(const std::string& url);
// The address the relay's host is dialled at: "localhost" and the names under
// it are 127.0.0.1 whatever a resolver says; an IPv6 literal loses its
// brackets; any other name is resolved.
std::string relay_dial_host(const std::string& host);

}  // namespace brevane_lib::infrastructure::tunnel
