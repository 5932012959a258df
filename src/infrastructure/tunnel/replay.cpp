// Replay: a logged request sent again straight to the local target, over a
// connection of its own, its whole answer read within the time and size
// limits.
#include <chrono>
#include <future>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

#include "infrastructure/tunnel/io.hpp"
#include "infrastructure/tunnel/local_pool.hpp"
#include "infrastructure/tunnel/local_target.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace rt = support::runtime;
using asio::awaitable;
using boost::system::error_code;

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
            auto scope = std::make_shared<CancelScope>();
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
