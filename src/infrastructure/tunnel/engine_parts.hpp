#pragma once
// What the registry (engine.cpp) and the network side (engine_loop.cpp) share: a
// runtime entry and the launch and stop of an owner's tasks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/tunnel/engine.hpp"

namespace brevane_lib::infrastructure::tunnel {

class EngineHandle;

// The page's request and WebSocket events leave the I/O thread as they are
// (records, not JSON) and are written and sent here, in the order they were
// queued: the I/O thread only moves them in. A window's events go to the
// page as one "batch" event, so a busy tunnel costs this thread and the page
// one message a window, not one an event.
class TunnelEvents {
  public:
    // `dropped_only` carries a record pushed out of the log while no view
    // shows the traffic: nothing is sent for it.
    enum class Kind : std::uint8_t { req_start, req_end, ws_open, ws_close, dropped_only };
    struct Event {
        platform::AppHandle* app = nullptr;
        std::string key;
        Kind kind = Kind::req_start;
        std::shared_ptr<const TunnelRequestRecord> record;  // req_end
        // The record this one pushed out of the log: freed here, not on the
        // I/O thread, as it is a few dozen allocations.
        std::shared_ptr<const TunnelRequestRecord> dropped;
        TunnelRequestStart start;  // req_start; the ws events' id and path
    };

    TunnelEvents();
    ~TunnelEvents();
    TunnelEvents(const TunnelEvents&) = delete;
    TunnelEvents& operator=(const TunnelEvents&) = delete;

    void push(Event e);

    // What a batch does with each of its events. A view draws a batch's
    // newest rows and the page's list holds what it is sent, so a batch
    // carries no more of an owner's ends than a view shows before it is
    // scrolled (kBatchEnds); the page takes the rest from the program's log
    // when it needs them. Left out: a request's start when its end follows in
    // the same batch (the page would add and remove it in one update), and an
    // owner's ends past its newest kBatchEnds, which are counted, those whose
    // start went in an earlier batch by id (`unsent_open_end`: the page lists
    // that request in flight until it hears it ended).
    enum class Use : std::uint8_t { send, skip, unsent_end, unsent_open_end };
    // About two screens of the view's rows. A busy tunnel's batch held up to
    // the list's 500 before, and its message, which the page reads and parses
    // whole, was most of what a batch cost the page.
    static constexpr std::size_t kBatchEnds = 50;
    static std::vector<Use> batch_uses(const std::vector<Event>& batch);

    // The batch's messages, one a page (handle) in the order the events were
    // queued: the "batch" event's text, its payload the events sent and, for
    // each owner that had ends left out, one "req_skipped" after them.
    struct Message {
        platform::AppHandle* app;
        std::string text;
    };
    static std::vector<Message> batch_messages(const std::vector<Event>& batch);

    // How long the events after a batch of `last_batch` events are gathered
    // before they are sent: a view draws each batch whole, so a busy tunnel's
    // batches come less often (each costs the page about the same however
    // many requests it holds), a quiet one's rows as soon as before.
    static std::chrono::milliseconds gather_window(std::size_t last_batch);

  private:
    void run();
    static std::string event_text(const Event& e);

    // A leaf lock: events are pushed with no other lock held, and written
    // and sent after it is let go.
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> queue_;
    bool stop_ = false;
    std::thread thread_;
};

struct EngineInputs {
    TunnelOwner owner;
    std::string local_host;
    std::uint16_t local_port = 0;
    std::string subdomain;
    std::string reclaim_key;
    bool explicit_subdomain = false;
    std::shared_ptr<AccessTokenSlot> token_slot;
    std::shared_ptr<TunnelCounters> counters;
    std::shared_ptr<std::atomic<std::int64_t>> online_since;
    // Set once the engine has given up by itself (status "error").
    std::shared_ptr<std::atomic<bool>> ended;
};

struct TunnelRuntime {
    TunnelStatus stored_status;
    std::shared_ptr<AccessTokenSlot> token_slot;
    std::shared_ptr<TunnelCounters> counters;
    std::shared_ptr<std::atomic<std::int64_t>> online_since;
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_ptr<EngineHandle> engine;
};

TunnelStatus snapshot_status(const TunnelRuntime& rt);

// Starts the engine and statistics tasks of an owner on the I/O thread.
std::shared_ptr<EngineHandle> launch_engine(TunnelRegistry& registry, platform::AppHandle& app, EngineInputs in);
// Cancels everything the owner runs; safe from any thread, more than once.
void stop_engine(const std::shared_ptr<EngineHandle>& engine);

}  // namespace brevane_lib::infrastructure::tunnel
