// The session loop: reads the relay's messages, opens a task for each
// relayed request or WebSocket, feeds their body frames to their queues, and
// passes on "req_end", "cancel" and "ws_close" to the streams they name.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "infrastructure/tunnel/session.hpp"
#include "platform/app.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace rt = support::runtime;
using asio::awaitable;

namespace {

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

}  // namespace

awaitable<std::pair<SessionEnd, std::string>> run_session(std::shared_ptr<Session> s,
                                                          std::shared_ptr<CancelScope> engine) {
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
            if (is_ws || !c->no_body) entry.queue = std::make_shared<BodyQueue>(limits.queue_items, limits.queue_bytes);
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

}  // namespace brevane_lib::infrastructure::tunnel
