// The one stream sessions run over: what Beast writes through it reaches the
// connection in as few writes as the connection takes.
#include "support/net/stream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/net/stream_client.hpp"

using namespace brevane_lib::support::net::detail;
namespace http = boost::beast::http;

namespace {

// A connection that takes every write whole and remembers each.
struct Recorder final : Stream::Impl {
    explicit Recorder(asio::io_context& io) : io(io) {}
    asio::io_context& io;
    std::vector<std::string> writes;

    Stream::executor_type executor() override { return io.get_executor(); }
    void read_some(asio::mutable_buffer, Stream::IoHandler h) override {
        asio::post(io, [h = std::move(h)]() mutable { std::move(h)(asio::error::eof, 0); });
    }
    void write_some(const WriteBuffers& buffers, Stream::IoHandler h) override {
        std::string s;
        for (const auto& b : buffers) s.append(static_cast<const char*>(b.data()), b.size());
        std::size_t n = s.size();
        writes.push_back(std::move(s));
        asio::post(io, [h = std::move(h), n]() mutable { std::move(h)(error_code{}, n); });
    }
    void async_teardown(boost::beast::role_type, Stream::DoneHandler) override {}
    void teardown(boost::beast::role_type, error_code&) override {}
    void expires_at(Stream::Clock::time_point) override {}
    void expires_after(Stream::Clock::duration) override {}
    void expires_never() override {}
    void close() override {}
    std::string peer_address() override { return "127.0.0.1"; }
};

// A real connection under a count of the waits asked of it.
struct CountedWaits final : Stream::Impl {
    explicit CountedWaits(Stream::Impl& in) : in(in) {}
    Stream::Impl& in;
    int waits = 0;

    Stream::executor_type executor() override { return in.executor(); }
    void read_some(asio::mutable_buffer b, Stream::IoHandler h) override { in.read_some(b, std::move(h)); }
    void write_some(const WriteBuffers& b, Stream::IoHandler h) override { in.write_some(b, std::move(h)); }
    void async_teardown(boost::beast::role_type r, Stream::DoneHandler h) override {
        in.async_teardown(r, std::move(h));
    }
    void teardown(boost::beast::role_type r, error_code& ec) override { in.teardown(r, ec); }
    void expires_at(Stream::Clock::time_point t) override { in.expires_at(t); }
    void expires_after(Stream::Clock::duration d) override { in.expires_after(d); }
    void expires_never() override { in.expires_never(); }
    void close() override { in.close(); }
    std::string peer_address() override { return in.peer_address(); }
    void wait_readable(Stream::DoneHandler h) override {
        ++waits;
        in.wait_readable(std::move(h));
    }
    bool peer_closed() override { return in.peer_closed(); }
    bool readable() override { return in.readable(); }
    void cancel_wait() override { in.cancel_wait(); }
};

}  // namespace

// The reactor may hand on a socket's readiness after a read on another
// thread used the bytes it saw: the watch for a close must not take that
// for the last thing it will hear. Here one thread plays both parts in turn:
// the reactor looks (and sees the peer's byte), then, before what it saw is
// handed on, a read takes the byte and the watch begins.
TEST(KitStream, AWatchForTheCloseOutlivesALateReportOfBytesAlreadyRead) {
    using tcp = asio::ip::tcp;
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto at = acceptor.local_endpoint();
    auto stream = client_plain_stream(io.get_executor());
    error_code connected = asio::error::would_block;
    client_side(stream).connect(tcp::resolver::results_type::create(at, "127.0.0.1", std::to_string(at.port())),
                                [&](error_code ec) { connected = ec; });
    tcp::socket peer(io);
    acceptor.accept(peer);
    io.run();
    io.restart();
    ASSERT_FALSE(connected) << connected.message();

    asio::write(peer, asio::buffer(std::string("x")));
    CountedWaits counted(stream.impl());
    // The byte is in before the reactor looks.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!counted.readable() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(counted.readable());
    auto watch = std::make_shared<CloseWatch>();
    bool gone = false;
    char got[8];
    asio::post(io, [&] {
        stream.async_read_some(asio::buffer(got), [](error_code, std::size_t) {});
        watch_for_close(counted, watch, [&] { gone = true; });
    });
    io.poll();
    EXPECT_EQ(counted.waits, 2) << "the watch was not woken by the late report (or did not go on after it)";
    EXPECT_FALSE(gone);

    peer.close();
    while (!gone && io.run_one_for(std::chrono::seconds(10)) != 0) {}
    EXPECT_TRUE(gone) << "the peer's close went unnoticed";
    watch->over = true;
    if (watch->waiting) stream.impl().cancel_wait();
    io.poll();
}

TEST(KitStream, AnAnswerWithManyHeadersGoesOutInOneWrite) {
    // A head and body in separate writes make the body wait for the peer's
    // delayed ACK on a kept-alive connection (40 ms an answer). Beast gives
    // a head as a buffer or two per header line; up to 64 buffers go in one
    // writev, as over Asio's own sockets.
    for (int headers : {1, 8, 20}) {
        asio::io_context io;
        auto recorder = std::make_unique<Recorder>(io);
        auto& seen = *recorder;
        Stream stream(std::move(recorder));
        http::response<http::string_body> res{http::status::ok, 11};
        for (int i = 0; i < headers; ++i) res.set("X-Header-" + std::to_string(i), "value");
        res.body() = "the body";
        res.prepare_payload();
        error_code ec = asio::error::would_block;
        http::async_write(stream, res, [&](error_code e, std::size_t) { ec = e; });
        io.run();
        EXPECT_FALSE(ec) << headers << " headers: " << ec.message();
        ASSERT_EQ(seen.writes.size(), 1u) << headers << " headers";
        EXPECT_TRUE(seen.writes[0].starts_with("HTTP/1.1 200 OK\r\n")) << headers << " headers";
        EXPECT_TRUE(seen.writes[0].ends_with("\r\n\r\nthe body")) << headers << " headers";
    }
}
