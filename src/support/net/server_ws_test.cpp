// The kit's WebSockets, over plain and TLS connections.
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/net/server.hpp"
#include "support/net/test_support/kit.hpp"
#include "support/net/websocket.hpp"

using namespace brevane_lib::support::net;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using brevane_lib::support::net::testing::get;
using brevane_lib::support::net::testing::Kit;
using brevane_lib::support::net::testing::Raw;

namespace {

struct Cert {
    std::filesystem::path dir, cert, key;
    Cert() {
        dir = std::filesystem::temp_directory_path() / ("kit-cert-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=localhost -keyout '" +
            key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    ~Cert() { std::filesystem::remove_all(dir); }
};

Router ws_router() {
    Router r;
    r.add_sync("GET", "/ws", [](Request& q) {
        if (!q.websocket_upgrade) return Response::text(426, "upgrade required");
        Response res;
        auto h = std::make_shared<WebSocketHandler>();
        h->on_open = [](const std::shared_ptr<WebSocketPeer>& p) { p->send("welcome"); };
        h->on_message = [](const std::shared_ptr<WebSocketPeer>& p, std::string msg, bool) {
            if (msg == "bye")
                p->close();
            else
                p->send("echo:" + msg);
        };
        res.websocket = h;
        return res;
    });
    r.add_sync("GET", "/hello", [](Request&) { return Response::text(200, "hello over tls"); });
    return r;
}

template <class Ws>
void talk(Ws& ws) {
    beast::flat_buffer b;
    ws.read(b);
    EXPECT_EQ(beast::buffers_to_string(b.data()), "welcome");
    ws.write(asio::buffer(std::string("ping")));
    b.clear();
    ws.read(b);
    EXPECT_EQ(beast::buffers_to_string(b.data()), "echo:ping");
    ws.write(asio::buffer(std::string("bye")));
    b.clear();
    boost::system::error_code ec;
    ws.read(b, ec);
    EXPECT_EQ(ec, beast::websocket::error::closed);
}

}  // namespace

TEST_F(Kit, WebSocketsAndTlsShareOneSessionCode) {
    serve(options(ws_router()));
    {
        asio::io_context io;
        beast::websocket::stream<asio::ip::tcp::socket> ws(io);
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
        ws.handshake("127.0.0.1", "/ws");
        talk(ws);
    }
    EXPECT_TRUE(get(server->port(), "/ws").starts_with("HTTP/1.1 426"));

    Cert cert;
    auto tls = TlsContext::from_pem_files(cert.cert, cert.key);
    ASSERT_TRUE(tls) << tls.error();
    auto o = options(ws_router());
    o.tls = *tls;
    Server secure(std::move(o));
    ASSERT_TRUE(secure.start());
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    {
        beast::ssl_stream<asio::ip::tcp::socket> s(io, ctx);
        s.next_layer().connect({asio::ip::make_address("127.0.0.1"), secure.port()});
        s.handshake(asio::ssl::stream_base::client);
        http::request<http::empty_body> req{http::verb::get, "/hello", 11};
        req.set(http::field::host, "localhost");
        http::write(s, req);
        beast::flat_buffer b;
        http::response<http::string_body> res;
        http::read(s, b, res);
        EXPECT_EQ(res.body(), "hello over tls");
    }
    {
        beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>> ws(io, ctx);
        beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), secure.port()});
        ws.next_layer().handshake(asio::ssl::stream_base::client);
        ws.handshake("localhost", "/ws");
        talk(ws);
    }
    // A plain client on the TLS port gets nothing served.
    Raw plain(secure.port());
    plain.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(plain.read(1s, "hello over tls").find("hello over tls"), std::string::npos);
    secure.stop();
    EXPECT_FALSE(TlsContext::from_pem_files(cert.dir / "missing.pem", cert.key));
}

TEST_F(Kit, AMessageSentWhileAnotherIsBeingWrittenIsNotHeldBack) {
    // A message too big for the socket buffers keeps the server writing
    // until the client reads it; one sent meanwhile must follow it at once,
    // not wait for a later message to wake the writer.
    const std::string big(32u << 20, 'x');
    std::promise<std::shared_ptr<WebSocketPeer>> opened;
    auto peer = opened.get_future();
    Router r;
    r.add_sync("GET", "/ws", [&](Request&) {
        Response res;
        auto h = std::make_shared<WebSocketHandler>();
        h->on_open = [&](const std::shared_ptr<WebSocketPeer>& p) {
            p->send(big);
            opened.set_value(p);
        };
        res.websocket = h;
        return res;
    });
    auto o = options(std::move(r));
    o.limits.max_backlog = 64u << 20;
    serve(std::move(o));

    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.read_message_max(64u << 20);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
    ws.handshake("127.0.0.1", "/ws");
    // The first bytes of the big message: the server is now writing it.
    std::vector<char> first(4096);
    std::size_t got = ws.read_some(asio::buffer(first));
    ASSERT_EQ(peer.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(peer.get()->send("last"));

    std::vector<std::string> messages;
    beast::flat_buffer in;
    std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code ec, std::size_t) {
        if (ec) return;
        messages.push_back(beast::buffers_to_string(in.data()));
        in.clear();
        if (messages.size() < 2) ws.async_read(in, on_read);
    };
    ws.async_read(in, on_read);
    io.run_for(20s);
    ASSERT_EQ(messages.size(), 2u) << "the message sent during the write never came";
    EXPECT_EQ(got + messages[0].size(), big.size());
    EXPECT_EQ(messages[1], "last");
}

// A peer whose writer waits is written by the sender itself, frame by frame,
// and one whose writer is busy is queued behind it: the client reads every
// message once, in order, sizes of every frame length form among them, and
// then the close.
TEST_F(Kit, MessagesWrittenByTheirSenderKeepTheirOrder) {
    std::promise<std::shared_ptr<WebSocketPeer>> opened;
    Router r;
    r.add_sync("GET", "/ws", [&](Request&) {
        Response res;
        auto h = std::make_shared<WebSocketHandler>();
        h->on_open = [&](const std::shared_ptr<WebSocketPeer>& p) { opened.set_value(p); };
        res.websocket = h;
        return res;
    });
    auto o = options(std::move(r));
    o.limits.max_backlog = 256u << 20;
    serve(std::move(o));
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.read_message_max(1u << 20);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
    ws.handshake("127.0.0.1", "/ws");
    auto peer = opened.get_future().get();
    // 7-bit, 16-bit and 64-bit lengths, and enough of them to fill the socket.
    const std::size_t sizes[] = {1, 125, 126, 65535, 65536, 200000};
    constexpr int kMessages = 1200;
    auto text = [&](int i) { return std::to_string(i) + ":" + std::string(sizes[i % 6], 'm'); };
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) EXPECT_TRUE(peer->send(text(i)));
        peer->close();
    });
    beast::flat_buffer in;
    int got = 0;
    beast::error_code ec;
    for (; got < kMessages; ++got) {
        ws.read(in, ec);
        if (ec) break;
        ASSERT_EQ(beast::buffers_to_string(in.data()), text(got)) << "message " << got;
        in.clear();
    }
    sender.join();
    EXPECT_EQ(got, kMessages) << ec.message();
    ws.read(in, ec);
    EXPECT_EQ(ec, beast::websocket::error::closed);
}
