#include "infrastructure/tunnel/relay_link.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "infrastructure/tunnel/records.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = support::net;
using asio::awaitable;
using boost::system::error_code;

awaitable<std::size_t> Relay::send_all(std::vector<Outgoing> messages) {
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

awaitable<bool> Relay::send(std::string message, bool binary) {
    std::vector<Outgoing> one;
    one.push_back({std::move(message), binary});
    co_return co_await send_all(std::move(one)) == 1;
}

awaitable<bool> Relay::send_control(const Control& c) { co_return co_await send(encode_control(c), false); }

awaitable<bool> Relay::send_frame(std::uint64_t id, std::string_view payload) {
    co_return co_await send(encode_data_frame(id, payload), true);
}

void Relay::drop() {
    broken_ = true;
    ws_.next_layer().close();
    wake_queued();
}

awaitable<bool> Relay::write_round(const std::vector<Pending*>& round) {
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

void Relay::wake_queued() {
    for (auto* p : queue_) {
        p->written = 0;
        p->wake->cancel();
    }
    queue_.clear();
}

awaitable<bool> Relay::write(std::string_view message, bool binary) {
    ws_.binary(binary);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(message.data(), message.size()), tuple_awaitable);
    if (ec) broken_ = true;
    co_return !ec;
}

std::string http_error_text(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return "HTTP error: " + std::to_string(status) + " " + std::string(reason);
}

awaitable<std::expected<std::shared_ptr<Relay>, OpenError>> open_relay(Executor ex, std::string url,
                                                                       std::string authorization,
                                                                       const TunnelLimits& limits,
                                                                       std::shared_ptr<CancelScope> scope) {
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
    auto gather = std::make_unique<net::GatherStream>(std::move(stream));
    net::GatherStream* gathering = gather.get();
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

}  // namespace brevane_lib::infrastructure::tunnel
