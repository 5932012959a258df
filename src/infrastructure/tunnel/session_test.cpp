// Over 800 lines on purpose: every case drives the one played relay and
// watched app below, which a split would copy into each part.
//
// One owner's engine against a relay played by the test over a real
// WebSocket: registration, the stream limit, a cancel after the body, the
// page's events, answers sharing writes, and the relay ending the session.
#include "infrastructure/tunnel/engine_parts.hpp"
#include "infrastructure/tunnel/test_support/relay_fixture.hpp"

namespace {

using namespace brevane_test;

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
    EXPECT_LE(app.emitted(), kRequests / 20) << "events go in batches, not one message a request";
    // Every end arrives once: in order in the batches, past the newest a
    // batch carries counted by its "req_skipped" (and read from the log). A
    // start only when its end came in a later batch (the page would add and
    // drop it in one update), and before it.
    std::uint64_t last_end = 0, last_start = 0, counted = 0, sent = 0;
    std::set<std::uint64_t> ended;
    for (const auto& e : app.seen()) {
        if (e["ev"] == "req_skipped") {
            counted += e["payload"]["count"].get<std::uint64_t>();
            continue;
        }
        const std::uint64_t id = e["payload"]["id"];
        if (e["ev"] == "req_start") {
            EXPECT_GT(id, last_start);
            last_start = id;
        } else if (e["ev"] == "req_end") {
            EXPECT_TRUE(ended.insert(id).second) << id;
            EXPECT_EQ(e["payload"]["requestBody"], "") << "bodies stay in the log";
            if (e.value("fromLog", false)) continue;
            EXPECT_GT(id, last_end);
            last_end = id;
            ++sent;
        }
    }
    EXPECT_EQ(ended.size(), kRequests);
    EXPECT_EQ(sent + counted, kRequests);
    EXPECT_GE(sent, std::min<std::uint64_t>(kRequests, tunnel::TunnelEvents::kBatchEnds));
}

// While no view shows the traffic the page is sent nothing per request (nor
// per WebSocket), past the log's limit too; the log keeps every record, and
// lists them newest first for the view that opens.
TEST_F(TunnelSession, NoRequestEventsReachThePageWhileNoViewShowsTheTrafficYetTheLogKeepsThem) {
    registry->traffic_watchers = 0;
    const std::uint64_t unseen = tunnel::kRequestLogLimit + 20;
    auto finish = [&](std::uint64_t id) {
        tunnel::emit_request_start(app, "t1", tunnel::TunnelRequestStart{id, "GET", "/n", std::nullopt, 1});
        tunnel::TunnelRequestRecord r;
        r.id = id;
        r.method = "GET";
        r.path = "/n" + std::to_string(id);
        r.status = 200;
        r.request_body = "kept in the log";
        tunnel::record_finished_request(app, "t1", std::move(r));
    };
    for (std::uint64_t id = 1; id <= unseen; ++id) finish(id);
    tunnel::emit_ws_event(app, "t1", true, 9000, "/ws");
    tunnel::watch_tunnel_traffic(app, true);
    finish(unseen + 1);
    EXPECT_EQ(app.wait_for("req_end", [](const auto&) { return true; })["id"], unseen + 1)
        << "only the request made while watched was sent";
    EXPECT_LE(app.count(), 2u);

    auto log = nlohmann::json::parse(tunnel::tunnel_request_log_text(app, "t1"));
    ASSERT_EQ(log.size(), tunnel::kRequestLogLimit);
    EXPECT_EQ(log.front()["id"], unseen + 1) << "newest first";
    EXPECT_EQ(log.back()["id"], unseen + 2 - tunnel::kRequestLogLimit);
    EXPECT_EQ(log.front()["path"], "/n" + std::to_string(unseen + 1));
    EXPECT_EQ(log.front()["requestBody"], "") << "bodies stay in the log";
    EXPECT_EQ(tunnel::tunnel_request_log_text(app, "nobody"), "[]");

    // Two pages watching: the one that closes its view leaves the other's
    // events on, and a stray close goes no lower than none.
    tunnel::watch_tunnel_traffic(app, true);
    tunnel::watch_tunnel_traffic(app, false);
    finish(unseen + 2);
    app.wait_for("req_end", [&](const auto& p) { return p["id"] == unseen + 2; });
    tunnel::watch_tunnel_traffic(app, false);
    tunnel::watch_tunnel_traffic(app, false);
    EXPECT_EQ(registry->traffic_watchers.load(), 0);
    tunnel::watch_tunnel_traffic(app, true);
    EXPECT_TRUE(registry->traffic_watched());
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
