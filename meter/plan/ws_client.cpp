// WebSocket connections of plan users. Each runs over the server kit's one
// stream type, plain TCP or TLS alike, so Beast's WebSocket client is
// compiled once, in this file, and no other file of the meter sees Beast.
#include "plan/ws_client.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/net/stream_client.hpp"

namespace brevane_meter::plan {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace kit = brevane_lib::support::net::detail;
using tcp = asio::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Messages kept per connection that no expect step has taken yet.
constexpr size_t kMaxQueued = 1024;

// The shared I/O thread; it lives as long as the process.
asio::io_context& io() {
    struct Loop {
        asio::io_context ctx;
        asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
        Loop() {
            std::thread([this] {
                for (;;) {
                    try {
                        ctx.run();
                        return;
                    } catch (...) {
                        // a handler that throws must not end every connection's loop
                    }
                }
            }).detach();
        }
    };
    static Loop* loop = new Loop();  // never destroyed: the thread may still run at exit
    return loop->ctx;
}

class Refused final : public WsConnection {
  public:
    explicit Refused(std::string why) : why_(std::move(why)) {}
    State state() const override { return State::Failed; }
    std::string error() const override { return why_; }
    void send(std::string, bool) override { ++queued_; }  // taken, and never sent
    uint64_t queued() const override { return queued_; }
    uint64_t sent() const override { return 0; }
    std::optional<std::string> take(const std::function<bool(const std::string&)>&) override { return std::nullopt; }
    void close() override {}

  private:
    std::string why_;
    uint64_t queued_ = 0;
};

// One connection. Everything but the accessors runs on its strand of the
// I/O thread.
class Conn final : public WsConnection, public std::enable_shared_from_this<Conn> {
  public:
    Conn(kit::Stream stream, std::string host, std::string port, std::string target, Headers headers,
         std::chrono::nanoseconds timeout)
        : ws_(std::move(stream)),
          host_(std::move(host)),
          port_(std::move(port)),
          target_(std::move(target)),
          headers_(std::move(headers)),
          timeout_(timeout) {}

    void start() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->resolve(); });
    }

    State state() const override { return state_.load(); }
    std::string error() const override {
        std::lock_guard lk(mu_);
        return error_;
    }
    uint64_t queued() const override { return queued_.load(); }
    uint64_t sent() const override { return sent_.load(); }

    void send(std::string payload, bool binary) override {
        ++queued_;
        asio::post(ws_.get_executor(), [self = shared_from_this(), p = std::move(payload), binary]() mutable {
            self->outbox_.emplace_back(std::move(p), binary);
            if (self->outbox_.size() == 1) self->write_next();
        });
    }

    std::optional<std::string> take(const std::function<bool(const std::string&)>& match) override {
        std::lock_guard lk(mu_);
        while (!inbox_.empty()) {
            std::string m = std::move(inbox_.front());
            inbox_.pop_front();
            if (match(m)) return m;
        }
        return std::nullopt;
    }

    void close() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            self->close_wanted_ = true;
            self->close_now();
        });
    }

  private:
    kit::Stream& stream() { return ws_.next_layer(); }

    void fail(const std::string& what, const beast::error_code& ec) {
        {
            std::lock_guard lk(mu_);
            if (error_.empty()) error_ = what + ": " + ec.message();
        }
        if (state_ != State::Closed) state_ = State::Failed;
    }

    void resolve() {
        auto resolver = std::make_shared<tcp::resolver>(ws_.get_executor());
        resolver->async_resolve(
            host_, port_, [self = shared_from_this(), resolver](beast::error_code ec, tcp::resolver::results_type r) {
                if (ec) return self->fail("resolve " + self->host_, ec);
                self->stream().expires_after(self->timeout_);
                kit::client_side(self->stream()).connect(r, [self](beast::error_code ec) {
                    if (ec) return self->fail("connect", ec);
                    self->secure();
                });
            });
    }

    // Over TLS the handshake comes first, still under the connect time
    // limit; over plain TCP it is done at once.
    void secure() {
        auto& side = kit::client_side(stream());
        if (auto ec = side.name_server(host_)) return fail("TLS", ec);
        side.handshake([self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail("TLS handshake", ec);
            self->upgrade();
        });
    }

    void upgrade() {
        stream().expires_never();
        ws::stream_base::timeout t = ws::stream_base::timeout::suggested(beast::role_type::client);
        t.handshake_timeout = std::chrono::duration_cast<std::chrono::seconds>(timeout_);
        ws_.set_option(t);
        ws_.set_option(ws::stream_base::decorator([headers = headers_](ws::request_type& req) {
            for (auto& [k, v] : headers) req.set(k, v);
        }));
        const std::string host = (port_ == "80" || port_ == "443") ? host_ : host_ + ":" + port_;
        ws_.async_handshake(host, target_, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail("WebSocket handshake", ec);
            self->state_ = State::Open;
            self->read();
            if (self->close_wanted_) return self->close_now();
            if (!self->outbox_.empty()) self->write_next();
        });
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                if (ec == ws::error::closed || self->closing_)
                    self->state_ = State::Closed;
                else
                    self->fail("read", ec);
                return;
            }
            {
                std::lock_guard lk(self->mu_);
                if (self->inbox_.size() >= kMaxQueued) self->inbox_.pop_front();
                self->inbox_.push_back(beast::buffers_to_string(self->buffer_.data()));
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    void write_next() {
        if (state_ != State::Open || outbox_.empty() || writing_) return;
        writing_ = true;
        ws_.binary(outbox_.front().second);
        ws_.async_write(asio::buffer(outbox_.front().first), [self = shared_from_this()](beast::error_code ec, size_t) {
            self->writing_ = false;
            if (ec) return self->fail("write", ec);
            self->outbox_.pop_front();
            ++self->sent_;
            self->write_next();
        });
    }

    // Closes once the connection is open (a close asked for while connecting
    // waits for the handshake, so no reader is left behind).
    void close_now() {
        if (state_ != State::Open || closing_) return;
        closing_ = true;
        ws_.async_close(ws::close_code::normal,
                        [self = shared_from_this()](beast::error_code) { self->state_ = State::Closed; });
    }

    // Compression is never offered, so its code is left out of the stream.
    ws::stream<kit::Stream, false> ws_;
    std::string host_, port_, target_;
    Headers headers_;
    std::chrono::nanoseconds timeout_{};
    beast::flat_buffer buffer_;
    std::deque<std::pair<std::string, bool>> outbox_;  // touched only on the I/O thread
    bool writing_ = false, closing_ = false, close_wanted_ = false;
    std::atomic<State> state_{State::Connecting};
    std::atomic<uint64_t> queued_{0}, sent_{0};
    mutable std::mutex mu_;
    std::deque<std::string> inbox_;
    std::string error_;
};

}  // namespace

std::shared_ptr<WsConnection> WsConnection::open(const std::string& url,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 bool insecure, std::chrono::nanoseconds connect_timeout) {
    const size_t colon = url.find("://");
    const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    if (scheme != "ws" && scheme != "wss") return std::make_shared<Refused>("not a ws:// or wss:// URL: " + url);
    const bool secure = scheme == "wss";
    const size_t auth_start = colon + 3;
    const size_t auth_end = std::min(url.find_first_of("/?#", auth_start), url.size());
    std::string authority = url.substr(auth_start, auth_end - auth_start);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority, port = secure ? "443" : "80";
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return std::make_shared<Refused>("invalid WebSocket URL " + url);
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (auto c = authority.rfind(':'); c != std::string::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
        return std::make_shared<Refused>("invalid WebSocket URL " + url);
    std::string target = url.substr(auth_end);
    if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    if (connect_timeout.count() <= 0) connect_timeout = std::chrono::seconds(10);
    auto strand = asio::make_strand(io());
    auto c =
        std::make_shared<Conn>(secure ? kit::client_tls_stream(strand, !insecure) : kit::client_plain_stream(strand),
                               std::move(host), std::move(port), std::move(target), headers, connect_timeout);
    c->start();
    return c;
}

}  // namespace brevane_meter::plan
