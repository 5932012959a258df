// A server-sent event stream: the answer's head, then each batch of events
// as it comes, with a keep-alive comment while none do.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

asio::awaitable<void> Session::stream_events(Response r, const Call& call) {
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
            stream_.expires_after(limits_.write_timeout);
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

}  // namespace brevane_lib::support::net::detail
