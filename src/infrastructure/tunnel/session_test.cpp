// Over 800 lines on purpose: every case drives the one played relay and
// watched app below, which a split would copy into each part.
//
// One owner's engine against a relay played by the test over a real
// WebSocket: registration, the stream limit, a cancel after the body, and
// the relay ending the session.
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <atomic>
#include <map>
#include <thread>
#include <optional>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/tunnel/engine.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace tunnel = brevane_lib::infrastructure::tunnel;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

// Events as they come, for a test that waits for one.
class WatchedApp : public brevane_test::FakeApp {
  public:
    using FakeApp::FakeApp;
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard l(m_);
        // A payload sent as JSON text reads back as its value.
        auto text = brevane_lib::platform::answer_json_text(payload);
        auto value = text ? nlohmann::json::parse(*text) : payload;
        ++emitted_;
        // A batch's events read as if each had come alone.
        if (value.value("ev", "") == "batch")
            for (auto& one : value["payload"]) seen_.push_back(std::move(one));
        else
            seen_.push_back(std::move(value));
        cv_.notify_all();
    }
    // The first payload of "tunnel://event" with this ev that `match` takes.
    // Looks from event number `from` on.
    nlohmann::json wait_for(const std::string& ev, const std::function<bool(const nlohmann::json&)>& match,
                            std::size_t from = 0) {
        std::unique_lock l(m_);
        std::size_t at = from;
        while (true) {
            for (; at < seen_.size(); ++at)
                if (seen_[at].value("ev", "") == ev && match(seen_[at]["payload"])) return seen_[at]["payload"];
            cv_.wait(l);
        }
    }

    std::size_t count() {
        std::lock_guard l(m_);
        return seen_.size();
    }
    // Messages the page got, a batch counting once.
    std::size_t emitted() {
        std::lock_guard l(m_);
        return emitted_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<nlohmann::json> seen_;
    std::size_t emitted_ = 0;
};

class TunnelSession : public ::testing::Test {
  protected:
    void SetUp() override {
        auto db = brevane_lib::infrastructure::db::open_app_database(dir.path() / "brevane.db");
        ASSERT_TRUE(db) << db.error();
        app.manage(std::make_shared<brevane_lib::support::runtime::AppState>(
            std::shared_ptr<brevane_lib::infrastructure::db::Connection>(std::move(*db))));
        registry = std::make_shared<tunnel::TunnelRegistry>();
        registry->limits.max_streams = 2;
        app.manage(registry);
        ::setenv("BREVANE_SHARE_SERVER",
                 ("ws://127.0.0.1:" + std::to_string(relay.local_endpoint().port()) + "/tunnel").c_str(), 1);
    }
    void TearDown() override {
        tunnel::stop_all_tunnels(app);
        // The registry's threads end before the handle their tasks emit on.
        app.manage<tunnel::TunnelRegistry>(nullptr);
        registry.reset();
        ::unsetenv("BREVANE_SHARE_SERVER");
    }

    // Accepts the engine's connection and registers it.
    websocket::stream<tcp::socket> accept_registered() {
        tcp::socket s(io);
        relay.accept(s);
        websocket::stream<tcp::socket> ws(std::move(s));
        ws.accept();
        auto reg = read_control(ws);
        EXPECT_EQ(reg.type, "register");
        EXPECT_EQ(reg.agent.rfind("brevane-desktop/", 0), 0u);
        send(ws, R"({"type":"registered","subdomain":"abc","key":"k1","url":"http://abc.relay.test/"})");
        return ws;
    }
    static void send(websocket::stream<tcp::socket>& ws, const std::string& text) {
        ws.text(true);
        ws.write(asio::buffer(text));
    }
    static tunnel::Control read_control(websocket::stream<tcp::socket>& ws) {
        while (true) {
            boost::beast::flat_buffer b;
            ws.read(b);
            if (!ws.got_text()) continue;
            auto c = tunnel::decode_control(boost::beast::buffers_to_string(b.data()));
            EXPECT_TRUE(c);
            if (c && c->type != "ws_text") return *c;
        }
    }
    void start() { start_to(target.local_endpoint().port()); }
    // The tunnel started against the local target, its relay connection
    // registered and the tunnel shown online.
    websocket::stream<tcp::socket> start_online() {
        start();
        auto ws = accept_registered();
        app.wait_for("status", [](const auto& p) { return p["status"] == "online"; });
        return ws;
    }
    void start_to(std::uint16_t port) {
        tunnel::StartTunnelRequest req{tunnel::TunnelOwner::tunnel("t1"), "127.0.0.1", port, std::nullopt};
        auto s = tunnel::start_tunnel_engine(app, req, "token-1");
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->status, "connecting");
    }

    brevane_lib::platform::test_support::TempDir dir;
    WatchedApp app;
    std::shared_ptr<tunnel::TunnelRegistry> registry;
    asio::io_context io;
    tcp::acceptor relay{io, {asio::ip::make_address("127.0.0.1"), 0}};
    // A local server that takes connections and never answers.
    tcp::acceptor target{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

// A busy tunnel's requests reach the page as a few messages carrying many
// events, in the order they happened, not as a message each.
TEST_F(TunnelSession, ManyRequestsReachThePageAsFewBatchedEventsInOrder) {
    constexpr std::uint64_t kRequests = 200;
    for (std::uint64_t id = 1; id <= kRequests; ++id) {
        tunnel::emit_request_start(app, "t1", tunnel::TunnelRequestStart{id, "GET", "/n", std::nullopt, 1});
        tunnel::TunnelRequestRecord r;
        r.id = id;
        r.method = "GET";
        r.path = "/n";
        r.status = 200;
        r.request_body = "kept in the log";
        tunnel::record_finished_request(app, "t1", std::move(r));
    }
    app.wait_for("req_end", [](const auto& p) { return p["id"] == kRequests; });
    EXPECT_EQ(app.count(), 2 * kRequests) << "every start and end arrives";
    EXPECT_LE(app.emitted(), kRequests / 20) << "events go in batches, not one message a request";
    std::uint64_t next_start = 1, next_end = 1;
    app.wait_for("req_start", [&](const auto& p) {
        EXPECT_EQ(p["id"], next_start);
        return ++next_start > kRequests;
    });
    app.wait_for("req_end", [&](const auto& p) {
        EXPECT_EQ(p["id"], next_end);
        EXPECT_EQ(p["requestBody"], "") << "bodies stay in the log";
        return ++next_end > kRequests;
    });
}

TEST_F(TunnelSession, StreamsPastTheLimitAreAnswered503AndACancelAfterTheBodyStillStopsARequest) {
    auto ws = start_online();
    for (int id : {1, 2, 3})
        send(ws, R"({"type":"req","id":)" + std::to_string(id) + R"(,"method":"GET","path":"/slow","no_body":true})");
    auto busy = read_control(ws);
    EXPECT_EQ(busy.type, "res");
    EXPECT_EQ(busy.id, 3u);
    EXPECT_EQ(busy.status, 503);
    {
        boost::beast::flat_buffer b;
        ws.read(b);
        ASSERT_FALSE(ws.got_text());
        auto frame = tunnel::decode_data_frame(boost::beast::buffers_to_string(b.data()));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->id, 3u);
    }
    EXPECT_EQ(read_control(ws).type, "res_end");

    // The body of stream 1 is complete, then its public client leaves.
    send(ws, R"({"type":"req_end","id":1})");
    send(ws, R"({"type":"cancel","id":1})");
    auto record = app.wait_for("req_end", [](const auto& p) { return p["id"] == 1; });
    EXPECT_EQ(record["status"], 0);
    EXPECT_EQ(record["error"], "cancelled");
    auto status = tunnel::tunnel_runtime_status(app, tunnel::TunnelOwner::tunnel("t1"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->requests, 2u) << "the refused stream is not a relayed request";
    EXPECT_EQ(status->failed, 1u);
}

// The system resolver knows no relay.localhost; the engine reaches the
// relay on loopback all the same, with the name in its Host header.
TEST_F(TunnelSession, ARelayNamedUnderLocalhostIsReachedOnLoopback) {
    auto port = std::to_string(relay.local_endpoint().port());
    ::setenv("BREVANE_SHARE_SERVER", ("ws://relay.localhost:" + port + "/tunnel").c_str(), 1);
    std::optional<websocket::stream<tcp::socket>> ws;
    auto host = std::async(std::launch::async, [&] {
        tcp::socket s(io);
        relay.accept(s);
        boost::beast::http::request<boost::beast::http::empty_body> req;
        boost::beast::flat_buffer b;
        boost::beast::http::read(s, b, req);
        ws.emplace(std::move(s));
        ws->accept(req);
        EXPECT_EQ(read_control(*ws).type, "register");
        send(*ws, R"({"type":"registered","subdomain":"abc","key":"k1","url":"http://abc.relay.localhost/"})");
        return std::string(req[boost::beast::http::field::host]);
    });
    start();
    auto first = app.wait_for("status", [](const auto& p) { return p["status"] != "connecting"; });
    if (first["status"] != "online") {
        tcp::socket poke(io);  // ends the accept above
        poke.connect(relay.local_endpoint());
    }
    ASSERT_EQ(first["status"], "online") << first;
    EXPECT_EQ(host.get(), "relay.localhost:" + port);
}

TEST_F(TunnelSession, ARelayThatEndsTheSessionStopsTheTunnelWithItsReason) {
    auto ws = start_online();
    send(ws, R"({"type":"error","code":"other"})");
    send(ws, R"({"type":"registered"})");
    send(ws, R"({"type":"error","code":"session_expired","message":"limit"})");
    auto end = app.wait_for("status", [](const auto& p) { return p["status"] == "error"; });
    EXPECT_EQ(end["message"], tunnel::kSessionLimitError);

    // A start after the error begins afresh: a new connection registers.
    auto from = app.count();
    start();
    auto again = accept_registered();
    app.wait_for(
        "status", [](const auto& p) { return p["status"] == "online"; }, from);
}

// Answers that finish together leave in shared writes; each must still
// reach the relay whole, its messages in their order, none lost or mixed.
TEST_F(TunnelSession, AnswersThatFinishTogetherArriveWholeAndInOrder) {
    registry->limits.max_streams = 64;
    // A local server that answers every request on its connection with the path.
    tcp::acceptor answering{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::vector<std::thread> served;
    std::vector<int> connections;
    std::atomic<bool> done{false};
    std::thread accepting([&] {
        while (true) {
            tcp::socket s(io);
            boost::system::error_code ec;
            answering.accept(s, ec);
            if (ec || done) return;
            connections.push_back(s.native_handle());
            served.emplace_back([s = std::move(s)]() mutable {
                boost::beast::flat_buffer b;
                while (true) {
                    boost::beast::http::request<boost::beast::http::string_body> req;
                    boost::system::error_code rec;
                    boost::beast::http::read(s, b, req, rec);
                    if (rec) return;
                    boost::beast::http::response<boost::beast::http::string_body> res{boost::beast::http::status::ok,
                                                                                      11};
                    res.body() = "answer " + std::string(req.target());
                    res.prepare_payload();
                    boost::beast::http::write(s, res, rec);
                    if (rec) return;
                }
            });
        }
    });
    // Runs however the test ends, so no server thread outlives it.
    struct Ending {
        std::function<void()> run;
        ~Ending() { run(); }
    } ending{[&] {
        tunnel::stop_all_tunnels(app);
        done = true;
        tcp::socket poke(io);  // ends the accept above
        poke.connect(answering.local_endpoint());
        accepting.join();
        for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : served) t.join();
    }};
    start_to(answering.local_endpoint().port());
    auto ws = accept_registered();
    app.wait_for("status", [](const auto& p) { return p["status"] == "online"; });
    constexpr int kRequests = 40;
    // The first goes by a dot-segment path: the local server gets it resolved, the log keeps it as sent.
    const auto relayed = [](int id) { return id == 1 ? std::string("/x/./../p1") : "/p" + std::to_string(id); };
    for (int id = 1; id <= kRequests; ++id) {
        auto n = std::to_string(id);
        send(ws, R"({"type":"req","id":)" + n + R"(,"method":"GET","path":")" + relayed(id) + R"(","no_body":true})");
        send(ws, R"({"type":"req_end","id":)" + n + "}");
    }
    // Every request is answered and logged; then the tunnel stops, so the
    // relay reads what was written up to the connection's end.
    for (int id = 1; id <= kRequests; ++id) {
        auto record = app.wait_for("req_end", [id](const auto& p) { return p["id"] == id; });
        EXPECT_EQ(record["status"], 200);
        EXPECT_EQ(record["path"], relayed(id));
    }
    tunnel::stop_all_tunnels(app);
    // Per stream: what came, in order ("res 200", the body, "end").
    std::map<std::uint64_t, std::vector<std::string>> seen;
    while (true) {
        boost::beast::flat_buffer b;
        boost::system::error_code ec;
        ws.read(b, ec);
        if (ec) break;
        auto text = boost::beast::buffers_to_string(b.data());
        if (ws.got_text()) {
            auto c = tunnel::decode_control(text);
            ASSERT_TRUE(c) << text;
            if (c->type == "res") seen[c->id].push_back("res " + std::to_string(c->status));
            if (c->type == "res_end") seen[c->id].push_back("end");
        } else {
            auto frame = tunnel::decode_data_frame(text);
            ASSERT_TRUE(frame);
            seen[frame->id].push_back(std::string(frame->payload));
        }
    }
    ASSERT_EQ(seen.size(), std::size_t(kRequests));
    for (const auto& [id, parts] : seen)
        EXPECT_EQ(parts, (std::vector<std::string>{"res 200", "answer /p" + std::to_string(id), "end"})) << id;
}

// A kept connection that the local server closes once it has read a
// request's head is replaced, and the body reaches the new connection whole:
// a chunk that arrives between the two attempts must not go to the closed
// one. The server reads the new connection's head only after that chunk and
// a later request have passed through the program, so the chunk is surely
// in the program before the second attempt's writer exists.
TEST_F(TunnelSession, ABodyChunkThatArrivesWhileAClosedKeptConnectionIsReplacedReachesTheNewOne) {
    namespace http = boost::beast::http;
    tcp::acceptor local{io, {asio::ip::make_address("127.0.0.1"), 0}};
    // A small receive buffer, so a large head stays in the program's writes
    // until the server reads it.
    local.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    start_to(local.local_endpoint().port());
    auto ws = accept_registered();
    app.wait_for("status", [](const auto& p) { return p["status"] == "online"; });
    auto read_head = [](tcp::socket& s, boost::beast::flat_buffer& b) {
        http::request_parser<http::string_body> p;
        p.header_limit(64u * 1024 * 1024);
        p.body_limit(64u * 1024 * 1024);
        http::read_header(s, b, p);
        return p.release();
    };
    auto answer = [](tcp::socket& s, const std::string& body) {
        http::response<http::string_body> res{http::status::ok, 11};
        res.body() = body;
        res.prepare_payload();
        http::write(s, res);
    };
    auto data_frame = [&](std::uint64_t id, const std::string& payload) {
        ws.binary(true);
        ws.write(asio::buffer(tunnel::encode_data_frame(id, payload)));
    };

    // A first request leaves its connection in the pool.
    tcp::socket first(io);
    boost::beast::flat_buffer first_buffer;
    send(ws, R"({"type":"req","id":1,"method":"GET","path":"/warm","no_body":true})");
    send(ws, R"({"type":"req_end","id":1})");
    local.accept(first);
    EXPECT_EQ(read_head(first, first_buffer).target(), "/warm");
    answer(first, "warm");
    EXPECT_EQ(app.wait_for("req_end", [](const auto& p) { return p["id"] == 1; })["status"], 200);

    // The upload goes out on the kept connection, which the server closes
    // after its head.
    // 8 MiB of head in 8 KiB values (the HTTP layer holds up to 64 KiB a value).
    const std::string pad(8 * 1024, 'p');
    constexpr int kPads = 1024;
    std::string pads;
    for (int i = 0; i < kPads; ++i)
        pads += (i ? ",\"x-pad-" : "\"x-pad-") + std::to_string(i) + R"(":[")" + pad + R"("])";
    send(ws, R"({"type":"req","id":2,"method":"POST","path":"/upload","headers":{)" + pads + "}}");
    EXPECT_EQ(read_head(first, first_buffer).target(), "/upload");
    first.close();

    // The second attempt connects; its head waits on the unread socket.
    tcp::socket second(io);
    local.accept(second);
    data_frame(2, "first chunk;");
    // A request behind the chunk: once it arrives, the chunk has been taken in.
    send(ws, R"({"type":"req","id":3,"method":"GET","path":"/behind","no_body":true})");
    send(ws, R"({"type":"req_end","id":3})");
    tcp::socket third(io);
    boost::beast::flat_buffer third_buffer;
    local.accept(third);
    EXPECT_EQ(read_head(third, third_buffer).target(), "/behind");
    answer(third, "behind");
    data_frame(2, "second chunk");
    send(ws, R"({"type":"req_end","id":2})");

    boost::beast::flat_buffer second_buffer;
    http::request_parser<http::string_body> upload;
    upload.header_limit(64u * 1024 * 1024);
    http::read(second, second_buffer, upload);
    EXPECT_EQ(upload.get().target(), "/upload");
    EXPECT_EQ(upload.get()["x-pad-" + std::to_string(kPads - 1)], pad);
    EXPECT_EQ(upload.get().body(), "first chunk;second chunk");
    answer(second, "stored");
    auto record = app.wait_for("req_end", [](const auto& p) { return p["id"] == 2; });
    EXPECT_EQ(record["status"], 200);
    EXPECT_EQ(record["bytesIn"], std::string("first chunk;second chunk").size());
}

// Kept connections that the local server has all closed: a request without
// a body takes one unchecked, finds it closed and goes out again on a
// connection of its own, not on the other closed one kept beside it, so it
// is answered, not failed with 502. A request with a body drops the closed
// ones before it sends.
TEST_F(TunnelSession, KeptConnectionsTheServerClosedAreReplacedWithAndWithoutABody) {
    namespace http = boost::beast::http;
    tcp::acceptor local{io, {asio::ip::make_address("127.0.0.1"), 0}};
    start_to(local.local_endpoint().port());
    auto ws = accept_registered();
    app.wait_for("status", [](const auto& p) { return p["status"] == "online"; });
    auto serve_one = [](tcp::socket& s, const std::string& body) {
        boost::beast::flat_buffer b;
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(s, b, req, ec);
        if (ec) return;
        http::response<http::string_body> res{http::status::ok, 11};
        res.body() = body + " " + std::string(req.target());
        res.prepare_payload();
        http::write(s, res, ec);
    };
    const struct {
        const char* name;
        std::string req;
        std::string after;  // what follows the head, before "req_end"
    } cases[] = {
        {"no body", R"({"type":"req","id":ID,"method":"GET","path":"/again","no_body":true})", ""},
        {"a body", R"({"type":"req","id":ID,"method":"POST","path":"/again","headers":{"content-length":["4"]}})",
         "body"},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        // Two requests at once leave two connections in the pool.
        tcp::socket kept[2] = {tcp::socket(io), tcp::socket(io)};
        const std::uint64_t first = id + 1;
        for (int i = 0; i < 2; ++i) {
            send(ws,
                 R"({"type":"req","id":)" + std::to_string(++id) + R"(,"method":"GET","path":"/warm","no_body":true})");
            send(ws, R"({"type":"req_end","id":)" + std::to_string(id) + "}");
        }
        for (auto& k : kept) local.accept(k);
        for (auto& k : kept) serve_one(k, "warm");
        for (std::uint64_t w = first; w <= id; ++w)
            app.wait_for("req_end", [w](const auto& p) { return p["id"] == w; });
        for (auto& k : kept) k.close();

        auto req = c.req;
        req.replace(req.find("ID"), 2, std::to_string(++id));
        send(ws, req);
        if (!c.after.empty()) {
            ws.binary(true);
            ws.write(asio::buffer(tunnel::encode_data_frame(id, c.after)));
        }
        send(ws, R"({"type":"req_end","id":)" + std::to_string(id) + "}");
        tcp::socket fresh(io);
        std::thread serving([&] {
            local.accept(fresh);
            serve_one(fresh, "fresh");
        });
        auto record = app.wait_for("req_end", [id](const auto& p) { return p["id"] == id; });
        // A request failed without connecting leaves the accept waiting: a connection of the test's own ends it.
        if (record["status"] != 200) tcp::socket(io).connect(local.local_endpoint());
        serving.join();
        EXPECT_EQ(record["status"], 200) << c.name;
        EXPECT_EQ(record["bytesIn"], c.after.size()) << c.name;
    }
}

// The HTTP layer holds a header value of up to 64 KiB: a longer one fails
// the request as an upstream failure, answered at once, and the local
// target sees no connection.
TEST_F(TunnelSession, AHeaderValueTooLongToSendIsAnswered502) {
    auto ws = start_online();
    send(ws, R"({"type":"req","id":7,"method":"GET","path":"/","no_body":true,"headers":{"x-long":[")" +
                 std::string(70 * 1024, 'v') + R"("]}})");
    auto res = read_control(ws);
    EXPECT_EQ(res.type, "res");
    EXPECT_EQ(res.id, 7u);
    EXPECT_EQ(res.status, 502);
    EXPECT_EQ(read_control(ws).type, "res_end");
    auto record = app.wait_for("req_end", [](const auto& p) { return p["id"] == 7; });
    EXPECT_EQ(record["status"], 502);
    EXPECT_EQ(record["error"], "upstream request failed");
    target.non_blocking(true);
    tcp::socket none(io);
    boost::system::error_code ec;
    target.accept(none, ec);
    EXPECT_EQ(ec, asio::error::would_block) << "the local target was contacted";
}

// Answers on a kept connection: a head of 40 KiB (a large cookie) is relayed
// whole; a head the HTTP layer cannot take is answered 502 and the request is
// not sent again, as the server got it and may have acted on it.
TEST_F(TunnelSession, AnAnswerHeadIsRelayedLargeOrFailsButTheRequestIsNeverSentTwice) {
    namespace http = boost::beast::http;
    auto ws = start_online();
    std::uint64_t id = 0;
    auto relay_post = [&](const std::string& path) {
        ++id;
        send(ws, R"({"type":"req","id":)" + std::to_string(id) + R"(,"method":"POST","path":")" + path +
                     R"(","no_body":true})");
        send(ws, R"({"type":"req_end","id":)" + std::to_string(id) + "}");
    };
    // One request at a time: nothing is read past a request's head.
    auto read_target = [](tcp::socket& s) {
        boost::beast::flat_buffer b;
        http::request<http::string_body> req;
        http::read(s, b, req);
        return std::string(req.target());
    };
    auto record_of = [&](std::uint64_t want) {
        return app.wait_for("req_end", [want](const auto& p) { return p["id"] == want; });
    };

    relay_post("/warm");
    tcp::socket kept(io);
    target.accept(kept);
    EXPECT_EQ(read_target(kept), "/warm");
    asio::write(kept, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")));
    EXPECT_EQ(record_of(id)["status"], 200);

    relay_post("/charge");
    EXPECT_EQ(read_target(kept), "/charge");
    asio::write(kept, asio::buffer(std::string("HTTP/1.1 2x0 Broken\r\n\r\n")));
    // What reaches the server next is either the request again on a new
    // connection, which comes before the request is over, or, once it is
    // over, a connection of the test's own.
    std::atomic<bool> over = false;
    tcp::socket own(io);
    std::thread finish([&] {
        EXPECT_EQ(record_of(id)["status"], 502);
        over = true;
        own.connect(target.local_endpoint());
    });
    tcp::socket next(io);
    target.accept(next);
    const bool again = !over;
    if (again) {
        ADD_FAILURE() << "the request was sent a second time";
        read_target(next);
        asio::write(next, asio::buffer(std::string("HTTP/1.1 2x0 Broken\r\n\r\n")));
    }
    finish.join();
    tcp::socket drained(io);
    if (again) target.accept(drained);  // the test's own
    boost::system::error_code ec;
    char c;
    kept.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << "the failed connection was kept";

    const std::string cookie = "s=" + std::string(40 * 1024, 'c');
    relay_post("/big");
    tcp::socket fresh(io);
    target.accept(fresh);
    EXPECT_EQ(read_target(fresh), "/big");
    asio::write(fresh, asio::buffer("HTTP/1.1 200 OK\r\nSet-Cookie: " + cookie + "\r\nContent-Length: 2\r\n\r\nok"),
                ec);
    for (auto res = read_control(ws);; res = read_control(ws)) {
        if (res.type != "res" || res.id != id) continue;
        EXPECT_EQ(res.status, 200);
        EXPECT_TRUE(res.headers["set-cookie"] == std::vector<std::string>{cookie}) << "the cookie is not relayed whole";
        break;
    }
    EXPECT_EQ(record_of(id)["status"], 200);
}

// Requests forwarded on threads of their own beside the relay's, cancelled
// by the relay at each stage: at once (often before the local connection is
// made, or while its task is between two steps on another thread), and once
// the local server holds the request unanswered; with and without a body
// still coming. Each ends "cancelled", and every connection the program made
// to the local server is closed. A cancel lost between two threads leaves a
// request, and this test, waiting.
TEST_F(TunnelSession, CancelsFromTheRelayStopRequestsOnEveryLocalThread) {
    namespace http = boost::beast::http;
    registry->limits.max_streams = 1024;
    registry->limits.local_threads = 3;
    auto ws = start_online();
    struct Case {
        const char* name;
        bool body;
        bool held;  // cancelled once the local server has read the request's head
    };
    const Case cases[] = {{"no body, at once", false, false},
                          {"a body coming, at once", true, false},
                          {"no body, held", false, true},
                          {"a body coming, held", true, true}};
    constexpr int kEach = 24;
    auto request = [&](std::uint64_t id, bool body) {
        auto n = std::to_string(id);
        send(ws, R"({"type":"req","id":)" + n + R"(,"method":"POST","path":"/c)" + n + R"(","no_body":)" +
                     (body ? "false" : "true") + "}");
        if (body) {
            ws.binary(true);
            ws.write(asio::buffer(tunnel::encode_data_frame(id, "part of a body;")));
        } else {
            send(ws, R"({"type":"req_end","id":)" + n + "}");
        }
    };
    auto cancel = [&](std::uint64_t id) { send(ws, R"({"type":"cancel","id":)" + std::to_string(id) + "}"); };
    std::map<std::uint64_t, std::string> names;
    std::uint64_t next = 1;
    // The held ones first: the server takes each and reads its head.
    std::vector<std::uint64_t> held;
    for (const auto& c : cases)
        for (int k = 0; c.held && k < kEach; ++k) {
            names[next] = c.name;
            held.push_back(next);
            request(next++, c.body);
        }
    std::vector<tcp::socket> holding;
    std::set<std::string> targets;
    for (std::size_t i = 0; i < held.size(); ++i) {
        tcp::socket s(io);
        target.accept(s);
        boost::beast::flat_buffer b;
        http::request_parser<http::empty_body> p;
        http::read_header(s, b, p);
        targets.insert(std::string(p.get().target()));
        holding.push_back(std::move(s));
    }
    EXPECT_EQ(targets.size(), held.size());
    // Then the others, each cancelled right behind its request, and the
    // held ones cancelled among them.
    std::size_t h = 0;
    for (const auto& c : cases)
        for (int k = 0; !c.held && k < kEach; ++k) {
            names[next] = c.name;
            request(next, c.body);
            cancel(next++);
            if (h < held.size()) cancel(held[h++]);
        }
    while (h < held.size()) cancel(held[h++]);

    for (const auto& [id, name] : names) {
        auto record = app.wait_for("req_end", [id](const auto& p) { return p["id"] == id; });
        EXPECT_EQ(record["status"], 0) << name << " " << id;
        EXPECT_EQ(record["error"], "cancelled") << name << " " << id;
    }
    // Every connection the program made ends from its side: the held ones
    // and any a cancelled request had opened meanwhile.
    auto ends = [](tcp::socket& s) {
        char b[4096];
        boost::system::error_code ec;
        while (!ec) s.read_some(asio::buffer(b), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    };
    for (auto& s : holding) EXPECT_TRUE(ends(s));
    target.non_blocking(true);
    while (true) {
        tcp::socket s(io);
        boost::system::error_code ec;
        target.accept(s, ec);
        if (ec) break;
        EXPECT_TRUE(ends(s));
    }
    auto status = tunnel::tunnel_runtime_status(app, tunnel::TunnelOwner::tunnel("t1"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->requests, names.size());
    EXPECT_EQ(status->failed, names.size());
}

// A request alone in flight is forwarded without waiting on the relay's
// other work, and the relay's work does not wait on it: while the local
// server holds it, a burst behind it is answered, and a cancel from the relay
// stops it and closes its connection. Once the burst has filled the pool of
// kept connections, requests that come one at a time go out over one kept
// connection, not over a new one each.
TEST_F(TunnelSession, ARequestAloneInFlightHoldsUpNoOtherAndLaterOnesReuseAKeptConnection) {
    namespace http = boost::beast::http;
    registry->limits.max_streams = 1024;
    registry->limits.local_threads = 1;
    auto ws = start_online();
    auto request = [&](std::uint64_t id) {
        auto n = std::to_string(id);
        send(ws, R"({"type":"req","id":)" + n + R"(,"method":"GET","path":"/r)" + n + R"(","no_body":true})");
        send(ws, R"({"type":"req_end","id":)" + n + "}");
    };
    auto answered = [&](std::uint64_t id) {
        return app.wait_for("req_end", [id](const auto& p) { return p["id"] == id; });
    };
    struct Conn {
        tcp::socket s;
        boost::beast::flat_buffer b;
        bool open = true;
    };
    std::vector<std::unique_ptr<Conn>> conns;
    auto accept = [&] {
        conns.push_back(std::make_unique<Conn>(Conn{tcp::socket(io), {}, true}));
        target.accept(conns.back()->s);
        return conns.back().get();
    };
    // The target of the next request on the connection, or nothing once the
    // program has closed it.
    auto read_target = [](Conn& c) -> std::optional<std::string> {
        http::request_parser<http::empty_body> p;
        boost::system::error_code ec;
        http::read_header(c.s, c.b, p, ec);
        if (ec) return std::nullopt;
        return std::string(p.get().target());
    };
    auto answer = [](Conn& c) {
        http::response<http::string_body> res{http::status::ok, 11};
        res.body() = "answer";
        res.prepare_payload();
        http::write(c.s, res);
    };

    request(1);
    Conn* held = accept();
    EXPECT_EQ(read_target(*held), "/r1");
    // More than the pool keeps, each on a connection of its own: all are in
    // flight before any is answered.
    constexpr std::uint64_t kBurst = 70;
    for (std::uint64_t id = 2; id < 2 + kBurst; ++id) request(id);
    std::vector<Conn*> burst;
    for (std::uint64_t i = 0; i < kBurst; ++i) {
        burst.push_back(accept());
        EXPECT_TRUE(read_target(*burst.back()));
    }
    for (auto* c : burst) answer(*c);
    for (std::uint64_t id = 2; id < 2 + kBurst; ++id) EXPECT_EQ(answered(id)["status"], 200) << id;

    send(ws, R"({"type":"cancel","id":1})");
    auto cancelled = answered(1);
    EXPECT_EQ(cancelled["status"], 0);
    EXPECT_EQ(cancelled["error"], "cancelled");
    char byte;
    boost::system::error_code ec;
    held->s.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << "the cancelled request's connection stays open";
    held->open = false;

    // One at a time: each is served on whichever connection it comes, a new
    // one or a kept one (those the program closed meanwhile are left).
    int fresh = 0;
    for (std::uint64_t id = 100; id < 106; ++id) {
        request(id);
        std::optional<std::string> got;
        while (!got) {
            std::vector<pollfd> fds{{target.native_handle(), POLLIN, 0}};
            std::vector<Conn*> polled;
            for (auto& c : conns)
                if (c->open) {
                    fds.push_back({c->s.native_handle(), POLLIN, 0});
                    polled.push_back(c.get());
                }
            ASSERT_GT(::poll(fds.data(), fds.size(), -1), 0);
            Conn* from = nullptr;
            if (fds[0].revents & POLLIN) {
                from = accept();
                ++fresh;
            } else {
                for (std::size_t i = 1; i < fds.size() && !from; ++i)
                    if (fds[i].revents) from = polled[i - 1];
            }
            got = read_target(*from);
            if (got)
                answer(*from);
            else
                from->open = false;
        }
        EXPECT_EQ(*got, "/r" + std::to_string(id));
        EXPECT_EQ(answered(id)["status"], 200) << id;
    }
    EXPECT_LE(fresh, 1) << "requests one at a time connected anew";
}

TEST_F(TunnelSession, ARelayThatStopsAnsweringIsLeftAndConnectedAgain) {
    registry->limits.relay_idle_seconds = 1;
    start();
    auto silent = accept_registered();
    app.wait_for("status", [](const auto& p) { return p["status"] == "online"; });
    // The relay reads nothing more, so the engine's pings go unanswered.
    auto from = app.count();
    auto again = accept_registered();
    app.wait_for(
        "status", [](const auto& p) { return p["status"] == "online"; }, from);
}

}  // namespace
