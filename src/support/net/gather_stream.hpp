#pragma once
// A client connection that can hold back what is written and send it with
// the next write, so messages framed one by one leave in one write.

#include <string>

#include <boost/asio/post.hpp>

#include "support/net/stream_client.hpp"

namespace brevane_lib::support::net::detail {

// A client's connection under its WebSocket. While gathering, what the
// WebSocket writes (whole frames, masked) is kept here and reported written;
// the next write that is not gathered takes it along, so messages framed one
// by one leave in one write. That last write is the WebSocket's own, under
// its own write lock, so a Pong it sends meanwhile cannot come between.
class GatherStream final : public ClientStream {
  public:
    explicit GatherStream(Stream inner) : inner_(std::move(inner)) {}
    void gather(bool on) { gathering_ = on; }

    Stream::executor_type executor() override { return inner_.impl().executor(); }
    void read_some(asio::mutable_buffer buffer, Stream::IoHandler handler) override {
        inner_.impl().read_some(buffer, std::move(handler));
    }
    void write_some(const WriteBuffers& buffers, Stream::IoHandler handler) override {
        if (gathering_) {
            std::size_t n = 0;
            for (const auto& b : buffers) {
                kept_.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
            }
            asio::post(executor(), [h = std::move(handler), n]() mutable { std::move(h)(error_code{}, n); });
            return;
        }
        if (kept_.size() == sent_) {
            inner_.impl().write_some(buffers, std::move(handler));
            return;
        }
        flush(buffers, std::move(handler));
    }
    void async_teardown(boost::beast::role_type role, Stream::DoneHandler handler) override {
        inner_.impl().async_teardown(role, std::move(handler));
    }
    void teardown(boost::beast::role_type role, error_code& ec) override { inner_.impl().teardown(role, ec); }
    void expires_at(Stream::Clock::time_point when) override { inner_.impl().expires_at(when); }
    void expires_after(Stream::Clock::duration d) override { inner_.impl().expires_after(d); }
    void expires_never() override { inner_.impl().expires_never(); }
    void close() override { inner_.close(); }
    std::string peer_address() override { return inner_.impl().peer_address(); }
    void connect(const Endpoints& endpoints, Stream::DoneHandler handler) override {
        client_side(inner_).connect(endpoints, std::move(handler));
    }
    error_code name_server(const std::string& host) override { return client_side(inner_).name_server(host); }
    void handshake(Stream::DoneHandler handler) override { client_side(inner_).handshake(std::move(handler)); }
    void no_delay() override { client_side(inner_).no_delay(); }
    void hold_writes(bool hold) override { client_side(inner_).hold_writes(hold); }

  private:
    // What was kept, then as much of `buffers` as fits in one write; reports
    // only the bytes of `buffers` written.
    void flush(WriteBuffers buffers, Stream::IoHandler handler) {
        WriteBuffers all;
        all.items[all.count++] = asio::const_buffer(kept_.data() + sent_, kept_.size() - sent_);
        for (const auto& b : buffers) {
            if (all.count == all.items.size()) break;
            all.items[all.count++] = b;
        }
        inner_.impl().write_some(all, [this, buffers, h = std::move(handler)](error_code ec, std::size_t n) mutable {
            std::size_t left = kept_.size() - sent_;
            if (n < left) {
                sent_ += n;
                if (ec) {
                    std::move(h)(ec, 0);
                    return;
                }
                flush(buffers, std::move(h));
                return;
            }
            kept_.clear();
            sent_ = 0;
            if (kept_.capacity() > kKeptWrite) kept_.shrink_to_fit();
            std::move(h)(ec, n - left);
        });
    }

    static constexpr std::size_t kKeptWrite = 256 * 1024;
    Stream inner_;
    bool gathering_ = false;
    std::string kept_;
    std::size_t sent_ = 0;
};

}  // namespace brevane_lib::support::net::detail
