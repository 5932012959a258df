// The one stream sessions run over: what Beast writes through it reaches the
// connection in as few writes as the connection takes.
#include "support/net/stream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <string>
#include <vector>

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

}  // namespace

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
