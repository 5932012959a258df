// The rules every relayed request shares: headers to the local target and
// back, the client address, kept bodies, and which relay URLs may carry the
// account's token.
#include <algorithm>

#include <gtest/gtest.h>

#include "infrastructure/tunnel/engine.hpp"
#include "infrastructure/tunnel/engine_parts.hpp"
#include "infrastructure/tunnel/records.hpp"

namespace tunnel = brevane_lib::infrastructure::tunnel;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(TunnelRules, RelayedHeadersAreFramedByTheProgram) {
    // A relayed request names its own framing and hop headers; none of them
    // may reach a pooled connection to the local target.
    tunnel::HeaderMap relayed = {
        {"Host", {"abc.localhost:4000"}},
        {"Content-Length", {"5"}},
        {"Transfer-Encoding", {"chunked"}},
        {"Connection", {"keep-alive, X-Secret"}},
        {"X-Secret", {"1"}},
        {"Keep-Alive", {"timeout=5"}},
        {"Expect", {"100-continue"}},
        {"Upgrade", {"h2c"}},
        {"Cookie", {"a=1", "b=2"}},
        {"X-Kept", {"v\twith tab"}},
    };
    auto out = tunnel::local_request_headers(relayed);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, (Pairs{{"Cookie", "a=1"}, {"Cookie", "b=2"}, {"X-Kept", "v\twith tab"}}));

    const tunnel::HeaderMap refused[] = {
        {{"X-A", {"ok", "bad\r\nX-Injected: 1"}}},
        {{"X-A", {"bad\nvalue"}}},
        {{"X-A", {"del\x7f"}}},
        {{"Bad Name", {"v"}}},
        {{"X:B", {"v"}}},
        {{"", {"v"}}},
    };
    for (const auto& h : refused) EXPECT_FALSE(tunnel::local_request_headers(h)) << h.begin()->first;
}

TEST(TunnelRules, ResponseHeadersKeepPrintableValuesOnly) {
    auto map = tunnel::forwarded_header_map(Pairs{{"Content-Type", "text/plain"},
                                                  {"X-Bin", "caf\xc3\xa9"},
                                                  {"X-Bin", "plain"},
                                                  {"X-Only-Bin", "\x80"},
                                                  {"X-Empty", ""},
                                                  {"Transfer-Encoding", "chunked"},
                                                  {"Connection", "keep-alive"}});
    EXPECT_EQ(map, (tunnel::HeaderMap{{"content-type", {"text/plain"}}, {"x-bin", {"plain"}}, {"x-empty", {""}}}));
}

TEST(TunnelRules, ClientAddressSkipsPrivateHops) {
    struct Case {
        std::vector<std::string> values;
        std::optional<std::string> want;
    } cases[] = {
        {{"203.0.113.7, 10.0.0.2"}, "203.0.113.7"},
        {{"10.0.0.1, 192.168.1.5"}, "192.168.1.5"},
        {{"unknown, 10.0.0.2"}, "unknown"},
        {{" , ,"}, std::nullopt},
        {{}, std::nullopt},
        {{"1.2.3.4", "10.0.0.9"}, "1.2.3.4"},
        {{"10.0.0.1:8080"}, "10.0.0.1:8080"},
        {{"::ffff:10.0.0.1"}, "::ffff:10.0.0.1"},
        {{"fd00::1, 2001:db8::1, ::1"}, "2001:db8::1"},
        {{"127.0.0.1"}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        tunnel::HeaderMap h;
        if (!c.values.empty()) h["X-Forwarded-For"] = c.values;
        EXPECT_EQ(tunnel::pick_client_ip(h), c.want) << (c.values.empty() ? "" : c.values.front());
    }
}

TEST(TunnelRules, BodiesKeepTheirFirst64KiB) {
    struct Case {
        std::vector<std::string> chunks;
        std::size_t kept;
        bool truncated, binary;
        std::uint64_t total;
    } cases[] = {
        {{std::string(65536, 'a')}, 65536, false, false, 65536},
        {{std::string(65537, 'a')}, 65536, true, false, 65537},
        {{std::string(40000, 'a'), std::string(40000, 'b')}, 65536, true, false, 80000},
        {{std::string(70000, 'a'), std::string(10, 'b')}, 65536, true, false, 70010},
        {{std::string(65535, 'a') + "\xc3\xa9"}, 65536, true, true, 65537},
        {{std::string("a\0b", 3)}, 3, false, true, 3},
        {{"tab\tcr\rlf\n"}, 10, false, false, 10},
        {{""}, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        tunnel::BodyCapture cap;
        for (const auto& chunk : c.chunks) cap.add(chunk);
        auto p = tunnel::body_preview(cap);
        EXPECT_EQ(cap.bytes.size(), c.kept);
        EXPECT_EQ(p.truncated, c.truncated);
        EXPECT_EQ(p.binary, c.binary);
        EXPECT_EQ(p.total, c.total);
    }
}

// As a URL parser resolves them, before the local target sees the path.
TEST(TunnelRules, DotSegmentsAreResolved) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/../b/./c", "/b/c"},
        {"/a/b/..", "/a/"},
        {"/a/.", "/a/"},
        {"/../../x", "/x"},
        {"/..", "/"},
        {"/a/%2e%2E/b/%2e/c", "/b/c"},
        {"/a/.%2e/b", "/b"},
        {"/a/..b/.c/...", "/a/..b/.c/..."},
        {"//a/../b", "//b"},
        {"/a/../b?x=/../y&z=.", "/b?x=/../y&z=."},
        {"/", "/"},
        {"/p?", "/p?"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(tunnel::resolved_path(in), want) << in;
}

TEST(TunnelRules, PathsSplitAtTheFirstQuestionMark) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/a?b=1&c", "/a", "b=1&c"}, {"/a?", "/a", ""}, {"/a?x?y", "/a", "x?y"}, {"", "", ""}, {"/p", "/p", ""}};
    for (const auto& [in, path, query] : cases)
        EXPECT_EQ(tunnel::split_path_query(in), (std::pair<std::string, std::string>{path, query})) << in;
    EXPECT_EQ(tunnel::rooted_path("a"), "/a");
    EXPECT_EQ(tunnel::rooted_path("?x=1"), "/?x=1");
    EXPECT_EQ(tunnel::rooted_path("@evil.example/"), "/@evil.example/");
    EXPECT_TRUE(tunnel::is_localhost("LocalHost"));
    EXPECT_FALSE(tunnel::is_localhost("localhost."));
    EXPECT_FALSE(tunnel::is_localhost(" localhost"));
}

TEST(TunnelRules, PlainWebSocketsOnlyToLoopbackRelays) {
    const std::pair<const char*, bool> cases[] = {
        {"wss://share.example/tunnel", true},  {"ws://127.0.0.1:4000/tunnel", true},
        {"ws://localhost:4000/tunnel", true},  {"ws://[::1]:4000/tunnel", true},
        {"ws://relay.localhost/tunnel", true}, {"ws://share.example/tunnel", false},
        {"ws://10.0.0.5:4000/tunnel", false},  {"ws://127.example.com/tunnel", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(tunnel::check_relay_url(url).has_value(), ok) << url;
}

// A name under localhost could resolve anywhere (a hosts file, a resolver
// that answers every name): such a relay is dialled on loopback, never looked up.
TEST(TunnelRules, LocalhostRelaysAreDialledOnLoopback) {
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "127.0.0.1"},
        {"LocalHost", "127.0.0.1"},
        {"relay.localhost", "127.0.0.1"},
        {"a.b.LOCALHOST", "127.0.0.1"},
        {"[::1]", "::1"},
        {"127.0.0.2", "127.0.0.2"},
        {".localhost", ".localhost"},
        {"localhost.example", "localhost.example"},
        {"share.example", "share.example"},
        {"notlocalhost", "notlocalhost"},
    };
    for (const auto& [host, dialled] : cases) EXPECT_EQ(tunnel::relay_dial_host(host), dialled) << host;
    EXPECT_TRUE(tunnel::check_relay_url("ws://Relay.LocalHost:4000/tunnel"));
    EXPECT_FALSE(tunnel::check_relay_url("ws://localhost.example/tunnel"));
    EXPECT_FALSE(tunnel::check_relay_url("ws://.localhost/tunnel"));
}

}  // namespace

namespace {

// What the page got before the events were written as text: the value the
// records' JSON writer makes, wrapped as the event.
nlohmann::json event_value(const std::string& key, const std::string& ev, nlohmann::json payload) {
    return nlohmann::json{{"tunnelId", key}, {"ev", ev}, {"payload", std::move(payload)}};
}

}  // namespace

TEST(TunnelEvents, WrittenEventsHoldTheRecordsValues) {
    tunnel::TunnelRequestRecord plain;
    plain.id = 7;
    plain.method = "GET";
    plain.path = "/";

    tunnel::TunnelRequestRecord full;
    full.id = 18446744073709551615ull;
    full.replay_id = "r-1";
    full.replayed = true;
    full.started_at = 1765951200123;
    full.duration_ms = -3;
    full.method = "POST";
    full.path = "/caf\xc3\xa9/\xf0\x9f\x98\x80 \"q\" \\ \xe2\x80\xa8";
    full.query = "a=1&b=\t\x01\x1f\x7f";
    full.client_ip = "203.0.113.9";
    full.request_headers = {{"x-multi", {"a", "b,c"}}, {"accept", {"*/*"}}, {"x-empty", {}}};
    full.request_body = "kept in the log only";
    full.request_body_truncated = true;
    full.request_body_binary = true;
    full.bytes_in = 70000;
    full.status = 502;
    full.response_headers = {{"content-type", {"text/plain; charset=\"utf-8\""}}};
    full.response_body = "also kept back";
    full.response_body_truncated = true;
    full.bytes_out = 12;
    full.error = "upstream request failed\n";

    for (const auto* r : {&plain, &full}) {
        auto text = tunnel::request_end_event("mock:m1", *r);
        auto expected = *r;
        expected.request_body.clear();
        expected.response_body.clear();
        EXPECT_EQ(nlohmann::json::parse(text), event_value("mock:m1", "req_end", tunnel::to_event_json(expected)));
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << "text a webview's script takes as it stands";
        EXPECT_EQ(text.find("kept"), std::string::npos) << "bodies never travel in events";
    }

    tunnel::TunnelRequestStart start{42, "DELETE", "/x?y=\xc3\xa9", "2001:db8::1", 1765951200999};
    EXPECT_EQ(nlohmann::json::parse(tunnel::request_start_event("t1", start)),
              event_value("t1", "req_start", tunnel::to_json(start)));
    start.client_ip.reset();
    EXPECT_EQ(nlohmann::json::parse(tunnel::request_start_event("t1", start)),
              event_value("t1", "req_start", tunnel::to_json(start)));
    EXPECT_EQ(nlohmann::json::parse(tunnel::ws_event("t1", "ws_close", 9, "/socket")),
              event_value("t1", "ws_close", {{"id", 9}, {"path", "/socket"}}));

    // Bytes that are no UTF-8 cannot reach JSON text as they are.
    tunnel::TunnelRequestStart broken{1, "GET", "/a\xff\xc3(b\xed\xa0\x80", std::nullopt, 0};
    EXPECT_EQ(nlohmann::json::parse(tunnel::request_start_event("t1", broken))["payload"]["path"],
              "/a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

// A batch leaves out what the page would add and drop in the same update, and
// an owner's ends past what a view shows, which it counts.
TEST(TunnelEvents, ABatchLeavesOutStartsEndedInItAndEndsPastWhatAViewShows) {
    using Kind = tunnel::TunnelEvents::Kind;
    using Event = tunnel::TunnelEvents::Event;
    using Use = tunnel::TunnelEvents::Use;
    constexpr auto kEnds = tunnel::TunnelEvents::kBatchEnds;
    auto* app_a = reinterpret_cast<brevane_lib::platform::AppHandle*>(0x10);
    auto* app_b = reinterpret_cast<brevane_lib::platform::AppHandle*>(0x20);
    std::vector<Event> batch;
    auto start = [&](auto* app, std::string key, std::uint64_t id) {
        Event e;
        e.app = app;
        e.key = std::move(key);
        e.kind = Kind::req_start;
        e.start.id = id;
        e.start.method = "GET";
        batch.push_back(std::move(e));
        return batch.size() - 1;
    };
    auto end = [&](auto* app, std::string key, std::uint64_t id) {
        Event e;
        e.app = app;
        e.key = std::move(key);
        e.kind = Kind::req_end;
        auto r = std::make_shared<tunnel::TunnelRequestRecord>();
        r->id = id;
        e.record = r;
        batch.push_back(std::move(e));
        return batch.size() - 1;
    };
    struct Want {
        std::size_t at;
        Use use;
        const char* why;
    };
    std::vector<Want> want;
    want.push_back({end(app_a, "t1", 99), Use::send, "an end whose start came in an earlier batch"});
    const auto ended_here = start(app_a, "t1", 1);
    const auto open = start(app_a, "t1", 2);
    const auto other_owner = start(app_a, "t2", 1);
    const auto other_page = start(app_b, "t1", 1);
    want.push_back({end(app_a, "t1", 1), Use::send, "the end itself"});
    want.push_back({ended_here, Use::skip, "a start whose end follows"});
    want.push_back({open, Use::send, "a start still in flight"});
    want.push_back({other_owner, Use::send, "the same id of another owner"});
    want.push_back({other_page, Use::send, "the same id on another page"});
    // An end before a start of the same id (the id used again) hides nothing.
    want.push_back({end(app_a, "t3", 5), Use::send, "an end before a start"});
    want.push_back({start(app_a, "t3", 5), Use::send, "a start after an end of its id"});
    Event ws;
    ws.app = app_a;
    ws.key = "t1";
    ws.kind = Kind::ws_open;
    batch.push_back(ws);
    want.push_back({batch.size() - 1, Use::send, "a WebSocket event"});
    // Past what a view shows an owner's oldest ends go: counted, and named
    // when their start went in an earlier batch (the page shows it in flight).
    want.push_back({end(app_a, "t4", 7), Use::unsent_open_end, "the oldest end, started earlier"});
    want.push_back({end(app_a, "t4", 8), Use::unsent_open_end, "the next, started earlier"});
    std::vector<std::size_t> many_starts, many_ends;
    for (std::uint64_t id = 1000; id < 1000 + kEnds + 1; ++id) {
        many_starts.push_back(start(app_a, "t4", id));
        many_ends.push_back(end(app_a, "t4", id));
    }
    const auto uses = tunnel::TunnelEvents::batch_uses(batch);
    ASSERT_EQ(uses.size(), batch.size());
    for (const auto& w : want) EXPECT_EQ(uses[w.at], w.use) << w.why;
    for (std::size_t i = 0; i < many_ends.size(); ++i) {
        EXPECT_EQ(uses[many_starts[i]], Use::skip);
        EXPECT_EQ(uses[many_ends[i]], i < 1 ? Use::unsent_end : Use::send) << "end " << i;
    }

    // What the page is sent: one message a page, the count and the ids after the events.
    const auto messages = tunnel::TunnelEvents::batch_messages(batch);
    ASSERT_EQ(messages.size(), 3u) << "a, b, then a again: each run of one page's events";
    EXPECT_EQ(messages[1].app, app_b);
    const auto last = nlohmann::json::parse(messages[2].text)["payload"];
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), event_value("t4", "req_skipped", {{"count", 3}, {"ids", {7, 8}}}));
    std::size_t t4_ends = 0;
    for (const auto& e : last) t4_ends += e["ev"] == "req_end" && e["tunnelId"] == "t4";
    EXPECT_EQ(t4_ends, kEnds);
    const auto first = nlohmann::json::parse(messages[0].text)["payload"];
    for (const auto& e : first) EXPECT_NE(e["ev"], "req_skipped") << "an owner with no end left out";
}

// A busy tunnel's events are gathered longer than a quiet one's.
TEST(TunnelEvents, ABusyTunnelsBatchesComeLessOften) {
    struct Case {
        std::size_t last_batch;
        long long ms;
    };
    for (const auto& c : std::vector<Case>{{0, 100}, {1, 100}, {99, 100}, {100, 500}, {5000, 500}})
        EXPECT_EQ(tunnel::TunnelEvents::gather_window(c.last_batch).count(), c.ms) << c.last_batch;
}
