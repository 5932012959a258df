// The network side of tunnels: the relay WebSocket (Beast over the server
// kit's client stream), the engine loop, the relay session with its stream
// table, forwarding to the local target over pooled connections, WebSocket
// passthrough, and replay. The relays, sessions and engines run on the
// registry's I/O thread (`tunnel-io`); a relayed request's exchange with the
// local target runs there too when it is alone in flight, else on one of the
// local threads beside it, when the program may use more than one core.
// Cancellation travels through a tree of Cancel scopes whose hooks close the
// sockets and wake the timers a task waits on, each on the thread of the task
// that set it.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include "infrastructure/tunnel/engine_parts.hpp"
#include "platform/app.hpp"
#include "platform/log.hpp"
#include "support/net/stream_client.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = support::net::detail;
namespace rt = support::runtime;
using asio::awaitable;
using boost::system::error_code;
// The I/O thread's own executor. It runs on that one thread only, so what an
// owner runs is serial on it without a strand's lock and queue per handler.
using Executor = asio::io_context::executor_type;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// ---- the registry's threads -------------------------------------------------

// The loop a thread runs, set once by each of the registry's threads: a
// cancel hook runs on the loop its wait belongs to.
thread_local asio::io_context* t_home = nullptr;

// An io_context whose pending work can be let go before any loop is
// destroyed: a session's task on one loop holds sockets of another.
class Loop : public asio::io_context {
  public:
    Loop() : asio::io_context(1) {}
    using asio::io_context::shutdown;
};

// How many threads forward requests to local targets beside the one that
// runs the relays: one a core but the relays' own, at most four; none on one
// core, where a second thread only passes each request from one thread to
// the other. (Four local threads on two cores cost a third more a request
// than one, for no more requests a second.)
std::size_t local_threads(int wanted) {
    if (wanted >= 0) return static_cast<std::size_t>(wanted);
    std::size_t cores = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = std::max(1, CPU_COUNT(&set));
    return std::min<std::size_t>(cores - 1, 4);
}

// One thread (`tunnel-io`) runs every relay WebSocket, session and engine, so
// an owner's relay reads and writes and its stream table stay serial without
// a lock. A relayed request that comes while others of its session are in
// flight is forwarded on one of the `tunnel-local` threads (each its own
// loop): writing it to the local target, which wakes that server on the
// writer's time, and reading the answer run beside the relay's work, and a
// finished answer comes back in one hand-off. A request alone in flight is
// forwarded on `tunnel-io` itself, with no hand-off either way. WebSocket
// passthrough and replay stay on `tunnel-io`; so does everything when there
// is no local thread.
class TunnelIo {
  public:
    explicit TunnelIo(int wanted) {
        std::size_t n = local_threads(wanted);
        loops_.reserve(n + 1);
        start("tunnel-io");
        for (std::size_t i = 0; i < n; ++i) start("tunnel-local");
    }
    ~TunnelIo() {
        for (auto& l : loops_) {
            l->work.reset();
            l->ioc.stop();
        }
        for (auto& l : loops_) l->thread.join();
        for (auto& l : loops_) l->ioc.shutdown();
    }
    Executor executor() { return loops_.front()->ioc.get_executor(); }
    std::size_t local_loops() const { return loops_.size() - 1; }
    Executor local(std::size_t i) { return loops_[i + 1]->ioc.get_executor(); }

  private:
    struct Thread {
        Loop ioc;
        asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
        std::thread thread;
    };
    void start(const char* name) {
        auto& l = *loops_.emplace_back(std::make_unique<Thread>());
        l.thread = std::thread([&l, name] {
            ::pthread_setname_np(::pthread_self(), name);
            t_home = &l.ioc;
            l.ioc.run();
        });
    }
    std::vector<std::unique_ptr<Thread>> loops_;
};

TunnelRegistry::TunnelRegistry() = default;
TunnelRegistry::~TunnelRegistry() = default;
TunnelIo& TunnelRegistry::io() {
    std::call_once(io_once_, [this] { io_ = std::make_unique<TunnelIo>(limits.local_threads); });
    return *io_;
}

namespace {

// ---- cancellation -----------------------------------------------------------

// Cancelling runs the hooks of this scope and of every scope below it; a
// scope made below a cancelled one starts cancelled. A scope may be cancelled
// from any of the registry's threads: each hook runs on the thread that set
// it (at once when that is the cancelling one, else posted to it), since what
// it closes or wakes is that thread's. A hook posted after its wait ended is
// skipped; one set on a scope already cancelled is posted, so it runs once
// its task is waiting.
class Cancel {
  public:
    bool cancelled() const { return flag_.load(std::memory_order_acquire); }
    std::shared_ptr<Cancel> child() {
        auto c = std::make_shared<Cancel>();
        std::lock_guard l(m_);
        if (cancelled()) {
            c->flag_ = true;
            return c;
        }
        // A session makes a child per request and lives for hours: the
        // children that ended are dropped once their list has doubled, or
        // each would keep its memory (a weak reference holds it) until the
        // session ends.
        if (children_.size() >= prune_at_) {
            std::erase_if(children_, [](const std::weak_ptr<Cancel>& w) { return w.expired(); });
            prune_at_ = std::max<std::size_t>(16, children_.size() * 2);
        }
        children_.push_back(c);
        return c;
    }

    // What a hook is: its work, the loop it runs on and whether its wait is
    // still on (read and written on that loop only).
    struct Hook {
        std::function<void()> f;
        asio::io_context* home = t_home;
        bool live = true;
    };
    std::shared_ptr<Hook> on_cancel(std::function<void()> f) {
        auto h = std::make_shared<Hook>();
        h->f = std::move(f);
        {
            std::lock_guard l(m_);
            if (!cancelled()) {
                hooks_.push_back(h);
                return h;
            }
        }
        later(h);
        return h;
    }
    // Hooks live as long as one wait: there are a few at a time.
    void off(const std::shared_ptr<Hook>& h) {
        h->live = false;
        std::lock_guard l(m_);
        if (auto it = std::find(hooks_.begin(), hooks_.end(), h); it != hooks_.end()) hooks_.erase(it);
    }
    void cancel() {
        std::vector<std::shared_ptr<Hook>> hooks;
        std::vector<std::weak_ptr<Cancel>> children;
        {
            std::lock_guard l(m_);
            if (cancelled()) return;
            flag_.store(true, std::memory_order_release);
            hooks = std::move(hooks_);
            children = std::move(children_);
        }
        for (auto& h : hooks) {
            if (h->home == t_home) {
                if (h->live) h->f();
            } else {
                later(h);
            }
        }
        for (auto& w : children)
            if (auto c = w.lock()) c->cancel();
    }

  private:
    static void later(const std::shared_ptr<Hook>& h) {
        if (!h->home) {
            // Not one of the registry's threads: nothing of it runs elsewhere.
            if (h->live) h->f();
            return;
        }
        asio::post(*h->home, [h] {
            if (h->live) h->f();
        });
    }

    std::mutex m_;
    std::atomic<bool> flag_ = false;
    std::size_t prune_at_ = 16;
    std::vector<std::shared_ptr<Hook>> hooks_;
    std::vector<std::weak_ptr<Cancel>> children_;
};

// A hook that lives as long as the wait it guards, on the thread that set it.
class OnCancel {
  public:
    OnCancel(std::shared_ptr<Cancel> c, std::function<void()> f) : c_(std::move(c)), h_(c_->on_cancel(std::move(f))) {}
    ~OnCancel() { c_->off(h_); }
    OnCancel(const OnCancel&) = delete;
    OnCancel& operator=(const OnCancel&) = delete;

  private:
    std::shared_ptr<Cancel> c_;
    std::shared_ptr<Cancel::Hook> h_;
};

// Waits until woken (the timer cancelled) or the time passes.
awaitable<void> sleep_until_woken(asio::steady_timer& t) { co_await t.async_wait(tuple_awaitable); }

// ---- a bounded queue between the session and one stream's task --------------

struct Item {
    std::string data;
    bool text = false;
};

// Fed on the session's thread and drained on the thread of the request it
// belongs to, which may be another: a waiter is woken on its own thread.
class Queue {
  public:
    Queue(std::size_t items, std::size_t bytes) : max_items_(items), max_bytes_(bytes) {}

    // Waits while full; false when the queue closed or the scope was cancelled.
    awaitable<bool> push(Item item, const std::shared_ptr<Cancel>& scope) {
        while (true) {
            std::shared_ptr<Waiter> woken, mine;
            {
                std::lock_guard l(m_);
                if (closed_ || scope->cancelled()) co_return false;
                if (!full()) {
                    bytes_ += item.data.size();
                    items_.push_back(std::move(item));
                    woken = std::exchange(recv_waiter_, nullptr);
                } else {
                    mine = send_waiter_ = std::make_shared<Waiter>();
                }
            }
            if (!mine) {
                wake(woken);
                co_return true;
            }
            co_await wait(mine, scope);
        }
    }
    // The next item; none once closed and drained, or when the scope is cancelled.
    awaitable<std::optional<Item>> pop(const std::shared_ptr<Cancel>& scope) {
        while (true) {
            std::shared_ptr<Waiter> woken, mine;
            std::optional<Item> out;
            {
                std::lock_guard l(m_);
                if (scope->cancelled()) co_return std::nullopt;
                if (!items_.empty()) {
                    out = std::move(items_.front());
                    items_.pop_front();
                    bytes_ -= out->data.size();
                    woken = std::exchange(send_waiter_, nullptr);
                } else if (closed_) {
                    co_return std::nullopt;
                } else {
                    mine = recv_waiter_ = std::make_shared<Waiter>();
                }
            }
            if (!mine) {
                wake(woken);
                co_return out;
            }
            co_await wait(mine, scope);
        }
    }
    void close() {
        std::shared_ptr<Waiter> r, s;
        {
            std::lock_guard l(m_);
            closed_ = true;
            r = std::exchange(recv_waiter_, nullptr);
            s = std::exchange(send_waiter_, nullptr);
        }
        wake(r);
        wake(s);
    }

  private:
    // One wait of one side; what it holds is touched on its own thread only.
    struct Waiter {
        asio::io_context* home = t_home;
        asio::steady_timer* timer = nullptr;
        bool woken = false;
    };
    static awaitable<void> wait(std::shared_ptr<Waiter> w, const std::shared_ptr<Cancel>& scope) {
        asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        OnCancel hook(scope, [&t] { t.cancel(); });
        if (w->woken) co_return;
        w->timer = &t;
        co_await sleep_until_woken(t);
        w->timer = nullptr;
    }
    static void wake(const std::shared_ptr<Waiter>& w) {
        if (!w) return;
        auto run = [w] {
            w->woken = true;
            if (w->timer) w->timer->cancel();
        };
        // A waiter on another thread is woken there, once it waits: its
        // registration and its wait happen with no step of its own between.
        if (!w->home || w->home == t_home)
            run();
        else
            asio::post(*w->home, std::move(run));
    }
    bool full() const { return items_.size() >= max_items_ || bytes_ >= max_bytes_; }

    std::mutex m_;
    std::size_t max_items_, max_bytes_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    std::deque<Item> items_;
    std::shared_ptr<Waiter> send_waiter_;
    std::shared_ptr<Waiter> recv_waiter_;
};

// ---- the relay connection -----------------------------------------------------

inline constexpr std::size_t kRelayWriteBuffer = 128 * 1024;
// The session's read buffer keeps up to this much room between messages.
inline constexpr std::size_t kKeptReadBuffer = 1024 * 1024;

using RelaySocket = websocket::stream<net::Stream>;

// The relay connection under the WebSocket. While gathering, what the
// WebSocket writes (whole frames, masked) is kept here and reported written;
// the next write that is not gathered takes it along, so messages framed one
// by one leave in one write. That last write is the WebSocket's own, under
// its own write lock, so a Pong it sends meanwhile cannot come between.
class GatherStream final : public net::ClientStream {
  public:
    explicit GatherStream(net::Stream inner) : inner_(std::move(inner)) {}
    void gather(bool on) { gathering_ = on; }

    net::Stream::executor_type executor() override { return inner_.impl().executor(); }
    void read_some(asio::mutable_buffer buffer, net::Stream::IoHandler handler) override {
        inner_.impl().read_some(buffer, std::move(handler));
    }
    void write_some(const net::WriteBuffers& buffers, net::Stream::IoHandler handler) override {
        if (gathering_) {
            std::size_t n = 0;
            for (const auto& b : buffers) {
                kept_.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
            }
            asio::post(executor(), [h = std::move(handler), n]() mutable { std::move(h)(error_code{}, n); });
            return;
        }
        if (kept_.size() == sent_) {
            inner_.impl().write_some(buffers, std::move(handler));
            return;
        }
        flush(buffers, std::move(handler));
    }
    void async_teardown(beast::role_type role, net::Stream::DoneHandler handler) override {
        inner_.impl().async_teardown(role, std::move(handler));
    }
    void teardown(beast::role_type role, error_code& ec) override { inner_.impl().teardown(role, ec); }
    void expires_at(net::Stream::Clock::time_point when) override { inner_.impl().expires_at(when); }
    void expires_after(net::Stream::Clock::duration d) override { inner_.impl().expires_after(d); }
    void expires_never() override { inner_.impl().expires_never(); }
    void close() override { inner_.close(); }
    std::string peer_address() override { return inner_.impl().peer_address(); }
    void connect(const Endpoints& endpoints, net::Stream::DoneHandler handler) override {
        net::client_side(inner_).connect(endpoints, std::move(handler));
    }
    error_code name_server(const std::string& host) override { return net::client_side(inner_).name_server(host); }
    void handshake(net::Stream::DoneHandler handler) override {
        net::client_side(inner_).handshake(std::move(handler));
    }
    void no_delay() override { net::client_side(inner_).no_delay(); }
    void hold_writes(bool hold) override { net::client_side(inner_).hold_writes(hold); }

  private:
    // What was kept, then as much of `buffers` as fits in one write; reports
    // only the bytes of `buffers` written.
    void flush(net::WriteBuffers buffers, net::Stream::IoHandler handler) {
        net::WriteBuffers all;
        all.items[all.count++] = asio::const_buffer(kept_.data() + sent_, kept_.size() - sent_);
        for (const auto& b : buffers) {
            if (all.count == all.items.size()) break;
            all.items[all.count++] = b;
        }
        inner_.impl().write_some(all, [this, buffers, h = std::move(handler)](error_code ec, std::size_t n) mutable {
            std::size_t left = kept_.size() - sent_;
            if (n < left) {
                sent_ += n;
                if (ec) {
                    std::move(h)(ec, 0);
                    return;
                }
                flush(buffers, std::move(h));
                return;
            }
            kept_.clear();
            sent_ = 0;
            if (kept_.capacity() > kKeptWrite) kept_.shrink_to_fit();
            std::move(h)(ec, n - left);
        });
    }

    static constexpr std::size_t kKeptWrite = 256 * 1024;
    net::Stream inner_;
    bool gathering_ = false;
    std::string kept_;
    std::size_t sent_ = 0;
};

// One message for the relay: a control record (text) or a data frame (binary).
struct Outgoing {
    std::string data;
    bool binary = false;
};

// The relay WebSocket with one writer at a time: each message is written
// whole, in the order its senders asked. Messages that are ready together (an
// answer's "res", its body and "res_end") leave in one write, and so does
// everything other tasks ask to send while a write is under way: the writer
// takes it all in its next round. The relay is then woken once for many
// messages and reads them at once.
class Relay {
  public:
    Relay(RelaySocket ws, GatherStream* gather) : ws_(std::move(ws)), gather_(gather) {}
    RelaySocket& ws() { return ws_; }

    // How many of the messages were written: all or none, as they leave together.
    awaitable<std::size_t> send_all(std::vector<Outgoing> messages) {
        if (broken_) co_return 0;
        Pending mine{std::move(messages)};
        if (writing_) {
            asio::steady_timer t(ws_.get_executor(), asio::steady_timer::time_point::max());
            mine.wake = &t;
            queue_.push_back(&mine);
            co_await sleep_until_woken(t);
            co_return mine.written;
        }
        writing_ = true;
        // Only the one writing sender uses it: kept, so a round allocates nothing.
        auto& round = round_;
        round.assign(1, &mine);
        while (true) {
            bool ok = !broken_ && co_await write_round(round);
            // A sender woken here reads its count once it runs again; its
            // entry lives in its own frame until then.
            for (auto* p : round) {
                p->written = ok ? p->messages.size() : 0;
                if (p->wake) p->wake->cancel();
            }
            round.clear();
            if (queue_.empty() || broken_) break;
            round.assign(queue_.begin(), queue_.end());
            queue_.clear();
        }
        wake_queued();
        writing_ = false;
        co_return mine.written;
    }
    awaitable<bool> send(std::string message, bool binary) {
        std::vector<Outgoing> one;
        one.push_back({std::move(message), binary});
        co_return co_await send_all(std::move(one)) == 1;
    }
    awaitable<bool> send_control(const Control& c) { co_return co_await send(encode_control(c), false); }
    awaitable<bool> send_frame(std::uint64_t id, std::string_view payload) {
        co_return co_await send(encode_data_frame(id, payload), true);
    }
    // Drops the connection without a close handshake.
    void drop() {
        broken_ = true;
        ws_.next_layer().close();
        wake_queued();
    }

  private:
    struct Pending {
        std::vector<Outgoing> messages;
        asio::steady_timer* wake = nullptr;
        std::size_t written = 0;
    };

    // Frames are gathered up to this much, then written: many large frames
    // ready at once are not all copied.
    static constexpr std::size_t kGatherBytes = 256 * 1024;

    awaitable<bool> write_round(const std::vector<Pending*>& round) {
        std::size_t left = 0;
        for (const auto* p : round) left += p->messages.size();
        std::size_t kept = 0;
        for (const auto* p : round) {
            for (const auto& m : p->messages) {
                bool more = --left > 0 && kept + m.data.size() <= kGatherBytes;
                kept = more ? kept + m.data.size() : 0;
                gather_->gather(more);
                if (!co_await write(m.data, m.binary)) {
                    gather_->gather(false);
                    co_return false;
                }
            }
        }
        gather_->gather(false);
        co_return true;
    }
    void wake_queued() {
        for (auto* p : queue_) {
            p->written = 0;
            p->wake->cancel();
        }
        queue_.clear();
    }
    awaitable<bool> write(std::string_view message, bool binary) {
        ws_.binary(binary);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(message.data(), message.size()), tuple_awaitable);
        if (ec) broken_ = true;
        co_return !ec;
    }

    RelaySocket ws_;
    GatherStream* gather_;
    bool writing_ = false;
    bool broken_ = false;
    std::vector<Pending*> queue_;
    std::vector<Pending*> round_;
};

struct OpenError {
    std::string text;
    int http_status = 0;
};

std::string http_error_text(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return "HTTP error: " + std::to_string(status) + " " + std::string(reason);
}

awaitable<std::expected<std::shared_ptr<Relay>, OpenError>> open_relay(Executor ex, std::string url,
                                                                       std::string authorization,
                                                                       const TunnelLimits& limits,
                                                                       std::shared_ptr<Cancel> scope) {
    auto u = boost::urls::parse_uri(url);
    if (!u) co_return std::unexpected(OpenError{"HTTP format error: " + u.error().message()});
    std::string scheme(u->scheme());
    if (scheme != "ws" && scheme != "wss") co_return std::unexpected(OpenError{"URL error: URL scheme not supported"});
    std::string host(u->host());
    if (host.empty()) co_return std::unexpected(OpenError{"URL error: No host name in the URL"});
    std::string resolve_host = relay_dial_host(host);
    std::string port = u->has_port() ? std::string(u->port()) : (scheme == "wss" ? "443" : "80");
    std::string target(u->encoded_resource());
    if (target.empty()) target = "/";

    asio::ip::tcp::resolver resolver(ex);
    OnCancel stop_resolve(scope, [&resolver] { resolver.cancel(); });
    auto [rec, endpoints] = co_await resolver.async_resolve(resolve_host, port, tuple_awaitable);
    if (rec) co_return std::unexpected(OpenError{"IO error: " + rec.message()});
    if (endpoints.empty()) co_return std::unexpected(OpenError{"IO error: could not resolve to any address"});

    net::Stream stream = scheme == "wss" ? net::client_tls_stream(ex, true) : net::client_plain_stream(ex);
    bool closed = false;
    std::optional<OnCancel> stop_connect;
    stop_connect.emplace(scope, [&] {
        closed = true;
        stream.close();
    });
    stream.expires_after(std::chrono::seconds(limits.connect_seconds));
    auto& client = net::client_side(stream);
    auto cec = co_await asio::async_initiate<decltype(tuple_awaitable), void(error_code)>(
        [&](auto handler) { client.connect(endpoints, std::move(handler)); }, tuple_awaitable);
    if (std::get<0>(cec)) co_return std::unexpected(OpenError{"IO error: " + std::get<0>(cec).message()});
    // Each relayed answer is a few small messages ("res", frames, "res_end"):
    // with Nagle's delay the later ones wait for the relay's delayed ACK.
    client.no_delay();
    if (auto e = client.name_server(host); e) co_return std::unexpected(OpenError{"TLS error: Invalid DNS name"});
    auto hec = co_await asio::async_initiate<decltype(tuple_awaitable), void(error_code)>(
        [&](auto handler) { client.handshake(std::move(handler)); }, tuple_awaitable);
    if (std::get<0>(hec)) co_return std::unexpected(OpenError{"IO error: " + std::get<0>(hec).message()});

    stop_connect.reset();
    auto gather = std::make_unique<GatherStream>(std::move(stream));
    GatherStream* gathering = gather.get();
    RelaySocket ws(net::Stream(std::move(gather)));
    stop_connect.emplace(scope, [&] {
        closed = true;
        ws.next_layer().close();
    });
    websocket::stream_base::timeout t;
    t.handshake_timeout = std::chrono::seconds(limits.connect_seconds);
    t.idle_timeout = std::chrono::seconds(limits.relay_idle_seconds);
    t.keep_alive_pings = true;
    ws.set_option(t);
    ws.read_message_max(limits.max_relay_message);
    ws.auto_fragment(false);
    // A client masks what it sends, through this buffer: at the 4 KiB default
    // a 64 KiB data frame went out in sixteen writes.
    ws.write_buffer_bytes(kRelayWriteBuffer);
    ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
        req.set(http::field::authorization, authorization);
        req.set(http::field::user_agent, agent_text());
    }));
    websocket::response_type res;
    std::string host_header = host + (u->has_port() ? ":" + port : "");
    auto [wec] = co_await ws.async_handshake(res, host_header, target, tuple_awaitable);
    ws.next_layer().expires_never();
    if (wec) {
        if (wec == websocket::error::upgrade_declined && res.result_int() != 0)
            co_return std::unexpected(
                OpenError{http_error_text(static_cast<int>(res.result_int())), static_cast<int>(res.result_int())});
        if (closed) co_return std::unexpected(OpenError{"IO error: cancelled"});
        co_return std::unexpected(OpenError{"WebSocket protocol error: " + wec.message()});
    }
    co_return std::make_shared<Relay>(std::move(ws), gathering);
}

// ---- connections to the local target -------------------------------------------

// Where a host of a saved tunnel is reached: "localhost" tries IPv4 first,
// then IPv6, so a server listening on ::1 only is found too.
std::vector<std::string> local_candidates(const std::string& host) {
    if (is_localhost(host)) return {"127.0.0.1", "::1"};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return {host.substr(1, host.size() - 2)};
    return {host};
}

// An unbracketed IPv6 literal cannot stand in a URL.
bool usable_host(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') return host.back() == ']';
    return host.find(':') == std::string::npos && host.find_first_of(" /?#@") == std::string::npos;
}

std::string host_header(const std::string& host, std::uint16_t port) {
    std::string h = is_localhost(host) ? "localhost" : host;
    return port == 80 ? h : h + ":" + std::to_string(port);
}

// The request target as it goes out: rooted, the fragment dropped, "." and
// ".." resolved as the URL of the local target would have them, bytes a
// request line cannot hold percent-encoded.
std::string request_target(std::string_view path) {
    std::string rooted = rooted_path(path);
    if (auto hash = rooted.find('#'); hash != std::string::npos) rooted.resize(hash);
    rooted = resolved_path(rooted);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : rooted) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct LocalConn {
    explicit LocalConn(const Executor& ex) : stream(ex) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    // The answer's body is read into this, one piece at a time; it goes back
    // to the pool with the connection, so a request allocates none.
    std::unique_ptr<char[]> body_buffer;
    bool reused = false;
    // The loop its socket belongs to: a request that takes it runs there.
    std::size_t lane = 0;
};

inline constexpr std::size_t kBodyPiece = 64 * 1024;

// An idle pooled connection the peer has not closed meanwhile.
bool still_open(beast::tcp_stream& s) {
    char b;
    auto n = ::recv(s.socket().native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Idle connections kept per target: as many as a busy public side keeps in
// use at once, so a burst does not open and close connections by the dozen.
inline constexpr std::size_t kIdleLocalConnections = 64;

// Shared by the loops of a session: each kept connection is listed under its
// own loop (its lane), and a request that takes one runs on that loop.
class LocalPool {
  public:
    explicit LocalPool(std::size_t lanes) : lanes_(std::max<std::size_t>(lanes, 1)) {}

    // A kept connection of one of the `count` lanes from `first` on, looked
    // at from the one `turn` names. With `check`, a connection the peer has
    // closed meanwhile is dropped, not taken: a peek, one system call, a
    // connection looked at.
    std::shared_ptr<LocalConn> take(const std::string& key, bool check, std::size_t first, std::size_t count,
                                    std::size_t turn = 0) {
        while (true) {
            std::shared_ptr<LocalConn> c;
            {
                std::lock_guard l(m_);
                auto it = idle_.find(key);
                if (it == idle_.end() || it->second.count == 0) return nullptr;
                auto& kept = it->second;
                for (std::size_t i = 0; i < count && !c; ++i) {
                    auto& list = kept.lanes[(first + (turn + i) % count) % lanes_];
                    if (list.empty()) continue;
                    c = std::move(list.back());
                    list.pop_back();
                    --kept.count;
                }
            }
            if (!c) return nullptr;
            if (!check || still_open(c->stream)) {
                c->reused = true;
                return c;
            }
        }
    }
    // When the pool is full, a connection of a lane that keeps fewer than
    // another still stays, and the oldest of the lane that keeps the most
    // goes: the relay's own lane keeps a few while the local threads' lanes
    // fill the pool after a burst, and a lone request after it would
    // otherwise connect anew every time.
    void give(const std::string& key, std::shared_ptr<LocalConn> c) {
        std::shared_ptr<LocalConn> dropped;  // closed once the lock is let go
        std::lock_guard l(m_);
        auto& kept = idle_[key];
        if (kept.lanes.empty()) kept.lanes.resize(lanes_);
        auto& mine = kept.lanes[c->lane % lanes_];
        if (kept.count >= kIdleLocalConnections) {
            auto most = std::max_element(kept.lanes.begin(), kept.lanes.end(),
                                         [](const auto& a, const auto& b) { return a.size() < b.size(); });
            if (most->size() <= mine.size() + 1) return;
            dropped = std::move(most->front());
            most->erase(most->begin());
            --kept.count;
        }
        mine.push_back(std::move(c));
        ++kept.count;
    }

  private:
    struct Kept {
        std::vector<std::vector<std::shared_ptr<LocalConn>>> lanes;
        std::size_t count = 0;
    };
    std::mutex m_;
    std::size_t lanes_;
    std::unordered_map<std::string, Kept> idle_;
};

awaitable<std::expected<std::shared_ptr<LocalConn>, std::string>> connect_local(Executor ex, std::string host,
                                                                                std::uint16_t port,
                                                                                std::shared_ptr<Cancel> scope) {
    std::string last = "could not resolve to any address";
    for (const auto& candidate : local_candidates(host)) {
        if (scope->cancelled()) break;
        asio::ip::tcp::resolver resolver(ex);
        OnCancel stop_resolve(scope, [&resolver] { resolver.cancel(); });
        auto [rec, endpoints] = co_await resolver.async_resolve(
            candidate, std::to_string(port), asio::ip::resolver_base::numeric_service, tuple_awaitable);
        if (rec) {
            last = rec.message();
            continue;
        }
        auto conn = std::make_shared<LocalConn>(ex);
        OnCancel stop_connect(scope, [&conn] { conn->stream.close(); });
        auto [cec, ep] = co_await conn->stream.async_connect(endpoints, tuple_awaitable);
        if (!cec) {
            conn->stream.socket().set_option(asio::ip::tcp::no_delay(true));
            co_return conn;
        }
        last = cec.message();
    }
    if (scope->cancelled()) co_return std::unexpected(std::string("cancelled"));
    co_return std::unexpected(last);
}

using LocalRequest = http::request<http::buffer_body>;
inline constexpr std::size_t kMaxHeaderText = 65000;

std::expected<LocalRequest, std::string> build_local_request(const std::string& host, std::uint16_t port,
                                                             const std::string& method, const std::string& path,
                                                             const HeaderMap& headers) {
    if (!usable_host(host)) return std::unexpected("invalid host in the local target: " + host);
    auto pass = local_request_headers(headers);
    if (!pass) return std::unexpected(pass.error());
    LocalRequest req;
    req.version(11);
    req.method_string(valid_token(method) ? method : "GET");
    req.target(request_target(path));
    // The Host the public client sent reaches the local server unchanged, so
    // a server that routes by name sees the name it was called by; the local
    // target's own name only stands in for a request that carried none. One
    // Host at most: a server may read a second one differently from a proxy.
    std::optional<std::string> relayed_host;
    for (const auto& [name, values] : headers)
        if (beast::iequals(name, "host") && !values.empty() && !relayed_host) relayed_host = values.front();
    if (relayed_host && relayed_host->size() > kMaxHeaderText)
        return std::unexpected(std::string("header too large: host"));
    req.set(http::field::host, relayed_host ? *relayed_host : host_header(host, port));
    bool accept = false;
    for (const auto& [name, value] : *pass) {
        // The HTTP layer holds a name or a value of up to 64 KiB; a longer
        // one fails this request (answered 502), not the task unanswered.
        if (name.size() > kMaxHeaderText || value.size() > kMaxHeaderText)
            return std::unexpected("header too large: " + name);
        req.insert(name, value);
        if (beast::iequals(name, "accept")) accept = true;
    }
    if (!accept) req.set(http::field::accept, "*/*");
    req.keep_alive(true);
    return req;
}

// The one Content-Length of the relayed request, when it names one.
std::optional<std::uint64_t> relayed_length(const HeaderMap& headers) {
    std::optional<std::uint64_t> found;
    for (const auto& [name, values] : headers) {
        if (!beast::iequals(name, "content-length")) continue;
        if (values.size() != 1 || found) return std::nullopt;
        std::uint64_t v = 0;
        const auto& t = values.front();
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
        found = v;
    }
    return found;
}

// The local target's answer headers as the relay gets them, read straight
// from the parsed head.
HeaderMap forwarded_headers(const http::fields& f) {
    HeaderMap out;
    for (const auto& field : f) add_forwarded_header(out, field.name_string(), field.value());
    return out;
}

// The most of an answer's head a local server may send. Its own clients
// (browsers, curl) take far larger heads than the HTTP layer's default of
// 8 KiB, so a server that sets large cookies or policy headers is relayed,
// not answered 502. The HTTP layer holds a value of up to 64 KiB, and no
// value of a head within this limit is longer.
inline constexpr std::uint32_t kMaxResponseHead = 64 * 1024;

template <class Body>
void limit_head(http::response_parser<Body>& parser) {
    parser.header_limit(kMaxResponseHead);
}

// Whether a failed attempt on a kept connection may be sent again: only when
// the server had closed the connection before answering anything (the write
// failed, or the read met the end or a reset before a byte of an answer). An
// answer the HTTP layer cannot take (a malformed or oversized head, a cut
// one) means the server got the request and acted on it.
bool closed_unanswered(error_code ec, bool heard) {
    if (heard) return false;
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

// Parses the body bytes the connection has already read, at most one piece,
// into `buf` without reading; the size taken. `ec` tells a malformed body.
std::size_t parse_buffered(http::response_parser<http::buffer_body>& parser, LocalConn& conn, char* buf,
                           error_code& ec) {
    if (parser.is_done() || conn.buffer.size() == 0) return 0;
    parser.get().body().data = buf;
    parser.get().body().size = kBodyPiece;
    conn.buffer.consume(parser.put(conn.buffer.data(), ec));
    if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
    return kBodyPiece - parser.get().body().size;
}

// ---- the session ------------------------------------------------------------

struct StreamEntry {
    bool ws = false;
    std::shared_ptr<BodyCapture> capture;
    std::shared_ptr<Cancel> token;
    std::shared_ptr<Queue> queue;  // none for a request without a body
    bool next_text = false;        // the next data frame of a WebSocket stream is a text message
    bool body_done = false;        // "req_end" came: later frames are dropped, a "cancel" still counts
};

// A request's answer as it leaves for the relay: its messages and its
// record, finished on the session's thread once the messages are written.
struct Answer {
    std::vector<Outgoing> messages;
    // The record's error when the messages could not be sent.
    std::optional<std::string> unsent;
    TunnelRequestRecord rec;
    std::shared_ptr<BodyCapture> capture;
    std::shared_ptr<Cancel> scope;
    std::chrono::steady_clock::time_point start;
};

// Answers from the local threads wait here; the first of a batch posts one
// task to the session's thread that sends all that came meanwhile in one
// write.
struct Outbox {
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
    std::shared_ptr<Cancel> token;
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

awaitable<void> answer_busy(std::shared_ptr<Session> s, std::uint64_t id, bool ws) {
    if (ws) {
        Control fail;
        fail.type = "ws_fail";
        fail.id = id;
        fail.status = 503;
        co_await s->relay->send_control(fail);
        co_return;
    }
    Control res;
    res.type = "res";
    res.id = id;
    res.status = 503;
    res.headers["content-type"] = {"text/plain"};
    if (co_await s->relay->send_control(res)) {
        co_await s->relay->send_frame(id, "tunnel stream limit reached\n");
        Control end;
        end.type = "res_end";
        end.id = id;
        co_await s->relay->send_control(end);
    }
}

// What one exchange with the local target produced.
struct Exchange {
    int status = 0;
    HeaderMap response_headers;
    BodyCapture response;
    std::optional<std::string> error;
    bool head_failed = false;
};

// One attempt's body writer, as the request sees it: whether it has ended,
// and who waits for that.
struct BodyWriter {
    bool done = false;
    asio::steady_timer* joiner = nullptr;
    void finish() {
        done = true;
        if (joiner) joiner->cancel();
    }
};

awaitable<void> join(Executor ex, BodyWriter& w) {
    while (!w.done) {
        asio::steady_timer t(ex, asio::steady_timer::time_point::max());
        w.joiner = &t;
        co_await sleep_until_woken(t);
        w.joiner = nullptr;
    }
}

// Streams the body from the queue into one attempt's connection; `scope` is
// that attempt's, so a retry can stop it before a chunk is taken for a
// connection that is gone.
awaitable<void> write_body(std::shared_ptr<LocalConn> conn,
                           std::shared_ptr<http::request_serializer<http::buffer_body>> sr,
                           std::shared_ptr<LocalRequest> req, std::shared_ptr<Queue> queue,
                           std::shared_ptr<Cancel> scope, std::optional<std::uint64_t> length,
                           std::shared_ptr<BodyWriter> writer, std::shared_ptr<bool> consumed) {
    std::uint64_t sent = 0;
    bool ok = true;
    while (true) {
        auto item = co_await queue->pop(scope);
        if (!item) break;
        *consumed = true;
        std::string_view chunk = item->data;
        if (length && sent + chunk.size() > *length) chunk = chunk.substr(0, *length - sent);
        if (chunk.empty()) continue;
        sent += chunk.size();
        req->body().data = const_cast<char*>(chunk.data());
        req->body().size = chunk.size();
        req->body().more = true;
        auto [ec, n] = co_await http::async_write(conn->stream, *sr, tuple_awaitable);
        if (ec && ec != http::error::need_buffer) {
            ok = false;
            break;
        }
    }
    if (ok && !scope->cancelled() && (!length || sent == *length)) {
        req->body().data = nullptr;
        req->body().size = 0;
        req->body().more = false;
        auto [ec, n] = co_await http::async_write(conn->stream, *sr, tuple_awaitable);
        ok = !ec;
    } else {
        ok = false;
    }
    // A body cut short cannot be framed: the connection goes with it.
    if (!ok) conn->stream.close();
    writer->finish();
}

// Sends one request over a pooled or fresh connection and reads the head.
// A pooled connection the target had closed meanwhile is replaced once, as
// long as no body byte has been taken for it and nothing of an answer came:
// a request the server may have acted on is not sent twice.
struct Sent {
    std::shared_ptr<LocalConn> conn;
    std::shared_ptr<http::response_parser<http::buffer_body>> parser;
    std::shared_ptr<BodyWriter> writer;
};

awaitable<std::expected<Sent, std::string>> send_request(std::shared_ptr<Session> s, Lane lane,
                                                         std::shared_ptr<LocalConn> kept, LocalRequest head,
                                                         std::shared_ptr<Queue> body,
                                                         std::optional<std::uint64_t> length,
                                                         std::shared_ptr<Cancel> scope) {
    auto consumed = std::make_shared<bool>(false);
    // Without a body one message serves both attempts (writing it changes
    // none of its fields); with one, the first attempt's body writer may
    // still hold its own.
    std::shared_ptr<LocalRequest> bodiless;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A request without a body takes a kept connection unchecked: if the
        // target has closed it, the write or the head's read fails and the
        // second attempt sends the request again, as it would for a close
        // after a check. A body cannot be sent twice once a chunk is taken,
        // so its first attempt checks; and a second attempt checks, since the
        // connections kept beside a closed one are likely closed too.
        // The first attempt's was taken when the request was placed on this
        // loop; a second takes one of this loop's.
        std::shared_ptr<LocalConn> conn =
            attempt == 0 ? std::move(kept) : s->pool->take(s->pool_key, true, lane.index, 1);
        if (!conn) {
            auto fresh = co_await connect_local(lane.ex, s->local_host, s->local_port, scope);
            if (!fresh) co_return std::unexpected(fresh.error());
            conn = std::move(*fresh);
            conn->lane = lane.index;
        }
        // This attempt's own scope: cancelling it stops its body writer
        // and closes its connection, and the request's cancel reaches it.
        auto mine = scope->child();
        OnCancel stop(mine, [c = conn.get()] { c->stream.close(); });
        std::shared_ptr<LocalRequest> req;
        if (body) {
            req = std::make_shared<LocalRequest>(head);
        } else {
            if (!bodiless) bodiless = std::make_shared<LocalRequest>(std::move(head));
            req = bodiless;
        }
        if (body) {
            if (length)
                req->content_length(*length);
            else
                req->chunked(true);
        }
        req->body().data = nullptr;
        req->body().more = static_cast<bool>(body);
        auto sr = std::make_shared<http::request_serializer<http::buffer_body>>(*req);
        auto writer = std::make_shared<BodyWriter>();
        writer->done = true;
        error_code wec;
        if (body) {
            std::tie(wec, std::ignore) = co_await http::async_write_header(conn->stream, *sr, tuple_awaitable);
            if (!wec) {
                writer->done = false;
                asio::co_spawn(lane.ex, write_body(conn, sr, req, body, mine, length, writer, consumed),
                               asio::detached);
            }
        } else {
            auto [ec, n] = co_await http::async_write(conn->stream, *sr, tuple_awaitable);
            wec = ec;
        }
        auto parser = std::make_shared<http::response_parser<http::buffer_body>>();
        error_code rec = wec;
        // Some of an answer came: an interim one, or bytes of a head.
        bool heard = false;
        if (!wec) {
            while (true) {
                parser->body_limit(boost::none);
                limit_head(*parser);
                parser->skip(req->method() == http::verb::head);
                auto [ec, n] = co_await http::async_read_header(conn->stream, conn->buffer, *parser, tuple_awaitable);
                rec = ec;
                heard = heard || parser->got_some();
                if (ec) break;
                int code = static_cast<int>(parser->get().result_int());
                if (code < 100 || code >= 200 || code == 101) break;
                // An interim answer (100 Continue): the real head follows.
                parser = std::make_shared<http::response_parser<http::buffer_body>>();
            }
        }
        if (!rec) co_return Sent{conn, parser, writer};
        if (scope->cancelled()) co_return std::unexpected(std::string("cancelled"));
        // This attempt is over before the next begins: its writer stops
        // waiting on the body queue (a chunk that comes meanwhile stays
        // there for the next attempt) and has ended, so whether it took a
        // chunk is known.
        mine->cancel();
        co_await join(lane.ex, *writer);
        if (!conn->reused || *consumed || !closed_unanswered(rec, heard)) co_return std::unexpected(rec.message());
    }
    co_return std::unexpected(std::string("the local target closed the connection"));
}

// The record of a request whose answer has been sent (or could not be).
// Runs on the session's thread: the stream table and the request body's
// capture are that thread's.
void finish_request(Session& s, Answer a, bool sent) {
    auto& rec = a.rec;
    if (!sent && a.unsent) rec.error = std::move(a.unsent);
    auto request = body_preview(*a.capture);
    rec.request_body = std::move(request.text);
    rec.request_body_truncated = request.truncated;
    rec.request_body_binary = request.binary;
    rec.bytes_in = request.total;
    rec.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - a.start).count();
    if (auto it = s.streams.find(rec.id); it != s.streams.end() && it->second.token == a.scope) s.streams.erase(it);
    --s.in_flight;
    if (rec.error || rec.status == 0 || rec.status >= 500) ++s.counters->failed;
    s.counters->bytes_in += rec.bytes_in;
    s.counters->bytes_out += rec.bytes_out;
    record_finished_request(*s.app, s.key, std::move(rec));
}

// Sends what the outbox holds, a batch a write, until it is empty.
awaitable<void> drain_answers(std::shared_ptr<Session> s) {
    std::vector<Answer> batch;
    while (true) {
        {
            std::lock_guard l(s->outbox->m);
            if (s->outbox->answers.empty()) {
                s->outbox->draining = false;
                break;
            }
            batch.swap(s->outbox->answers);
        }
        std::vector<Outgoing> all;
        for (auto& a : batch)
            for (auto& m : a.messages) all.push_back(std::move(m));
        // All or none: they leave in one write.
        const bool sent = !all.empty() && co_await s->relay->send_all(std::move(all)) > 0;
        for (auto& a : batch) finish_request(*s, std::move(a), sent);
        batch.clear();
    }
}

void deliver(const std::shared_ptr<Session>& s, Answer a) {
    bool start;
    {
        std::lock_guard l(s->outbox->m);
        s->outbox->answers.push_back(std::move(a));
        start = !s->outbox->draining;
        s->outbox->draining = true;
    }
    if (start) asio::co_spawn(s->ex, drain_answers(s), asio::detached);
}

// One step that needs the relay, run on the session's thread and awaited
// from the request's own.
template <class T>
awaitable<T> on_session(const Session& s, const Lane& lane, awaitable<T> step) {
    if (lane.ex == s.ex) co_return co_await std::move(step);
    co_return co_await asio::co_spawn(s.ex, std::move(step), asio::use_awaitable);
}

awaitable<void> run_request(std::shared_ptr<Session> s, Lane lane, std::shared_ptr<LocalConn> kept, Control req,
                            std::optional<std::string> client_ip, std::shared_ptr<BodyCapture> capture,
                            std::shared_ptr<Cancel> scope, std::shared_ptr<Queue> body, std::int64_t started_at) {
    Answer out;
    out.start = std::chrono::steady_clock::now();
    out.capture = std::move(capture);
    out.scope = scope;
    TunnelRequestRecord& rec = out.rec;
    rec.id = req.id;
    rec.started_at = started_at;
    rec.method = req.method;
    std::tie(rec.path, rec.query) = split_path_query(req.path);
    rec.client_ip = std::move(client_ip);

    Control end;
    end.type = "res_end";
    end.id = req.id;

    BodyCapture response;
    auto head = build_local_request(s->local_host, s->local_port, req.method, req.path, req.headers);
    std::expected<Sent, std::string> sent = std::unexpected(head ? std::string() : head.error());
    auto length = relayed_length(req.headers);
    // The relayed headers are the record's from here on: moved, not copied.
    rec.request_headers = std::move(req.headers);
    if (head)
        sent = co_await send_request(s, lane, std::move(kept), std::move(*head), body, length, scope);
    else if (kept)
        s->pool->give(s->pool_key, std::move(kept));  // not used: a request that cannot be sent
    if (!sent && scope->cancelled()) {
        rec.status = 0;
        rec.error = "cancelled";
    } else if (!sent) {
        Control res;
        res.type = "res";
        res.id = req.id;
        res.status = 502;
        out.messages.push_back({encode_control(res), false});
        out.messages.push_back({encode_control(end), false});
        rec.status = 502;
        rec.error = "upstream request failed";
    } else {
        auto conn = sent->conn;
        auto& parser = *sent->parser;
        OnCancel stop(scope, [c = conn.get()] { c->stream.close(); });
        rec.status = static_cast<int>(parser.get().result_int());
        rec.response_headers = forwarded_headers(parser.get().base());
        Control res;
        res.type = "res";
        res.id = req.id;
        res.status = rec.status;
        res.headers = std::move(rec.response_headers);
        if (!conn->body_buffer) conn->body_buffer = std::make_unique_for_overwrite<char[]>(kBodyPiece);
        char* buf = conn->body_buffer.get();
        // What came with the head (often the whole body) is taken without a
        // read, and the answer's first messages go to the relay together.
        std::vector<Outgoing> first;
        first.reserve(3);
        first.push_back({encode_control(res), false});
        rec.response_headers = std::move(res.headers);
        error_code early;
        if (std::size_t got = parse_buffered(parser, *conn, buf, early); got > 0) {
            std::string_view chunk(buf, got);
            response.add(chunk);
            first.push_back({encode_data_frame(req.id, chunk), true});
        }
        const bool framed = first.size() > 1;
        const bool ended = !early && parser.is_done();
        auto put_back = [&] {
            bool clean = !rec.error && parser.is_done() && parser.keep_alive() && sent->writer->done;
            if (clean) {
                conn->buffer.clear();
                conn->reused = false;
                s->pool->give(s->pool_key, conn);
            } else {
                conn->stream.close();
            }
        };
        if (ended) {
            // The whole answer is here: the connection is free for the next
            // request at once, and the answer leaves with the others that
            // are ready.
            first.push_back({encode_control(end), false});
            out.messages = std::move(first);
            out.unsent = "failed to send response header";
            put_back();
        } else {
            const std::size_t written = co_await on_session(*s, lane, s->relay->send_all(std::move(first)));
            if (written == 0) {
                conn->stream.close();
                rec.error = "failed to send response header";
            } else {
                if (framed && written < 2)
                    rec.error = "failed to send response chunk";
                else if (early)
                    rec.error = early.message();
                // A read takes what the connection's buffer has room for,
                // which after a head is about a kilobyte: a long body would
                // go as a thousand small frames a megabyte, each a hand-off
                // to the relay's thread and back. Room for a whole piece.
                conn->buffer.reserve(kBodyPiece);
                while (!rec.error && !parser.is_done()) {
                    parser.get().body().data = buf;
                    parser.get().body().size = kBodyPiece;
                    auto [ec, n] = co_await http::async_read_some(conn->stream, conn->buffer, parser, tuple_awaitable);
                    if (ec == http::error::need_buffer) ec = {};
                    std::size_t got = kBodyPiece - parser.get().body().size;
                    if (got > 0) {
                        std::string_view chunk(buf, got);
                        response.add(chunk);
                        if (!co_await on_session(*s, lane, s->relay->send_frame(req.id, chunk))) {
                            rec.error = "failed to send response chunk";
                            break;
                        }
                    }
                    if (ec) {
                        rec.error = scope->cancelled() ? std::string("cancelled") : ec.message();
                        break;
                    }
                }
                out.messages.push_back({encode_control(end), false});
                put_back();
            }
        }
    }
    auto resp = body_preview(response);
    rec.response_body = std::move(resp.text);
    rec.response_body_truncated = resp.truncated;
    rec.response_body_binary = resp.binary;
    rec.bytes_out = resp.total;
    if (lane.index == 0 && s->in_flight == 1) {
        // The only request in flight, on the session's thread: no other
        // answer can join it, so it goes out at once.
        const bool sent = !out.messages.empty() && co_await s->relay->send_all(std::move(out.messages)) > 0;
        finish_request(*s, std::move(out), sent);
        co_return;
    }
    deliver(s, std::move(out));
}

// ---- WebSocket passthrough ----------------------------------------------------

using LocalWs = websocket::stream<beast::tcp_stream>;

bool is_ws_handshake_header(std::string_view name) {
    std::string n(name);
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "sec-websocket-protocol") return false;  // passed: the local server picks the subprotocol
    return n == "host" || n == "connection" || n == "upgrade" ||
           (n.size() >= 14 && n.rfind("sec-websocket-", 0) == 0) || is_hop_header(n);
}

awaitable<void> run_ws(std::shared_ptr<Session> s, Control open, std::shared_ptr<Cancel> scope,
                       std::shared_ptr<Queue> inbound) {
    const std::uint64_t id = open.id;
    auto forget = [&] {
        auto it = s->streams.find(id);
        if (it != s->streams.end() && it->second.token == scope) s->streams.erase(it);
    };
    auto fail = [&](int status) -> awaitable<void> {
        forget();
        Control c;
        c.type = "ws_fail";
        c.id = id;
        c.status = status;
        co_await s->relay->send_control(c);
    };
    if (!usable_host(s->local_host)) {
        co_await fail(502);
        co_return;
    }
    std::shared_ptr<LocalWs> lws;
    int status = 502;
    std::string chosen;
    for (const auto& candidate : local_candidates(s->local_host)) {
        if (scope->cancelled()) co_return;
        auto conn = co_await connect_local(s->ex, candidate, s->local_port, scope);
        if (scope->cancelled()) co_return;
        if (!conn) continue;
        auto ws = std::make_shared<LocalWs>(std::move((*conn)->stream));
        OnCancel stop(scope, [ws] { beast::get_lowest_layer(*ws).close(); });
        ws->read_message_max(s->registry->limits.max_local_ws_message);
        ws->auto_fragment(false);
        HeaderMap headers = open.headers;
        ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [name, values] : headers) {
                if (is_ws_handshake_header(name) || !valid_token(name)) continue;
                for (const auto& v : values) {
                    bool ok = std::none_of(v.begin(), v.end(), [](char c) {
                        auto b = static_cast<unsigned char>(c);
                        return (b < 0x20 && b != '\t') || b == 0x7F;
                    });
                    if (ok) req.insert(name, v);
                }
            }
        }));
        websocket::response_type res;
        auto [ec] = co_await ws->async_handshake(res, host_header(s->local_host, s->local_port),
                                                 request_target(open.path), tuple_awaitable);
        if (scope->cancelled()) co_return;
        if (!ec) {
            lws = ws;
            chosen = std::string(res[http::field::sec_websocket_protocol]);
            break;
        }
        if (ec == websocket::error::upgrade_declined && res.result_int() != 0) {
            status = static_cast<int>(res.result_int());
            break;  // the server answered: that answer is the one to pass on
        }
    }
    if (!lws) {
        co_await fail(status);
        co_return;
    }
    Control ok;
    ok.type = "ws_ok";
    ok.id = id;
    if (!chosen.empty()) ok.headers["sec-websocket-protocol"] = {chosen};
    if (!co_await s->relay->send_control(ok)) {
        forget();
        beast::get_lowest_layer(*lws).close();
        co_return;
    }
    ++s->counters->ws_opened;
    ++s->counters->ws_active;
    const std::string& key = s->key;
    emit_ws_event(*s->app, key, true, id, open.path);

    auto pump = scope->child();
    // Local to relay: each message as one data frame, a text message marked
    // by a "ws_text" notice just before it, so it stays text on the other side.
    asio::co_spawn(
        s->ex,
        [s, lws, pump, id]() -> awaitable<void> {
            while (!pump->cancelled()) {
                beast::flat_buffer b;
                auto [ec, n] = co_await lws->async_read(b, tuple_awaitable);
                if (ec) break;
                if (lws->got_text()) {
                    Control mark;
                    mark.type = "ws_text";
                    mark.id = id;
                    if (!co_await s->relay->send_control(mark)) break;
                }
                auto data = b.cdata();
                if (!co_await s->relay->send_frame(
                        id, std::string_view(static_cast<const char*>(data.data()), data.size())))
                    break;
            }
            pump->cancel();
        },
        asio::detached);
    // Relay to local.
    while (true) {
        auto item = co_await inbound->pop(pump);
        if (!item) break;
        lws->text(item->text);
        auto [ec, n] = co_await lws->async_write(asio::buffer(item->data), tuple_awaitable);
        if (ec) break;
    }
    pump->cancel();
    Control closed;
    closed.type = "ws_close";
    closed.id = id;
    co_await s->relay->send_control(closed);
    if (lws->is_open()) {
        beast::get_lowest_layer(*lws).expires_after(std::chrono::seconds(5));
        co_await lws->async_close(websocket::close_reason{}, tuple_awaitable);
    }
    beast::get_lowest_layer(*lws).close();
    --s->counters->ws_active;
    emit_ws_event(*s->app, key, false, id, open.path);
    forget();
}

// ---- the session loop ---------------------------------------------------------

awaitable<std::pair<SessionEnd, std::string>> run_session(std::shared_ptr<Session> s, std::shared_ptr<Cancel> engine) {
    auto& ws = s->relay->ws();
    const auto& limits = s->registry->limits;
    std::pair<SessionEnd, std::string> end{SessionEnd::disconnected, ""};
    // One buffer for every message: what a message holds is copied out
    // before the next read.
    beast::flat_buffer b;
    while (true) {
        if (engine->cancelled()) {
            end.first = SessionEnd::cancelled;
            break;
        }
        b.clear();
        if (b.capacity() > kKeptReadBuffer) b.shrink_to_fit();  // after an outsized message
        auto [ec, n] = co_await ws.async_read(b, tuple_awaitable);
        if (engine->cancelled()) {
            end.first = SessionEnd::cancelled;
            break;
        }
        if (ec) break;
        auto data = b.cdata();
        std::string_view message(static_cast<const char*>(data.data()), data.size());
        if (!ws.got_text()) {
            auto frame = decode_data_frame(message);
            if (!frame) continue;
            auto it = s->streams.find(frame->id);
            if (it == s->streams.end() || it->second.body_done) continue;
            StreamEntry entry = it->second;  // copies of the parts
            Item item{std::string(frame->payload), false};
            if (entry.ws) {
                item.text = it->second.next_text;
                it->second.next_text = false;
            } else {
                entry.capture->add(frame->payload);
            }
            if (entry.queue) co_await entry.queue->push(std::move(item), entry.token);
            continue;
        }
        auto c = decode_control(message);
        if (!c) continue;
        if (c->type == "error" && c->code == "session_expired") {
            if (auto db = rt::lock_app_db(*s->app); db) store_tunnel_identity(**db, s->owner, "", "", "", rt::now_ms());
            end = {SessionEnd::fatal, kSessionLimitError};
            break;
        }
        if (c->type == "req" || c->type == "ws_open") {
            bool is_ws = c->type == "ws_open";
            if (auto old = s->streams.find(c->id); old != s->streams.end()) {
                if (old->second.queue) old->second.queue->close();
                s->streams.erase(old);
            }
            if (s->streams.size() >= limits.max_streams) {
                asio::co_spawn(s->ex, answer_busy(s, c->id, is_ws), asio::detached);
                continue;
            }
            StreamEntry entry;
            entry.ws = is_ws;
            entry.token = s->token->child();
            if (is_ws || !c->no_body) entry.queue = std::make_shared<Queue>(limits.queue_items, limits.queue_bytes);
            if (is_ws) {
                s->streams[c->id] = entry;
                asio::co_spawn(s->ex, run_ws(s, std::move(*c), entry.token, entry.queue), asio::detached);
                continue;
            }
            entry.capture = std::make_shared<BodyCapture>();
            auto started = rt::now_ms();
            auto ip = pick_client_ip(c->headers);
            s->streams[c->id] = entry;
            ++s->counters->requests;
            emit_request_start(*s->app, s->key, TunnelRequestStart{c->id, c->method, c->path, ip, started});
            // A request with a body checks the connection it takes: a body
            // cannot be sent twice once a chunk is taken.
            auto [lane, kept] = s->place(entry.queue != nullptr);
            // The task's coroutine frames are made on its own thread, which
            // frees them and keeps them for its next request (at once when
            // that is this thread).
            asio::dispatch(
                lane.ex, [s, lane, kept = std::move(kept), req = std::move(*c), ip = std::move(ip),
                          capture = entry.capture, token = entry.token, queue = entry.queue, started]() mutable {
                    asio::co_spawn(lane.ex,
                                   run_request(s, lane, std::move(kept), std::move(req), std::move(ip),
                                               std::move(capture), std::move(token), std::move(queue), started),
                                   asio::detached);
                });
        } else if (c->type == "req_end") {
            // The entry stays until its task ends, so a "cancel" after the
            // body (the public client gave up) still stops the request.
            if (auto it = s->streams.find(c->id); it != s->streams.end()) {
                if (it->second.queue) it->second.queue->close();
                it->second.body_done = true;
            }
        } else if (c->type == "cancel" || c->type == "ws_close") {
            if (auto it = s->streams.find(c->id); it != s->streams.end()) {
                auto entry = it->second;
                s->streams.erase(it);
                entry.token->cancel();
                if (entry.queue) entry.queue->close();
            }
        } else if (c->type == "ws_text") {
            if (auto it = s->streams.find(c->id); it != s->streams.end() && it->second.ws) it->second.next_text = true;
        }
    }
    s->token->cancel();
    for (auto& [id, entry] : s->streams)
        if (entry.queue) entry.queue->close();
    s->streams.clear();
    co_return end;
}

// ---- the engine ---------------------------------------------------------------

struct Engine {
    platform::AppHandle* app;
    TunnelRegistry* registry;
    EngineInputs in;
    Executor ex;
    std::shared_ptr<Cancel> token = std::make_shared<Cancel>();
};

TunnelStatus status_of(std::string status, std::optional<std::string> message = std::nullopt) {
    TunnelStatus s;
    s.status = std::move(status);
    s.message = std::move(message);
    return s;
}

enum class Registration { registered, lost, fatal };

awaitable<std::pair<Registration, Control>> register_on(Engine& e, Relay& relay, std::string subdomain,
                                                        std::string key) {
    for (int tries = 0; tries < 3; ++tries) {
        Control reg;
        reg.type = "register";
        reg.subdomain = subdomain;
        reg.key = key;
        reg.agent = agent_text();
        if (!co_await relay.send_control(reg)) co_return std::pair{Registration::lost, Control{}};
        std::expected<Control, std::string> answer = std::unexpected(std::string());
        while (true) {
            beast::flat_buffer b;
            auto [ec, n] = co_await relay.ws().async_read(b, tuple_awaitable);
            if (ec) co_return std::pair{Registration::lost, Control{}};
            if (!relay.ws().got_text()) continue;
            auto d = b.cdata();
            answer = decode_control(std::string_view(static_cast<const char*>(d.data()), d.size()));
            break;
        }
        if (!answer) co_return std::pair{Registration::lost, Control{}};
        if (answer->type == "registered") co_return std::pair{Registration::registered, *answer};
        if (answer->type != "error") continue;
        Control fatal;
        if (answer->code == "session_expired") {
            if (auto db = rt::lock_app_db(*e.app); db)
                store_tunnel_identity(**db, e.in.owner, "", "", "", rt::now_ms());
            fatal.message = kSessionLimitError;
            co_return std::pair{Registration::fatal, fatal};
        }
        if (answer->code == "key_unknown") {
            key.clear();
            if (!e.in.explicit_subdomain) subdomain.clear();
            continue;
        }
        if (answer->code == "owner_mismatch") {
            if (e.in.explicit_subdomain) {
                fatal.message = "subdomain belongs to a different account";
                co_return std::pair{Registration::fatal, fatal};
            }
            subdomain.clear();
            key.clear();
            continue;
        }
        fatal.message = "register rejected (" + answer->code + "): " + answer->message;
        co_return std::pair{Registration::fatal, fatal};
    }
    co_return std::pair{Registration::lost, Control{}};
}

awaitable<bool> wait_for(Engine& e, std::chrono::seconds delay) {
    asio::steady_timer t(e.ex, delay);
    OnCancel hook(e.token, [&t] { t.cancel(); });
    co_await t.async_wait(tuple_awaitable);
    co_return !e.token->cancelled();
}

awaitable<void> run_engine(std::shared_ptr<Engine> e) {
    const std::string key = owner_key(e->in.owner);
    auto& app = *e->app;
    std::string subdomain = e->in.subdomain, reclaim = e->in.reclaim_key;
    auto delay = std::chrono::seconds(1);
    auto give_up = [&](const std::string& message) {
        e->in.ended->store(true);
        publish_tunnel_status(app, e->in.owner, status_of("error", message));
    };
    while (true) {
        if (e->token->cancelled()) {
            platform::log_info("tunnel", "run loop: cancelled owner=" + key);
            co_return;
        }
        publish_tunnel_status(app, e->in.owner, status_of("connecting"));
        std::string token = e->in.token_slot->read();
        if (token.empty()) co_return give_up("not signed in");
        std::string url = relay_url();
        if (auto u = boost::urls::parse_uri(url); !u || u->host().empty())
            co_return give_up(u ? "URL error: No host name in the URL" : "URL error: " + u.error().message());
        if (auto safe = check_relay_url(url); !safe) co_return give_up(safe.error());
        std::string auth = "Bearer " + token;
        if (!std::all_of(auth.begin(), auth.end(), [](char c) {
                auto b = static_cast<unsigned char>(c);
                return b == '\t' || (b >= 0x20 && b != 0x7F);
            }))
            co_return give_up("invalid id token");

        auto opened = co_await open_relay(e->ex, url, auth, e->registry->limits, e->token);
        if (e->token->cancelled()) co_return;
        bool lost = false;
        if (!opened) {
            if (opened.error().http_status == 401) co_return give_up("signed out (401)");
            publish_tunnel_status(app, e->in.owner, status_of("reconnecting", opened.error().text));
        } else {
            auto relay = *opened;
            OnCancel drop(e->token, [relay] { relay->drop(); });
            auto [outcome, answer] = co_await register_on(*e, *relay, subdomain, reclaim);
            if (e->token->cancelled()) co_return;
            if (outcome == Registration::fatal) {
                relay->drop();
                platform::log_info("tunnel", "serve: fatal owner=" + key + " msg=" + answer.message);
                co_return give_up(answer.message);
            }
            if (outcome == Registration::lost) {
                relay->drop();
                lost = true;
            } else {
                subdomain = answer.subdomain;
                reclaim = answer.key;
                if (auto db = rt::lock_app_db(app); db)
                    store_tunnel_identity(**db, e->in.owner, subdomain, reclaim, answer.url, rt::now_ms());
                std::int64_t zero = 0;
                e->in.online_since->compare_exchange_strong(zero, rt::now_ms());
                publish_tunnel_status(
                    app, e->in.owner,
                    online_status(answer.url.empty() ? answer.subdomain : answer.url, answer.subdomain));
                auto session = std::make_shared<Session>(Session{&app,
                                                                 e->registry,
                                                                 e->in.owner,
                                                                 e->in.local_host,
                                                                 e->in.local_port,
                                                                 relay,
                                                                 e->in.counters,
                                                                 e->token->child(),
                                                                 e->ex,
                                                                 {},
                                                                 {}});
                session->io = &e->registry->io();
                session->pool = std::make_unique<LocalPool>(session->lanes());
                auto [how, message] = co_await run_session(session, e->token);
                relay->drop();
                if (how == SessionEnd::cancelled) {
                    platform::log_info("tunnel", "serve: cancelled owner=" + key);
                    co_return;
                }
                if (how == SessionEnd::fatal) {
                    platform::log_info("tunnel", "serve: fatal owner=" + key + " msg=" + message);
                    co_return give_up(message);
                }
                lost = true;
            }
        }
        if (lost) {
            platform::log_info("tunnel", "serve: disconnected owner=" + key + ", reconnecting");
            delay = std::chrono::seconds(1);
        }
        if (!co_await wait_for(*e, delay)) co_return;
        delay = std::min(delay * 2, std::chrono::seconds(30));
    }
}

awaitable<void> emit_stats(std::shared_ptr<Engine> e) {
    std::optional<std::array<std::uint64_t, 7>> last;
    while (co_await wait_for(*e, std::chrono::seconds(1))) {
        const auto& c = *e->in.counters;
        std::array<std::uint64_t, 7> now = {static_cast<std::uint64_t>(e->in.online_since->load()),
                                            c.requests.load(),
                                            c.failed.load(),
                                            c.bytes_in.load(),
                                            c.bytes_out.load(),
                                            c.ws_opened.load(),
                                            c.ws_active.load()};
        if (last && *last == now) continue;
        last = now;
        emit_tunnel_event(*e->app, e->in.owner, "stats",
                          Json{{"onlineSince", static_cast<std::int64_t>(now[0])},
                               {"requests", now[1]},
                               {"failed", now[2]},
                               {"bytesIn", now[3]},
                               {"bytesOut", now[4]},
                               {"wsOpened", now[5]},
                               {"wsActive", now[6]}});
    }
}

}  // namespace

class EngineHandle {
  public:
    explicit EngineHandle(std::shared_ptr<Engine> e) : e_(std::move(e)) {}
    void stop() {
        auto e = e_;
        asio::post(e->ex, [e] { e->token->cancel(); });
    }

  private:
    std::shared_ptr<Engine> e_;
};

std::shared_ptr<EngineHandle> launch_engine(TunnelRegistry& registry, platform::AppHandle& app, EngineInputs in) {
    auto e = std::make_shared<Engine>(Engine{&app, &registry, std::move(in), registry.io().executor()});
    asio::co_spawn(e->ex, run_engine(e), asio::detached);
    asio::co_spawn(e->ex, emit_stats(e), asio::detached);
    return std::make_shared<EngineHandle>(e);
}

void stop_engine(const std::shared_ptr<EngineHandle>& engine) {
    if (engine) engine->stop();
}

// ---- replay -------------------------------------------------------------------

TunnelRequestRecord replay_to_local_target(TunnelRegistry& registry, const TunnelTarget& target,
                                           const ReplayRequest& request, const ReplayLimits& limits) {
    auto start = std::chrono::steady_clock::now();
    TunnelRequestRecord rec;
    rec.replayed = true;
    rec.replay_id = rt::new_id();
    rec.started_at = rt::now_ms();
    rec.method = request.method;
    std::tie(rec.path, rec.query) = split_path_query(request.path);
    rec.request_headers = request.headers;
    rec.request_body = request.body.value_or("");
    rec.bytes_in = rec.request_body.size();

    auto ex = registry.io().executor();
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(
        ex,
        [&]() -> awaitable<void> {
            auto scope = std::make_shared<Cancel>();
            bool timed_out = false;
            asio::steady_timer limit(ex, std::chrono::seconds(limits.seconds));
            limit.async_wait([&](error_code ec) {
                if (ec) return;
                timed_out = true;
                scope->cancel();
            });
            auto fail = [&](std::string text) {
                rec.status = 0;
                rec.response_headers.clear();
                rec.error = timed_out ? "no answer within " + std::to_string(limits.seconds) + " s" : std::move(text);
            };
            auto head = build_local_request(target.local_host, target.local_port, request.method, request.path,
                                            request.headers);
            if (!head) {
                fail(head.error());
            } else if (auto conn = co_await connect_local(ex, target.local_host, target.local_port, scope); !conn) {
                fail(conn.error());
            } else {
                auto c = std::shared_ptr<LocalConn>(std::move(*conn));
                OnCancel stop(scope, [c] { c->stream.close(); });
                http::request<http::string_body> req(std::move(head->base()));
                req.keep_alive(false);
                if (request.body) {
                    req.body() = *request.body;
                    req.prepare_payload();
                }
                auto [wec, wn] = co_await http::async_write(c->stream, req, tuple_awaitable);
                std::optional<http::response_parser<http::dynamic_body>> holder;
                error_code rec_ec = wec;
                while (!rec_ec) {
                    holder.emplace();
                    holder->body_limit(limits.max_body);
                    limit_head(*holder);
                    holder->skip(req.method() == http::verb::head);
                    auto [hec, hn] = co_await http::async_read_header(c->stream, c->buffer, *holder, tuple_awaitable);
                    rec_ec = hec;
                    int code = rec_ec ? 0 : static_cast<int>(holder->get().result_int());
                    if (code < 100 || code >= 200 || code == 101) break;
                }
                if (rec_ec) {
                    fail(rec_ec.message());
                } else {
                    auto& parser = *holder;
                    rec.status = static_cast<int>(parser.get().result_int());
                    rec.response_headers = forwarded_headers(parser.get().base());
                    auto [bec, bn] = co_await http::async_read(c->stream, c->buffer, parser, tuple_awaitable);
                    BodyCapture cap;
                    if (bec == http::error::body_limit) {
                        rec.error = "answer over " + std::to_string(limits.max_body / (1024 * 1024)) +
                                    " MiB; the replay stopped reading it";
                    } else if (timed_out) {
                        rec.error = "no answer within " + std::to_string(limits.seconds) + " s";
                    }
                    if (!bec) cap.add(beast::buffers_to_string(parser.get().body().data()));
                    auto p = body_preview(cap);
                    rec.response_body = std::move(p.text);
                    rec.response_body_truncated = p.truncated;
                    rec.response_body_binary = p.binary;
                    rec.bytes_out = p.total;
                }
                c->stream.close();
            }
            limit.cancel();
            done.set_value();
        },
        asio::detached);
    finished.wait();
    rec.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return rec;
}

}  // namespace brevane_lib::infrastructure::tunnel
