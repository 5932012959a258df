// The HTTP loop of a session and the hand-over to the handler pool.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

asio::awaitable<void> Session::run() {
    error_code ec;
    std::string peer = stream_.peer_address();
    bool first = true;
    for (;;) {
        if (core_.stopping) co_return;
        conn_->busy = false;
        // Nothing counts against the header limit until a request begins.
        if (buf_.size() == 0) {
            stream_.expires_after(first ? limits_.header_timeout : limits_.idle_timeout);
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
        stream_.expires_after(limits_.header_timeout);
        // The parser hands header values on without the white space around
        // them; a guard that must refuse a value ending in a space reads the
        // head as sent, so the whole head is in the buffer before parsing.
        std::string raw_head;
        for (;;) {
            std::string_view have(static_cast<const char*>(buf_.data().data()), buf_.size());
            if (auto end = have.find("\r\n\r\n"); end != std::string_view::npos) {
                raw_head.assign(have.substr(0, end + 2));
                break;
            }
            if (buf_.size() > limits_.max_header) break;  // the parser refuses it
            std::size_t n = co_await stream_.async_read_some(buf_.prepare(4096), redirect(ec));
            if (ec) break;
            buf_.commit(n);
        }
        if (!ec) co_await http::async_read_header(stream_, buf_, head, redirect(ec));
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
        req->raw_head = std::move(raw_head);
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
                stream_.expires_after(limits_.write_timeout);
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
            if (co_await stream_events(std::move(res), call)) continue;
            co_return;
        }
        if (res.websocket && req->websocket_upgrade) {
            co_await serve_websocket(std::move(res), parser.get());
            co_return;
        }
        if (!co_await answer(std::move(res), call)) co_return;
    }
}

asio::awaitable<std::optional<Response>> Session::run_handler(std::shared_ptr<Request> req) {
    auto timer = std::make_shared<asio::steady_timer>(conn_->strand, Clock::time_point::max());
    auto state = std::make_shared<Reply::State>();
    state->gate = core_.gate;
    // The reply may outlive the server (a handler thread answers after the
    // exit): what it keeps must not be the timer or the strand, whose last
    // owner would then free them into an io_context already gone. It only
    // ever wakes while the gate is open, and the session owns the timer.
    state->wake = [weak = std::weak_ptr<asio::steady_timer>(timer)] {
        if (auto t = weak.lock())
            asio::post(t->get_executor(), [weak] {
                if (auto t = weak.lock()) t->cancel();
            });
    };
    auto closer = conn_->closer;
    conn_->closer = [closer, timer] {
        if (closer) closer();
        timer->cancel();
    };
    auto handle = [&core = core_, req, state] {
        Reply reply(state);
        try {
            if (core.opt.handler)
                core.opt.handler(*req, reply);
            else
                reply(Response::text(404, "not found"));
        } catch (const std::exception& e) {
            reply(Response::text(500, e.what()));
        }
    };
    if (core_.opt.inline_handlers)
        handle();
    else
        asio::post(core_.pool, std::move(handle));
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

}  // namespace brevane_lib::support::net::detail

namespace brevane_lib::support::net::detail {

asio::awaitable<void> serve(Server::Core& core, std::shared_ptr<Conn> conn, Stream& stream) {
    conn->closer = [&stream] { stream.close(); };
    bool taken = false;
    {
        Session session(core, conn, stream);
        co_await session.run();
        taken = session.stream_taken();
    }
    conn->closer = nullptr;
    if (!taken) stream.close();
}

}  // namespace brevane_lib::support::net::detail
