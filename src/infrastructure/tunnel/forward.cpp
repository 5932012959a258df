// A relayed request's exchange with the local target: the request sent over
// a kept or fresh connection (once more when a kept one turns out closed),
// its body streamed from the stream's queue, the answer read and relayed,
// and the record filed once the answer has left.
#include <chrono>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "infrastructure/tunnel/local_target.hpp"
#include "infrastructure/tunnel/session.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using boost::system::error_code;

namespace {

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
                           std::shared_ptr<LocalRequest> req, std::shared_ptr<BodyQueue> queue,
                           std::shared_ptr<CancelScope> scope, std::optional<std::uint64_t> length,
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
                                                         std::shared_ptr<BodyQueue> body,
                                                         std::optional<std::uint64_t> length,
                                                         std::shared_ptr<CancelScope> scope) {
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

}  // namespace

awaitable<void> run_request(std::shared_ptr<Session> s, Lane lane, std::shared_ptr<LocalConn> kept, Control req,
                            std::optional<std::string> client_ip, std::shared_ptr<BodyCapture> capture,
                            std::shared_ptr<CancelScope> scope, std::shared_ptr<BodyQueue> body,
                            std::int64_t started_at) {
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

}  // namespace brevane_lib::infrastructure::tunnel
