#pragma once
// One relay session: the streams the relay opened on one connection, their
// queues of relayed body frames, and the requests in flight to the local
// target. The session, its stream table and its relay run on the registry's
// I/O thread; a request's exchange with the local target may run on a local
// thread (its lane) and hands its answer back through the outbox.
//
// Locks, none of them held while another is taken: the outbox's (`Outbox::m`,
// taken on any lane), the pool's (`LocalPool`), each body queue's and each
// cancel scope's; the registry's lock (`TunnelRegistry::lock`) is taken by
// the records and events the session files, with none of these held.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "infrastructure/tunnel/engine_parts.hpp"
#include "infrastructure/tunnel/io.hpp"
#include "infrastructure/tunnel/local_pool.hpp"
#include "infrastructure/tunnel/relay_link.hpp"
#include "support/async/bounded_queue.hpp"

namespace brevane_lib::infrastructure::tunnel {

// A relayed body frame, or a WebSocket message, on its way to the local side.
struct Item {
    std::string data;
    bool text = false;
    std::size_t size() const { return data.size(); }
};

// Fed on the session's thread and drained on the thread of the request it
// belongs to, which may be another.
using BodyQueue = support::async::BoundedQueue<Item>;

struct StreamEntry {
    bool ws = false;
    std::shared_ptr<BodyCapture> capture;
    std::shared_ptr<CancelScope> token;
    std::shared_ptr<BodyQueue> queue;  // none for a request without a body
    bool next_text = false;            // the next data frame of a WebSocket stream is a text message
    bool body_done = false;            // "req_end" came: later frames are dropped, a "cancel" still counts
};

// A request's answer as it leaves for the relay: its messages and its
// record, finished on the session's thread once the messages are written.
struct Answer {
    std::vector<Outgoing> messages;
    // The record's error when the messages could not be sent.
    std::optional<std::string> unsent;
    TunnelRequestRecord rec;
    std::shared_ptr<BodyCapture> capture;
    std::shared_ptr<CancelScope> scope;
    std::chrono::steady_clock::time_point start;
};

// Answers from the local threads wait here; the first of a batch posts one
// task to the session's thread that sends all that came meanwhile in one
// write.
struct Outbox {
    // A leaf lock (see above); what it guards is swapped out under it.
    std::mutex m;
    std::vector<Answer> answers;
    bool draining = false;
};

// The loop a request is forwarded on.
struct Lane {
    Executor ex;
    std::size_t index = 0;
};

struct Session {
    platform::AppHandle* app;
    TunnelRegistry* registry;
    TunnelOwner owner;
    std::string local_host;
    std::uint16_t local_port;
    std::shared_ptr<Relay> relay;
    std::shared_ptr<TunnelCounters> counters;
    std::shared_ptr<CancelScope> token;
    Executor ex;
    std::unique_ptr<LocalPool> pool;
    std::unordered_map<std::uint64_t, StreamEntry> streams;
    TunnelIo* io = nullptr;
    std::size_t next_lane = 0;
    std::unique_ptr<Outbox> outbox = std::make_unique<Outbox>();

    // Requests placed and not yet finished; read and written on the
    // session's thread only.
    std::size_t in_flight = 0;

    // Lane 0 is the session's own thread, the others the local threads.
    std::size_t local_lanes() const { return io ? io->local_loops() : 0; }
    std::size_t lanes() const { return 1 + local_lanes(); }
    Lane lane_at(std::size_t i) { return {i == 0 ? ex : io->local(i - 1), i}; }
    // A request that comes while no other is in flight runs on the session's
    // own thread: there is nothing for a local thread to run beside, and
    // handing it over and its answer back would take a thread switch each
    // way. One that comes while others are in flight goes to a local thread,
    // as its work would otherwise hold up the relay's: it takes a kept
    // connection of any local thread and runs on that connection's thread;
    // with none kept, the local threads take turns.
    std::pair<Lane, std::shared_ptr<LocalConn>> place(bool check) {
        const std::size_t locals = local_lanes();
        if (in_flight++ == 0 || locals == 0) return {lane_at(0), pool->take(pool_key, check, 0, 1)};
        std::size_t turn = next_lane++ % locals;
        auto conn = pool->take(pool_key, check, 1, locals, turn);
        return {lane_at(conn ? conn->lane : 1 + turn), std::move(conn)};
    }
    // Made once: every request takes and gives back a pooled connection,
    // and every one names its owner in its events.
    std::string pool_key = local_host + ":" + std::to_string(local_port);
    std::string key = owner_key(owner);
};

enum class SessionEnd { cancelled, disconnected, fatal };

// Reads the relay until the session ends (the engine cancelled, the relay
// gone, or the session over for good), starting a task for each stream.
boost::asio::awaitable<std::pair<SessionEnd, std::string>> run_session(std::shared_ptr<Session> s,
                                                                       std::shared_ptr<CancelScope> engine);

// Forwards one relayed request on its lane and sends its answer.
boost::asio::awaitable<void> run_request(std::shared_ptr<Session> s, Lane lane, std::shared_ptr<LocalConn> kept,
                                         Control req, std::optional<std::string> client_ip,
                                         std::shared_ptr<BodyCapture> capture, std::shared_ptr<CancelScope> scope,
                                         std::shared_ptr<BodyQueue> body, std::int64_t started_at);

// Passes one relayed WebSocket through to the local target, on the session's thread.
boost::asio::awaitable<void> run_ws(std::shared_ptr<Session> s, Control open, std::shared_ptr<CancelScope> scope,
                                    std::shared_ptr<BodyQueue> inbound);

}  // namespace brevane_lib::infrastructure::tunnel
