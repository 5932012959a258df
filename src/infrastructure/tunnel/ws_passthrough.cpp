// WebSocket passthrough: a WebSocket the relay opened is opened on the local
// target with the client's handshake headers, and its messages pass both
// ways as data frames until either side ends it.
#include <algorithm>
#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "infrastructure/tunnel/local_target.hpp"
#include "infrastructure/tunnel/session.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;

namespace {

using LocalWs = websocket::stream<beast::tcp_stream>;

bool is_ws_handshake_header(std::string_view name) {
    std::string n(name);
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "sec-websocket-protocol") return false;  // passed: the local server picks the subprotocol
    return n == "host" || n == "connection" || n == "upgrade" ||
           (n.size() >= 14 && n.rfind("sec-websocket-", 0) == 0) || is_hop_header(n);
}

}  // namespace

awaitable<void> run_ws(std::shared_ptr<Session> s, Control open, std::shared_ptr<CancelScope> scope,
                       std::shared_ptr<BodyQueue> inbound) {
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

}  // namespace brevane_lib::infrastructure::tunnel
