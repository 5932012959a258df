#include "support/net/server.hpp"
#include "support/net/test_support/kit.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "support/net/event_stream.hpp"
#include "support/net/websocket.hpp"

using namespace brevane_lib::support::net;
using namespace std::chrono_literals;

namespace {

// A raw loopback client: what a hostile or slow peer does byte by byte.
using brevane_lib::support::net::testing::get;
using brevane_lib::support::net::testing::Kit;
using brevane_lib::support::net::testing::Raw;

Router echo_router() {
    Router r;
    r.add_sync("GET", "/hello", [](Request& q) { return Response::text(200, "hi " + q.peer); });
    r.add_sync("POST", "/echo", [](Request& q) { return Response::text(200, q.body); });
    r.add("GET", "/later", [](Request&, Reply reply) {
        std::thread([reply] {
            std::this_thread::sleep_for(50ms);
            reply(Response::text(200, "later"));
        }).detach();
    });
    r.add("GET", "/never", [](Request&, Reply) {});  // drops the reply
    r.add_sync("GET", "/throws", [](Request&) -> Response { throw std::runtime_error("handler broke"); });
    return r;
}

}  // namespace

TEST_F(Kit, RoutesAnswersAndHonoursConnectionClose) {
    serve(options(echo_router()));
    auto port = server->port();
    EXPECT_NE(get(port, "/hello").find("hi 127.0.0.1"), std::string::npos);
    EXPECT_NE(get(port, "/later").find("\r\n\r\nlater"), std::string::npos);
    auto never = get(port, "/never");
    EXPECT_TRUE(never.starts_with("HTTP/1.1 500")) << never;
    auto thrown = get(port, "/throws");
    EXPECT_TRUE(thrown.starts_with("HTTP/1.1 500")) << thrown;
    EXPECT_NE(thrown.find("handler broke"), std::string::npos);
    EXPECT_TRUE(get(port, "/nothing").starts_with("HTTP/1.1 404"));
    auto wrong = get(port, "/echo");
    EXPECT_TRUE(wrong.starts_with("HTTP/1.1 405")) << wrong;
    EXPECT_NE(wrong.find("Allow: POST"), std::string::npos);

    // Keep-alive: two requests on one connection, then a 405 with
    // Connection: close ends it.
    Raw c(port);
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_NE(c.read(5s, "abc").find("Content-Length: 3"), std::string::npos);
    c.send("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto second = c.read(5s);
    EXPECT_TRUE(second.starts_with("HTTP/1.1 405")) << second;
    EXPECT_NE(second.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(c.closed);

    // A head that cannot be parsed gets 400 and the connection ends.
    Raw bad(port);
    bad.send("NOT HTTP AT ALL\r\n\r\n");
    auto b = bad.read(5s);
    EXPECT_TRUE(b.starts_with("HTTP/1.1 400")) << b;
    EXPECT_TRUE(bad.closes_within(2s));

    // HEAD answers the head only.
    Raw h(port);
    h.send("HEAD /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto head = h.read(5s);
    EXPECT_NE(head.find("Content-Length: 12"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST_F(Kit, TheHeadCheckRunsBeforeAnyBodyIsRead) {
    auto o = options(echo_router());
    std::atomic<int> checked{0};
    o.head_check = [&](const Request& q) {
        ++checked;
        HeadVerdict v;
        EXPECT_TRUE(q.body.empty());
        if (q.header("Host") != "good") v.refuse = Response::text(403, "wrong Host");
        return v;
    };
    serve(std::move(o));
    // 63 MiB announced, not one byte of it sent: the refusal must come anyway.
    Raw c(server->port());
    c.send("POST /echo HTTP/1.1\r\nHost: evil\r\nContent-Length: 66060288\r\n\r\n");
    auto r = c.read(3s, "wrong Host");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 403")) << r;
    EXPECT_NE(r.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(c.closes_within(2s));
    EXPECT_EQ(handled, 0);

    // A good head over the body limit is refused before the body too.
    Raw big(server->port());
    big.send("POST /echo HTTP/1.1\r\nHost: good\r\nContent-Length: 99999999999\r\n\r\n");
    auto t = big.read(3s, "large");
    EXPECT_TRUE(t.starts_with("HTTP/1.1 413")) << t;
    EXPECT_EQ(handled, 0);

    // A chunked body over the limit ends at the limit.
    ServerOptions small = options(echo_router());
    small.limits.max_body = 1000;
    Server s2(std::move(small));
    ASSERT_TRUE(s2.start());
    Raw chunked(s2.port());
    std::string chunk(2000, 'x');
    chunked.send("POST /echo HTTP/1.1\r\nHost: good\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + chunk +
                 "\r\n0\r\n\r\n");
    EXPECT_TRUE(chunked.read(3s).starts_with("HTTP/1.1 413"));
    s2.stop();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(checked, 2);
}

TEST_F(Kit, SlowHeadsIdleConnectionsAndSlowBodiesAreCut) {
    auto o = options(echo_router());
    o.limits.header_timeout = 300ms;
    o.limits.idle_timeout = 400ms;
    o.limits.body_grace = 300ms;
    o.limits.min_body_rate = 10'000;
    serve(std::move(o));
    auto port = server->port();

    // A slowloris head: one byte every 50 ms never completes in time.
    Raw slow(port);
    auto start = std::chrono::steady_clock::now();
    std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    for (char ch : head) {
        if (!slow.send(std::string(1, ch))) break;
        std::this_thread::sleep_for(50ms);
        if (!slow.read(1ms).empty() || slow.closed) break;
    }
    EXPECT_TRUE(slow.closes_within(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

    // An idle kept-alive connection is closed after the idle limit.
    Raw idle(port);
    idle.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(idle.read(2s, "hi ").find("200 OK"), std::string::npos);
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.closes_within(3s));
    EXPECT_GT(std::chrono::steady_clock::now() - start, 300ms);

    // A body trickling far below the minimum rate.
    Raw trickle(port);
    trickle.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40 && !trickle.closed; ++i) {
        if (!trickle.send("0123456789")) break;
        trickle.read(50ms);
    }
    EXPECT_TRUE(trickle.closes_within(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_EQ(handled, 1);
    // The count follows the close by a moment (the timer closes the socket first).
    for (int i = 0; i < 100 && server->stats().timed_out < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(server->stats().timed_out, 3u);

    // A body at a good rate goes through.
    Raw fine(port);
    std::string body(20'000, 'b');
    fine.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\nConnection: close\r\n\r\n");
    for (std::size_t i = 0; i < body.size(); i += 2000) {
        fine.send(body.substr(i, 2000));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(fine.read(3s).find(body), std::string::npos);
}

TEST_F(Kit, AFloodOfStrangersCannotCrowdOutTrustedConnections) {
    auto o = options(echo_router());
    o.limits.max_connections = 8;
    o.head_check = [](const Request& q) {
        HeadVerdict v;
        v.trusted = q.header("X-Secret") == "s3cret";
        return v;
    };
    serve(std::move(o));
    auto port = server->port();
    // Two trusted keep-alive connections, each having shown the secret.
    std::vector<std::unique_ptr<Raw>> trusted;
    for (int i = 0; i < 2; ++i) {
        trusted.push_back(std::make_unique<Raw>(port));
        trusted.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Secret: s3cret\r\n\r\n");
        ASSERT_NE(trusted.back()->read(2s, "hi ").find("200 OK"), std::string::npos);
    }
    // 50 strangers that connect and send half a head, far above the limit.
    std::vector<std::unique_ptr<Raw>> flood;
    for (int i = 0; i < 50; ++i) {
        flood.push_back(std::make_unique<Raw>(port));
        flood.back()->send("GET /hello HTTP/1.1\r\nHo");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(server->stats().open_connections, 9u);
    EXPECT_GE(server->stats().evicted, 40u);
    // The trusted connections still work, and a new page connection is served.
    for (auto& t : trusted) {
        t->send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Secret: s3cret\r\n\r\n");
        EXPECT_NE(t->read(2s, "hi ").find("200 OK"), std::string::npos);
    }
    EXPECT_NE(get(port, "/hello").find("200 OK"), std::string::npos);
    // The oldest strangers went first.
    EXPECT_TRUE(flood.front()->closes_within(1s));
    EXPECT_FALSE(flood.back()->closes_within(100ms));
}

TEST_F(Kit, EventStreamsDeliverAndDropAReaderThatStalls) {
    std::shared_ptr<EventStream> stream;
    std::mutex m;
    Router r;
    r.add_sync("GET", "/events", [&](Request&) {
        Response res;
        res.set("Content-Type", "text/event-stream");
        res.body = ": connected\n\n";
        std::lock_guard l(m);
        stream = std::make_shared<EventStream>(1 << 20);
        res.events = stream;
        return res;
    });
    auto o = options(std::move(r));
    o.limits.event_keepalive = 200ms;
    o.limits.write_timeout = 500ms;
    serve(std::move(o));
    std::shared_ptr<EventStream> first;
    {
        Raw c(server->port());
        c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        auto got = c.read(2s, ": connected");
        EXPECT_NE(got.find("text/event-stream"), std::string::npos);
        std::shared_ptr<EventStream> s;
        {
            std::lock_guard l(m);
            s = first = stream;
        }
        EXPECT_TRUE(s->send(EventStream::message("message", "one\ntwo")));
        got = c.read(2s, "keep-alive");
        EXPECT_NE(got.find("event: message\ndata: one\ndata: two\n\n"), std::string::npos) << got;
        EXPECT_NE(got.find(": keep-alive"), std::string::npos);
    }
    // A reader that never reads: the backlog passes its bound and the stream
    // is dropped instead of growing.
    Raw stalled(server->port());
    int rcv = 4096;
    ::setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    stalled.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    // The stalled reader's own stream, once its request has been handled.
    std::shared_ptr<EventStream> s;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        {
            std::lock_guard l(m);
            s = stream;
        }
        if (s != first) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(s, first);
    std::string big(100 * 1024, 'e');
    int sent = 0;
    auto start = std::chrono::steady_clock::now();
    while (s->send(EventStream::message("message", big)) && sent < 5000 &&
           std::chrono::steady_clock::now() - start < 10s) {
        ++sent;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(sent, 5000);
    EXPECT_TRUE(s->closed());
    EXPECT_LE(s->backlog(), std::size_t(1) << 20);
}

// An event stream of `cap` bytes at GET /events, kept open for the
// connection's next request after its end, handed to the test as it opens.
std::future<std::shared_ptr<EventStream>> add_event_route(Router& r, std::size_t cap) {
    auto made = std::make_shared<std::promise<std::shared_ptr<EventStream>>>();
    auto opened = made->get_future();
    r.add_sync("GET", "/events", [made, cap](Request&) {
        Response res;
        res.set("Content-Type", "text/event-stream");
        res.body = ": connected\n\n";
        auto stream = std::make_shared<EventStream>(cap);
        res.events = stream;
        res.events_keep_alive = true;
        made->set_value(stream);
        return res;
    });
    return opened;
}

// An event stream whose connection waits is written by the sender itself,
// and one whose connection is busy is queued behind what it writes: the
// reader gets every event once, in order, the stream's end, and the
// connection serves its next request.
TEST_F(Kit, EventsWrittenByTheirSenderKeepTheirOrderAndTheConnectionServesOn) {
    Router r = echo_router();
    auto made = add_event_route(r, 1 << 24);
    serve(options(std::move(r)));
    Raw c(server->port());
    c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    auto got = c.read(5s, ": connected");
    ASSERT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
    auto stream = made.get();
    constexpr int kEvents = 3000;
    // Small events one after another (most written at once), then large ones
    // that fill the socket (queued behind the rest).
    auto event = [&](int i) {
        return EventStream::message("message", std::to_string(i) + ":" + std::string(i < kEvents / 2 ? 10 : 4000, 'x'));
    };
    // The last event goes with the stream's end.
    std::thread sender([&] {
        for (int i = 0; i < kEvents - 1; ++i) EXPECT_TRUE(stream->send(event(i)));
        stream->send_last(event(kEvents - 1));
    });
    got += c.read(30s, "\r\n0\r\n\r\n");
    sender.join();
    ASSERT_TRUE(got.ends_with("\r\n0\r\n\r\n")) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
    // Unframe the chunks after the head.
    std::string body;
    for (auto at = got.find("\r\n\r\n") + 4; at < got.size();) {
        auto eol = got.find("\r\n", at);
        ASSERT_NE(eol, std::string::npos);
        auto size = std::stoul(got.substr(at, eol - at), nullptr, 16);
        if (size == 0) break;
        body += got.substr(eol + 2, size);
        at = eol + 2 + size + 2;
    }
    std::vector<int> seen;
    for (std::size_t at = 0; (at = body.find("data: ", at)) != std::string::npos; at += 6)
        seen.push_back(std::stoi(body.substr(at + 6)));
    ASSERT_EQ(seen.size(), std::size_t(kEvents));
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i], i);
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c.read(5s, "hi ").find("200 OK"), std::string::npos);
}

// The last event of a waiting stream goes out with the stream's end, once:
// the connection then serves its next request.
TEST_F(Kit, AWaitingStreamsLastEventGoesWithItsEnd) {
    Router r = echo_router();
    auto made = add_event_route(r, 1 << 20);
    serve(options(std::move(r)));
    Raw c(server->port());
    c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    auto got = c.read(5s, ": connected\n\n\r\n");
    auto stream = made.get();
    const auto last = EventStream::message("message", "the answer");
    stream->send_last(last);
    got = c.read(5s, "\r\n0\r\n\r\n");
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", last.size());
    EXPECT_EQ(got, std::string(size) + last + "\r\n0\r\n\r\n");
    EXPECT_FALSE(stream->send("after the end"));
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    got = c.read(5s, "hi ");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
}

TEST_F(Kit, StopAnswersCallsUnderWayAndEndsEverything) {
    Router r;
    r.add("GET", "/slow", [](Request&, Reply reply) {
        std::thread([reply] {
            std::this_thread::sleep_for(300ms);
            reply(Response::text(200, "finished"));
        }).detach();
    });
    // Answers only once the server is gone, which must be harmless: the
    // reply's last copy goes on the answering thread, after the server.
    std::promise<void> server_gone, late_answered;
    auto gone = server_gone.get_future().share();
    r.add("GET", "/forever", [gone, &late_answered](Request&, Reply reply) {
        std::thread([reply = std::move(reply), gone, &late_answered]() mutable {
            gone.wait();
            reply(Response::text(200, "too late"));
            { auto last = std::move(reply); }
            late_answered.set_value();
        }).detach();
    });
    r.add_sync("GET", "/events", [](Request&) {
        Response res;
        res.events = std::make_shared<EventStream>(1024);
        return res;
    });
    auto o = options(std::move(r));
    o.limits.stop_grace = 1s;
    serve(std::move(o));
    auto port = server->port();
    Raw events(port), idle(port), slow(port), forever(port);
    events.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    events.read(1s, "\r\n\r\n");
    slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    forever.send("GET /forever HTTP/1.1\r\nHost: x\r\n\r\n");
    while (handled < 3) std::this_thread::sleep_for(1ms);  // both calls are under way
    auto start = std::chrono::steady_clock::now();
    server->stop();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2500ms);
    auto s = slow.read(1s);
    EXPECT_NE(s.find("finished"), std::string::npos) << s;
    EXPECT_NE(s.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(events.closes_within(500ms));
    EXPECT_TRUE(idle.closes_within(500ms));
    EXPECT_TRUE(forever.closes_within(500ms));
    EXPECT_EQ(server->stats().open_connections, 0u);
    server.reset();
    server_gone.set_value();
    late_answered.get_future().wait();
}
