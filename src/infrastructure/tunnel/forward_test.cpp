// Relayed requests forwarded to a local target the test plays: kept
// connections the target closed, heads too large to send or to take, and
// cancels from the relay on every thread a request may run on.
#include "infrastructure/tunnel/test_support/relay_fixture.hpp"

namespace {

using namespace brevane_test;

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

}  // namespace
