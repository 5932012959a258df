// A server-sent event stream: the answer's head, then each batch of events
// as it comes, with a keep-alive comment while none do. A stream that ends
// goes out in chunks when its answer asks, so the connection outlives it.
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

namespace {

void put_chunk(std::string& out, std::string_view data) {
    char size[20];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    out.append(size, static_cast<std::size_t>(n));
    out.append(data);
    out += "\r\n";
}

}  // namespace

void watch_for_close(Stream::Impl& impl, std::shared_ptr<CloseWatch> watch, std::function<void()> on_gone) {
    watch->waiting = true;
    impl.wait_readable([&impl, watch, on_gone = std::move(on_gone)](error_code ec) mutable {
        watch->waiting = false;
        // `over`: the stream ended (and its connection may be gone) before this ran.
        if (ec || watch->over) return;
        if (impl.peer_closed()) {
            watch->gone = true;
            on_gone();
        } else if (!impl.readable()) {
            // Nothing to read and no close: the reactor took in the socket's
            // readiness before an earlier read used the bytes (the request's
            // own, reported late, while another thread read them) and handed
            // it on now. The peer is still there: the watch goes on, or else
            // its close would go unnoticed until a keep-alive failed.
            watch_for_close(impl, std::move(watch), std::move(on_gone));
        }
    });
}

asio::awaitable<bool> Session::stream_events(Response r, const Call& call) {
    auto events = r.events;
    auto timer = std::make_shared<asio::steady_timer>(conn_->strand);
    events->on_ready([timer, strand = conn_->strand] { asio::post(strand, [timer] { timer->cancel(); }); });
    auto gate = std::make_shared<DirectGate>();
    auto closer = conn_->closer;
    conn_->closer = [closer, timer, gate] {
        gate->shut();
        if (closer) closer();
        timer->cancel();
    };
    // A reader that closed its side frees its connection at once, not at the
    // next keep-alive's failed write: a client that drops its stream without
    // a word would else hold the slot (and its session's one stream) for
    // that long. Bytes that are no close (a request sent early) end the
    // watch and stay for the next request.
    auto watch = std::make_shared<CloseWatch>();
    auto& impl = stream_.impl();
    watch_for_close(impl, watch, [timer] { timer->cancel(); });
    conn_->busy = false;
    const bool chunked = r.events_keep_alive && call.version >= 11 && call.keep_alive && !call.head_only;
    bool direct = false;
    bool end_written = false;  // a sender wrote the stream's end with its last event
    std::string out = event_stream_head(r, call.version, chunked);
    std::string data = std::move(r.body);
    bool closing = false;  // the stream closed: what is left goes out, then it ends
    error_code ec;
    for (;;) {
        if (!data.empty()) {
            if (chunked)
                put_chunk(out, data);
            else
                out += data;
            data.clear();
        }
        if (closing && chunked && !end_written) out += "0\r\n\r\n";
        if (!out.empty()) {
            events->writing(true);
            stream_.expires_after(limits_.write_timeout);
            co_await asio::async_write(stream_, asio::buffer(out), redirect(ec));
            events->writing(false);
            if (ec) break;  // a reader that does not read is dropped
            out.clear();
        }
        if (closing) break;
        if (!direct && !ec) {
            // The head is out: from now on a sender may write an event
            // itself while this side waits, sparing the wake-up of this
            // thread (the answer of a call reaches its client the sooner).
            direct = true;
            if (int fd = impl.plain_descriptor(); fd >= 0) {
                gate->open(fd);
                events->write_directly([gate, chunked](std::string_view message, bool last) {
                    std::string framed;
                    if (chunked)
                        put_chunk(framed, message);
                    else
                        framed.assign(message);
                    if (last && chunked) framed += "0\r\n\r\n";
                    return gate->write(std::move(framed));
                });
            }
        }
        auto batch = events->take();
        out = std::move(batch.framed);
        for (auto& m : batch.messages) data += m;
        if (batch.closed && !core_.stopping) {
            closing = true;
            end_written = batch.end_written;
            continue;
        }
        if (!data.empty() || !out.empty()) continue;
        if (batch.closed || core_.stopping || watch->gone) break;
        timer->expires_after(limits_.event_keepalive);
        co_await timer->async_wait(redirect(ec));
        if (!conn_->alive || core_.stopping || watch->gone) break;
        if (!ec) data = ": keep-alive\n\n";
        ec = {};  // a wake-up, not a failure
    }
    // No sender writes from here on: the socket may close.
    events->write_directly(nullptr);
    gate->shut();
    timed_out(ec);
    watch->over = true;
    if (watch->waiting) impl.cancel_wait();
    events->on_ready(nullptr);
    events->close();
    conn_->closer = closer;
    co_return chunked&& closing && !ec && !core_.stopping;
}

}  // namespace brevane_lib::support::net::detail
