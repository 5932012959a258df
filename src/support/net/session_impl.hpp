#pragma once
// One connection: read a head under the header limit, ask the head check,
// read the body at no less than the minimum rate, run the handler on the
// handler pool, write its answer; then an event stream or a WebSocket if the
// answer asks for one. Included only by session_plain.cpp and session_tls.cpp,
// so each stream kind is compiled once.

#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/net/core.hpp"
#include "support/net/event_stream.hpp"
#include "support/net/websocket.hpp"

namespace brevane_lib::support::net::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

inline auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Plain helpers, compiled once in session_common.cpp.
Request make_request(const http::request_header<>& head, bool keep_alive, std::string peer);
http::response<http::string_body> make_response(Response& r, unsigned version, bool keep_alive, bool head_only);
std::string event_stream_head(const Response& r, unsigned version);

struct Call {
    unsigned version = 11;
    bool keep_alive = true;
    bool head_only = false;
};

template <class Stream>
class Session {
  public:
    Session(Server::Core& core, std::shared_ptr<Conn> conn, Stream& stream)
        : core_(core), conn_(std::move(conn)), stream_(stream), limits_(core.opt.limits) {}

    // True once a WebSocket took the stream over (it closes it itself).
    bool stream_taken() const { return stream_taken_; }

    asio::awaitable<void> run() {
        auto& lowest = beast::get_lowest_layer(stream_);
        error_code ec;
        std::string peer = lowest.socket().remote_endpoint(ec).address().to_string();
        bool first = true;
        for (;;) {
            if (core_.stopping) co_return;
            conn_->busy = false;
            // Nothing counts against the header limit until a request begins.
            if (buf_.size() == 0) {
                lowest.expires_after(first ? limits_.header_timeout : limits_.idle_timeout);
                std::size_t n = co_await stream_.async_read_some(buf_.prepare(4096), redirect(ec));
                if (ec) {
                    timed_out(ec);
                    co_return;
                }
                buf_.commit(n);
            }
            first = false;
            http::request_parser<http::empty_body> head;
            head.header_limit(static_cast<std::uint32_t>(limits_.max_header));
            head.body_limit(boost::none);  // judged below, after the head check
            lowest.expires_after(limits_.header_timeout);
            co_await http::async_read_header(stream_, buf_, head, redirect(ec));
            if (ec) {
                if (timed_out(ec) || ec == http::error::end_of_stream || ec == asio::error::eof) co_return;
                if (ec == http::error::header_limit) {
                    co_await answer(Response::text(431, "request head too large"), Call{11, false});
                } else if (ec != asio::error::operation_aborted && ec != asio::error::connection_reset) {
                    co_await answer(Response::text(400, "bad request"), Call{11, false});
                }
                co_return;
            }
            conn_->busy = true;
            auto req = std::make_shared<Request>(make_request(head.get(), head.keep_alive(), peer));
            Call call{req->version, req->keep_alive, req->method == "HEAD"};
            if (auto cl = head.content_length()) req->content_length = *cl;
            bool has_body = head.chunked() || (req->content_length && *req->content_length > 0);

            HeadVerdict verdict;
            if (core_.opt.head_check) verdict = core_.opt.head_check(*req);
            if (verdict.trusted) conn_->trusted = true;
            if (verdict.refuse) {
                // The body was never read, so the connection cannot be reused.
                if (has_body) call.keep_alive = false;
                if (!co_await answer(std::move(*verdict.refuse), call)) co_return;
                continue;
            }
            if (req->content_length && *req->content_length > limits_.max_body) {
                co_await answer(Response::text(413, "request body too large"), Call{call.version, false});
                co_return;
            }
            http::request_parser<http::string_body> parser(std::move(head));
            parser.body_limit(limits_.max_body);
            if (has_body) {
                if (iequals(req->header("Expect"), "100-continue")) {
                    static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
                    lowest.expires_after(limits_.write_timeout);
                    co_await asio::async_write(stream_, asio::buffer(cont), redirect(ec));
                    if (ec) {
                        timed_out(ec);
                        co_return;
                    }
                }
                if (!co_await read_body(parser, call)) co_return;
                req->body = std::move(parser.get().body());
            }

            auto answer_value = co_await run_handler(req);
            if (!answer_value) co_return;  // stopping
            Response res = std::move(*answer_value);
            if (res.events) {
                co_await stream_events(std::move(res), call);
                co_return;
            }
            if (res.websocket && req->websocket_upgrade) {
                co_await serve_websocket(std::move(res), parser.get());
                co_return;
            }
            if (!co_await answer(std::move(res), call)) co_return;
        }
    }

  private:
    bool timed_out(const error_code& ec) {
        if (ec == beast::error::timeout) {
            ++core_.timed_out;
            return true;
        }
        return false;
    }

    // False when the connection ends here.
    asio::awaitable<bool> read_body(http::request_parser<http::string_body>& parser, const Call& call) {
        auto& lowest = beast::get_lowest_layer(stream_);
        error_code ec;
        const auto start = Clock::now();
        const std::size_t rate = std::max<std::size_t>(limits_.min_body_rate, 1);
        std::uint64_t got = 0;
        while (!parser.is_done()) {
            // The body may lag the minimum rate by no more than the grace period.
            auto deadline =
                start + limits_.body_grace +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(got) / rate));
            if (deadline <= Clock::now()) {
                ++core_.timed_out;
                co_return false;
            }
            lowest.expires_at(deadline);
            got += co_await http::async_read_some(stream_, buf_, parser, redirect(ec));
            if (ec == http::error::body_limit) {
                co_await answer(Response::text(413, "request body too large"), Call{call.version, false});
                co_return false;
            }
            if (ec) {
                timed_out(ec);
                co_return false;
            }
        }
        co_return true;
    }

    asio::awaitable<std::optional<Response>> run_handler(std::shared_ptr<Request> req) {
        auto timer = std::make_shared<asio::steady_timer>(conn_->strand, Clock::time_point::max());
        auto state = std::make_shared<Reply::State>();
        state->gate = core_.gate;
        state->wake = [timer, strand = conn_->strand] { asio::post(strand, [timer] { timer->cancel(); }); };
        auto closer = conn_->closer;
        conn_->closer = [closer, timer] {
            if (closer) closer();
            timer->cancel();
        };
        asio::post(core_.pool, [&core = core_, req, state] {
            Reply reply(state);
            try {
                if (core.opt.handler)
                    core.opt.handler(*req, reply);
                else
                    reply(Response::text(404, "not found"));
            } catch (const std::exception& e) {
                reply(Response::text(500, e.what()));
            }
        });
        bool answered;
        {
            std::lock_guard l(state->m);
            answered = state->value.has_value();
        }
        // Woken by the answer, or by the connection being closed.
        error_code ec;
        if (!answered && conn_->alive) co_await timer->async_wait(redirect(ec));
        conn_->closer = closer;
        std::lock_guard l(state->m);
        state->closed = true;
        co_return std::move(state->value);
    }

    // False when the connection ends after this answer.
    asio::awaitable<bool> answer(Response r, Call call) {
        bool keep = call.keep_alive && !r.close && !core_.stopping;
        auto res = make_response(r, call.version, keep, call.head_only);
        auto& lowest = beast::get_lowest_layer(stream_);
        lowest.expires_after(limits_.write_timeout);
        error_code ec;
        if (call.head_only) {
            http::response_serializer<http::string_body> sr(res);
            co_await http::async_write_header(stream_, sr, redirect(ec));
        } else {
            co_await http::async_write(stream_, res, redirect(ec));
        }
        if (ec) {
            timed_out(ec);
            co_return false;
        }
        co_return keep;
    }

    asio::awaitable<void> stream_events(Response r, const Call& call) {
        auto& lowest = beast::get_lowest_layer(stream_);
        auto events = r.events;
        auto timer = std::make_shared<asio::steady_timer>(conn_->strand);
        events->on_ready([timer, strand = conn_->strand] { asio::post(strand, [timer] { timer->cancel(); }); });
        auto closer = conn_->closer;
        conn_->closer = [closer, timer] {
            if (closer) closer();
            timer->cancel();
        };
        conn_->busy = false;
        std::string out = event_stream_head(r, call.version) + r.body;
        error_code ec;
        for (;;) {
            if (!out.empty()) {
                lowest.expires_after(limits_.write_timeout);
                co_await asio::async_write(stream_, asio::buffer(out), redirect(ec));
                if (ec) break;  // a reader that does not read is dropped
                out.clear();
            }
            auto batch = events->take();
            for (auto& m : batch.messages) out += m;
            if (!out.empty()) continue;
            if (batch.closed || core_.stopping) break;
            timer->expires_after(limits_.event_keepalive);
            co_await timer->async_wait(redirect(ec));
            if (!conn_->alive || core_.stopping) break;
            if (!ec) out = ": keep-alive\n\n";
        }
        timed_out(ec);
        events->on_ready(nullptr);
        events->close();
        conn_->closer = closer;
    }

    asio::awaitable<void> serve_websocket(Response r, http::request<http::string_body>& upgrade) {
        using Ws = beast::websocket::stream<Stream>;
        auto ws = std::make_shared<Ws>(std::move(stream_));
        stream_taken_ = true;
        beast::get_lowest_layer(*ws).expires_never();
        ws->set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws->read_message_max(limits_.max_websocket_message);
        auto timer = std::make_shared<asio::steady_timer>(conn_->strand, Clock::time_point::max());
        std::weak_ptr<Ws> weak = ws;
        conn_->closer = [weak, timer] {
            if (auto w = weak.lock()) {
                error_code ec;
                beast::get_lowest_layer(*w).socket().close(ec);
            }
            timer->cancel();
        };
        conn_->busy = false;
        error_code ec;
        co_await ws->async_accept(upgrade, redirect(ec));
        if (ec) co_return;
        auto handler = r.websocket;
        auto peer = std::make_shared<WebSocketPeer>(limits_.max_backlog);
        peer->on_ready([timer, strand = conn_->strand] { asio::post(strand, [timer] { timer->cancel(); }); });
        auto writer_done = std::make_shared<asio::steady_timer>(conn_->strand, Clock::time_point::max());
        asio::co_spawn(conn_->strand, write_websocket(ws, peer, timer, writer_done), asio::detached);
        if (handler->on_open) handler->on_open(peer);
        for (;;) {
            beast::flat_buffer in;
            co_await ws->async_read(in, redirect(ec));
            if (ec) break;
            if (handler->on_message) handler->on_message(peer, beast::buffers_to_string(in.data()), !ws->got_text());
        }
        peer->close();
        timer->cancel();
        if (handler->on_close) handler->on_close();
        // The writer holds the stream; wait for it so the connection ends as a whole.
        error_code wait_ec;
        if (writer_done->expiry() == Clock::time_point::max()) co_await writer_done->async_wait(redirect(wait_ec));
    }

    static asio::awaitable<void> write_websocket(std::shared_ptr<beast::websocket::stream<Stream>> ws,
                                                 std::shared_ptr<WebSocketPeer> peer,
                                                 std::shared_ptr<asio::steady_timer> timer,
                                                 std::shared_ptr<asio::steady_timer> done) {
        error_code ec;
        for (;;) {
            auto batch = peer->take();
            for (auto& m : batch.messages) {
                ws->text(true);
                co_await ws->async_write(asio::buffer(m), redirect(ec));
                if (ec) break;
            }
            if (ec) break;
            if (batch.closed) {
                if (!peer->overflowed() && ws->is_open())
                    co_await ws->async_close(beast::websocket::close_code::normal, redirect(ec));
                break;
            }
            timer->expires_at(Clock::time_point::max());
            co_await timer->async_wait(redirect(ec));
            ec = {};
        }
        peer->close();
        error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
        done->expires_at(Clock::time_point::min());
        done->cancel();
    }

    Server::Core& core_;
    std::shared_ptr<Conn> conn_;
    Stream& stream_;
    const Limits& limits_;
    beast::flat_buffer buf_;
    bool stream_taken_ = false;
};

}  // namespace brevane_lib::support::net::detail
