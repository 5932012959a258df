#pragma once
// What every worker loop of the engine shares, whichever HTTP path carries its
// requests: the users it is asked for, the run's budget and pace, and the
// batched hand-over of outcomes to the figures.
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/response_groups.hpp"
#include "engine/token_bucket.hpp"

namespace brevane_meter::engine {

// How many redirects a transfer follows before it fails.
inline constexpr int kMaxRedirects = 10;

// The method a redirect sends its next hop with, and whether the body goes
// along: a 303 turns everything but a HEAD into a GET, a 301 or 302 turns a
// POST into a GET (as browsers do); any other redirect keeps both.
inline bool redirect_keeps_body(int status, std::string& method) {
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        return false;
    }
    return true;
}

inline bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Engine::Loop {
    using Clock = std::chrono::steady_clock;
    explicit Loop(Engine& e) : eng(e) {}
    virtual ~Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    virtual void run() = 0;
    virtual void wake() = 0;  // safe from any thread

    Engine& eng;
    std::atomic<int64_t> want{0};
    std::atomic<int64_t> alive{0};
    std::thread thread;

    // Outcomes wait here briefly and reach the figures in one go: recording one
    // by one had every worker fight over the same lock and counters. A batch
    // older than kBatchAge goes when the loop next looks or is about to block;
    // a younger one may wait out that block (at most the 50 ms a wait lasts).
    static constexpr size_t kBatchMax = 256;
    static constexpr auto kBatchAge = std::chrono::milliseconds(2);
    std::vector<metrics::StampedResult> batch;
    Clock::time_point batch_since{};
    int64_t in_flight_delta = 0;

    void record(metrics::Result r, Clock::time_point now) {
        latency_ns += (static_cast<double>(r.latency_ns) - latency_ns) / 32;
        --in_flight_delta;
        if (batch.empty()) batch_since = now;
        batch.push_back({std::move(r), now});
        if (batch.size() >= kBatchMax) flush();
    }
    void flush() {
        for (auto* agg : {&eng.agg_, eng.opts_.also}) {
            if (!agg) continue;
            if (in_flight_delta) agg->add_in_flight(in_flight_delta);
            agg->record_batch(batch);
        }
        in_flight_delta = 0;
        batch.clear();
    }
    void flush_if_due(Clock::time_point now) {
        if (!batch.empty() && now - batch_since >= kBatchAge) flush();
    }
    // The response groups this worker has handed a sample of to the figures
    // (response_groups.hpp): an answer's result gets its group from
    // groups.hand_over before it is recorded.
    KnownGroups groups;

    // A request that could not be sent at all (a deadline already passed): it
    // never counted as in flight.
    void record_unsent(metrics::Result r) {
        eng.agg_.record(r);
        if (eng.opts_.also) eng.opts_.also->record(r);
    }

    // Takes one request off the run's budget; false when it is spent.
    bool take_budget() {
        if (!eng.remaining_) return true;
        if (eng.remaining_->fetch_sub(1) - 1 < 0) {
            eng.signal_done();
            return false;
        }
        return true;
    }

    // The next request of the fixed list, in rotation across all users.
    size_t pick() {
        if (eng.reqs_.size() <= 1) return 0;
        return eng.idx_.fetch_add(1, std::memory_order_relaxed) % eng.reqs_.size();
    }

    // One wait on the loop's event set, until `until` at the latest (and never
    // more than 50 ms, so the loop looks at its users again). The wait blocks
    // after at most two quick looks (below): looking again and again with a
    // zero time-out while answers were due cost more than ten empty looks and
    // as many clock reads a request, more CPU than the sleeps it saved; a
    // ready event set returns at once either way.
    //
    // The batch's age never sets the wait's end: when answers take longer than
    // kBatchAge (a slow server, or a busy machine that leaves the server and
    // this loop waiting for a core), that woke the loop once per request only
    // to hand one outcome over, doubling the CPU a request costs. A batch old
    // enough goes just before the wait instead, which costs no wake-up.
    //
    // `woke` is when the last wait ended: answers found then arrived by then,
    // so it times their headers and stamps their outcomes, and the loop's
    // checks after the wait compare with it; a wake-up reads the clock once.
    //
    // With several answers due, two quick looks come first: a look costs a
    // fraction of going to sleep and being woken, and with answers arriving
    // every few microseconds they often find one (at 64 connections they
    // halved the sleeps a request); they read no clock.
    //
    // With many answers due from a server on this machine and none ready
    // after the looks, an unpaced loop naps (kNap, on a timer of its own) and
    // looks once more before it blocks. A loop blocked in epoll_wait is woken
    // by the first answer that arrives, and over loopback that wake-up is
    // paid on the core that sent the answer: a local server busy on cores of
    // its own spent a tenth of its time per request waking this loop, and
    // served that much less. A nap is paid on this loop's core, is woken by
    // no answer, and the answers that came meanwhile are all taken in the one
    // look after it; the loop's own CPU a request stayed as it was.
    // A nap also holds back the answers that came during it, so it is only
    // taken while it is short against the time answers take anyway (its own
    // length, timer slack included, at most two thirds of the latency): at 16
    // connections, where the server still waited for the client, naps halved
    // the rate. A remote server's wake-ups are paid by no core of the server,
    // so there a nap would only hold answers back. A nap that finds nothing
    // is not tried again until a wait brings several answers at once, so a
    // slow server costs no more wake-ups than before. Paced loops never nap:
    // their sends are due to the microsecond and their latency is timed from
    // the due time.
    static constexpr int64_t kNapWhenDue = 8;
    static constexpr auto kNap = std::chrono::microseconds(20);
    static constexpr double kNapShare = 1.5;  // latency / nap length at least this
    bool server_here = false;                 // every connection so far went to a loopback address
    bool nap_pays = true;
    double latency_ns = 0;                        // of the recent answers, averaged
    double nap_ns = 3.5 * kNap.count() * 1000.0;  // a nap's own length, averaged; slack makes it longer
    static constexpr int kLooks = 2;
    static constexpr int64_t kLookWhenDue = 4;
    Clock::time_point woke = Clock::now();
    int wait_events(int ep, epoll_event* events, int max, Clock::time_point until, int64_t due) {
        auto timeout = std::chrono::nanoseconds(std::chrono::milliseconds(50));
        if (until != Clock::time_point::max()) {
            woke = Clock::now();
            timeout = std::clamp<std::chrono::nanoseconds>(until - woke, std::chrono::nanoseconds(0), timeout);
        }
        flush_if_due(woke);
        int n = 0;
        if (due >= kLookWhenDue && timeout.count() > 0)
            for (int k = 0; k < kLooks && n == 0; ++k) n = epoll_wait(ep, events, max, 0);
        if (n == 0 && server_here && nap_pays && due >= kNapWhenDue && timeout > kNap && !eng.schedule_ &&
            !eng.limiter_ && latency_ns >= kNapShare * nap_ns) {
            constexpr timespec nap{0, std::chrono::nanoseconds(kNap).count()};
            const auto from = Clock::now();
            clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);
            nap_ns += (static_cast<double>(std::chrono::nanoseconds(Clock::now() - from).count()) - nap_ns) / 8;
            n = epoll_wait(ep, events, max, 0);
            if (n == 0) {
                nap_pays = false;
                timeout -= kNap;
            }
        }
        if (n == 0) {
            n = wait_precisely(ep, events, max, timeout);
            if (n > 1) nap_pays = true;
        }
        if (n < 0) {
            // No event set (descriptors ran out): the deadlines still end the
            // transfers; only keep this from spinning.
            if (errno != EINTR)
                std::this_thread::sleep_for(std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(1), timeout));
            n = 0;
        }
        woke = Clock::now();
        return n;
    }

    // A wait to the nanosecond where the kernel has one: epoll_wait's whole
    // milliseconds, rounded up, made every paced send up to 1 ms late, and the
    // lateness is timed as latency. Kernels before 5.11 fall back to them.
    static int wait_precisely(int ep, epoll_event* events, int max, std::chrono::nanoseconds timeout) {
        static std::atomic<bool> precise{true};
        if (precise.load(std::memory_order_relaxed)) {
            const auto s = std::chrono::duration_cast<std::chrono::seconds>(timeout);
            const timespec ts{static_cast<time_t>(s.count()), static_cast<long>((timeout - s).count())};
            const int n = epoll_pwait2(ep, events, max, &ts, nullptr);
            if (n >= 0 || errno != ENOSYS) return n;
            precise.store(false, std::memory_order_relaxed);
        }
        return epoll_wait(ep, events, max,
                          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
    }

    // A paced loop's waits end when its next send is due. The kernel lets a
    // thread's timers run up to 50 µs late by default, to bundle wake-ups; at
    // a fixed rate that lateness is timed as the requests' latency (timed from
    // when they were due), so paced loops ask for their timers on time.
    void precise_timers_if_paced() const {
        if (eng.schedule_ || eng.limiter_) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }

    // Whether a fixed-list user may send now. At a fixed rate `due` learns the
    // send's due time; when it must wait, `next_wake` learns until when.
    bool paced(Clock::time_point& next_wake, std::optional<Clock::time_point>& due) {
        std::chrono::nanoseconds wait{0};
        if (eng.schedule_) {
            due = eng.schedule_->try_take(Clock::now(), &wait);
            if (due) return true;
        } else if (eng.limiter_) {
            wait = eng.limiter_->try_take(Clock::now());
            if (wait.count() <= 0) return true;
        } else {
            return true;
        }
        next_wake = std::min(next_wake, Clock::now() + wait);
        return false;
    }
};

// The engine's built-in HTTP/1.1 path: plain TCP and TLS, keep-alive, a fixed
// list of requests, no proxy. Each worker runs one epoll loop over
// non-blocking sockets; every request is written to wire form once and reused,
// answers are parsed as they arrive and their bodies only counted and sampled.
// It follows redirects and judges answers exactly as the libcurl path does
// (fast_path.cpp).

// The run's requests prepared for the built-in path, or nothing (with the
// reason in `why`) when some request needs what only libcurl offers.
std::unique_ptr<FastPlan, FastPlanDeleter> make_fast_plan(const Options& opts,
                                                          const std::vector<httpfile::Request>& reqs, std::string* why);

std::unique_ptr<Engine::Loop> make_fast_loop(Engine& eng, const FastPlan& plan);

}  // namespace brevane_meter::engine
