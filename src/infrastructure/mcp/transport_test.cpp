#include "infrastructure/mcp/transport.hpp"

#include <gtest/gtest.h>

#include "infrastructure/mcp/settings.hpp"
#include "infrastructure/mcp/test_support/http_peer.hpp"

using namespace brevane_lib::infrastructure::mcp;
using namespace brevane_lib::infrastructure::mcp::testing;
namespace net = brevane_lib::support::net;

namespace {

const std::string kAccept = "Accept: application/json, text/event-stream";
const std::string kJson = "Content-Type: application/json";
const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

struct Endpoint {
    TestPage page;
    std::shared_ptr<McpBridge> bridge = std::make_shared<McpBridge>(page.emitter());
    std::shared_ptr<TokenCell> token = std::make_shared<TokenCell>();
    McpRouter router;
    std::unique_ptr<net::Server> server;
    std::uint16_t port = 0;

    explicit Endpoint(TransportSettings settings = {}) {
        token->set(new_mcp_token());
        // The guard knows its port before the bind: take a free one first.
        auto probe = std::make_unique<net::Server>(net::ServerOptions{});
        (void)probe->start();
        port = probe->port();
        probe->stop();
        router = build_mcp_router(McpHandler{"9.8.7", bridge}, token, port, settings);
        net::ServerOptions o;
        o.port = port;
        o.limits = router.limits;
        o.head_check = router.head_check;
        o.handler = router.handler;
        o.inline_handlers = true;  // as the endpoint runs them
        server = std::make_unique<net::Server>(std::move(o));
        auto s = server->start();
        EXPECT_TRUE(s) << s.error();
    }
    ~Endpoint() {
        router.shutdown();
        server->stop();
    }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port); }
    std::string auth() const { return "Authorization: Bearer " + token->get(); }
    std::vector<std::string> base() const { return {host(), auth(), kAccept, kJson}; }
    Answer post(const std::string& body, std::vector<std::string> extra = {}, std::string_view until = {}) {
        auto h = base();
        h.insert(h.end(), extra.begin(), extra.end());
        return request(port, "POST", h, body, until);
    }
    std::string open_session(bool initialized = true) {
        auto a = post(kInit);
        EXPECT_EQ(a.status, 200) << a.head << a.body;
        auto id = a.header("Mcp-Session-Id");
        if (initialized) EXPECT_EQ(post(kInitialized, {"Mcp-Session-Id: " + id}).status, 202);
        return id;
    }
    bool sessions_drop_to(std::size_t n) {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (router.open_sessions() != n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return router.open_sessions() == n;
    }
};

}  // namespace

TEST(McpGuard, RefusesWhatIsNotTheEndpointsOwnOriginTokenAndHost) {
    Endpoint e;
    auto token = e.token->get();
    auto p = std::to_string(e.port);
    std::string wrong_same_length(token.size(), 'A');
    struct Case {
        const char* what;
        std::vector<std::string> headers;  // besides Accept and Content-Type
        int status;
        const char* body;
    };
    const std::string host = e.host();
    const std::string auth = e.auth();
    // Past the guard, a POST without a session is the transport's 400.
    const char* passed = "Bad Request: Session ID is required";
    const char* unauthorized = "Unauthorized: missing or invalid Bearer token";
    const char* forbidden = "Forbidden: Origin header is not allowed";
    std::vector<Case> cases = {
        {"the right token", {host, auth}, 400, passed},
        {"no token", {host}, 401, unauthorized},
        {"a wrong token", {host, "Authorization: Bearer nope"}, 401, unauthorized},
        {"the scheme in lower case", {host, "Authorization: bearer " + token}, 400, passed},
        {"the scheme in mixed case", {host, "Authorization: BeArEr " + token}, 400, passed},
        {"a trailing space", {host, "Authorization: Bearer " + token + " "}, 401, unauthorized},
        {"a trailing tab", {host, "Authorization: Bearer " + token + "\t"}, 401, unauthorized},
        {"the token twice", {host, "Authorization: Bearer " + token + " " + token}, 401, unauthorized},
        {"two spaces", {host, "Authorization: Bearer  " + token}, 401, unauthorized},
        {"right length, wrong token", {host, "Authorization: Bearer " + wrong_same_length}, 401, unauthorized},
        {"no scheme", {host, "Authorization: " + token}, 401, unauthorized},
        // Which of two tokens counts would be each reader's guess.
        {"the token twice", {host, auth, auth}, 400, "Bad Request: more than one Authorization header"},
        {"a wrong token before the right one",
         {host, "Authorization: Bearer nope", auth},
         400,
         "Bad Request: more than one Authorization header"},
        {"the right token before a wrong one",
         {host, auth, "authorization: Bearer nope"},
         400,
         "Bad Request: more than one Authorization header"},
        {"Origin allowed", {host, auth, "Origin: http://127.0.0.1:" + p}, 400, passed},
        {"Origin localhost in capitals", {host, auth, "Origin: HTTP://LOCALHOST:" + p}, 400, passed},
        {"Origin https", {host, auth, "Origin: https://127.0.0.1:" + p}, 403, forbidden},
        {"Origin of another port",
         {host, auth, "Origin: http://127.0.0.1:" + std::to_string(e.port + 1)},
         403,
         forbidden},
        {"Origin with a trailing slash", {host, auth, "Origin: http://localhost:" + p + "/"}, 403, forbidden},
        {"Origin without a port", {host, auth, "Origin: http://localhost"}, 403, forbidden},
        {"Origin of IPv6 loopback", {host, auth, "Origin: http://[::1]:" + p}, 403, forbidden},
        {"Origin that is not text", {host, auth, "Origin: http://127.0.0.1:" + p + "\x80"}, 403, forbidden},
        {"a wrong Origin before a missing token", {host, "Origin: http://evil.example"}, 403, forbidden},
        {"Host not loopback", {"Host: evil.example:" + p, auth}, 403, "Forbidden: Host header is not allowed"},
        {"Host localhost without port", {"Host: localhost", auth}, 400, passed},
        {"Host IPv6 loopback", {"Host: [::1]:" + p, auth}, 400, passed},
        {"Host malformed", {"Host: 127.0.0.1:x", auth}, 400, "Bad Request: Invalid Host header"},
        {"Host not UTF-8", {"Host: \xff\xfe", auth}, 400, "Bad Request: Invalid Host header encoding"},
        {"Host with an overlong form",
         {"Host: localhost\xC0\xAE", auth},
         400,
         "Bad Request: Invalid Host header encoding"},
        {"Host with a surrogate",
         {"Host: localhost\xED\xA0\x80", auth},
         400,
         "Bad Request: Invalid Host header encoding"},
        {"two Host headers", {host, "Host: evil.example", auth}, 400, "Bad Request: more than one Host header"},
        {"two Host headers, both loopback", {host, host, auth}, 400, "Bad Request: more than one Host header"},
    };
    for (const auto& c : cases) {
        auto h = c.headers;
        h.push_back(kAccept);
        h.push_back(kJson);
        auto a = request(e.port, "POST", h, kList);
        EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.head;
        EXPECT_EQ(a.body, c.body) << c.what;
        if (c.status == 401) EXPECT_EQ(a.header("WWW-Authenticate"), "Bearer") << c.what;
    }

    // Other paths pass the guard too: 404 with the token, 401 without.
    net::testing::Raw other(e.port);
    other.send("GET /other HTTP/1.1\r\n" + host + "\r\n" + auth + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(split(other.read(5s)).status, 404);
    net::testing::Raw bare(e.port);
    bare.send("GET /other HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(split(bare.read(5s)).status, 401);
}

TEST(McpGuard, TakesAReplacedTokenAtTheNextRequestOfAnOpenSession) {
    Endpoint e;
    auto session = e.open_session();
    auto old = e.auth();
    e.token->set(new_mcp_token());
    auto refused = request(e.port, "POST", {e.host(), old, kAccept, kJson, "Mcp-Session-Id: " + session}, kList);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(e.post(kList, {"Mcp-Session-Id: " + session}).status, 200);
}

TEST(McpTransport, RefusesABodyOverFourMebibytesBeforeReadingIt) {
    Endpoint e;
    net::testing::Raw c(e.port);
    c.send("POST /mcp HTTP/1.1\r\n" + e.host() + "\r\n" + e.auth() + "\r\n" + kAccept + "\r\n" + kJson +
           "\r\nContent-Length: 4194305\r\n\r\n");
    auto a = split(c.read(5s, "bytes"));
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.body, "Payload Too Large: request body exceeds 4194304 bytes");
}

TEST(McpTransport, AnswersTheTransportsOwnRefusals) {
    Endpoint e;
    auto session = e.open_session();
    auto sid = "Mcp-Session-Id: " + session;
    struct Case {
        const char* what;
        std::string method;
        std::vector<std::string> headers;
        std::string body;
        int status;
        std::string text;
    };
    std::vector<Case> cases = {
        {"JSON only accepted",
         "POST",
         {e.host(), e.auth(), "Accept: application/json", kJson, sid},
         kList,
         406,
         "Not Acceptable: Client must accept both application/json and text/event-stream"},
        {"not JSON",
         "POST",
         {e.host(), e.auth(), kAccept, "Content-Type: text/plain", sid},
         kList,
         415,
         "Unsupported Media Type: Content-Type must be application/json"},
        {"a GET that takes no stream",
         "GET",
         {e.host(), e.auth(), "Accept: application/json", sid},
         "",
         406,
         "Not Acceptable: Client must accept text/event-stream"},
        {"an unknown session",
         "POST",
         {e.host(), e.auth(), kAccept, kJson, "Mcp-Session-Id: nope"},
         kList,
         404,
         "Not Found: Session not found"},
        {"an unknown protocol version",
         "POST",
         {e.host(), e.auth(), kAccept, kJson, sid, "MCP-Protocol-Version: 1999-01-01"},
         kList,
         400,
         "Bad Request: Unsupported MCP-Protocol-Version: 1999-01-01"},
        {"another method", "PUT", {e.host(), e.auth(), sid}, "", 405, "Method Not Allowed"},
    };
    for (const auto& c : cases) {
        auto a = request(e.port, c.method, c.headers, c.body);
        EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.head;
        EXPECT_EQ(a.body, c.text) << c.what;
    }
    EXPECT_EQ(request(e.port, "PUT", {e.host(), e.auth(), sid}).header("Allow"), "GET, POST, DELETE");
    auto bad = e.post("{not json", {sid});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"]["code"], -32700);
}

TEST(McpTransport, ASessionLivesFromInitializeToDelete) {
    Endpoint e;
    auto init = e.post(kInit);
    ASSERT_EQ(init.status, 200);
    EXPECT_EQ(init.json()["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(init.json()["result"]["serverInfo"], (Json{{"name", "brevane-desktop"}, {"version", "9.8.7"}}));
    auto sid = "Mcp-Session-Id: " + init.header("Mcp-Session-Id");
    EXPECT_EQ(init.header("Mcp-Session-Id").size(), 36u);
    EXPECT_EQ(e.post(kInitialized, {sid}).status, 202);
    auto list = e.post(kList, {sid, "MCP-Protocol-Version: 2025-06-18"});
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.json(), (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"tools", Json::array()}}}}));
    auto batch = e.post("[" + kList + R"(,{"jsonrpc":"2.0","id":"p","method":"ping"}])", {sid});
    EXPECT_EQ(batch.json().size(), 2u);
    EXPECT_EQ(batch.json()[1], (Json{{"jsonrpc", "2.0"}, {"id", "p"}, {"result", Json::object()}}));
    auto unknown = e.post(R"({"jsonrpc":"2.0","id":3,"method":"logging/setLevel","params":{"level":"info"}})", {sid});
    EXPECT_EQ(unknown.json()["error"]["code"], -32601);

    EXPECT_EQ(request(e.port, "DELETE", {e.host(), e.auth(), sid}).status, 200);
    for (const auto& method : {"POST", "GET", "DELETE"}) {
        auto gone = request(e.port, method, {e.host(), e.auth(), kAccept, kJson, sid},
                            method == std::string("POST") ? kList : "");
        EXPECT_EQ(gone.status, 404) << method;
        EXPECT_EQ(gone.body, "Not Found: Session not found") << method;
    }
}

TEST(McpTransport, SessionsEndAfterTheirTimeOuts) {
    struct Case {
        const char* what;
        std::chrono::milliseconds init, idle;
        bool initialized;
    };
    const std::vector<Case> cases = {
        {"a session whose client never finished initializing", 1s, 60s, false},
        {"an initialized session left idle", 60s, 1s, true},
    };
    for (const auto& c : cases) {
        TransportSettings s;
        s.init_timeout = c.init;
        s.idle_timeout = c.idle;
        Endpoint e(s);
        // A session of the other kind first, which its own (long) limit keeps.
        auto kept = e.open_session(!c.initialized);
        auto session = e.open_session(c.initialized);
        ASSERT_TRUE(e.sessions_drop_to(1)) << c.what;
        auto gone = e.post(kList, {"Mcp-Session-Id: " + session});
        EXPECT_EQ(gone.status, 404) << c.what;
        EXPECT_EQ(gone.body, "Not Found: Session not found") << c.what;
        EXPECT_EQ(e.post(kList, {"Mcp-Session-Id: " + kept}).status, 200) << c.what;
    }
}

TEST(McpTransport, StreamsAForwardedCallAndResumesItFromTheLastEvent) {
    TransportSettings s;
    s.keepalive = 50ms;
    Endpoint e(s);
    e.bridge->store_registration(Registration{{ToolSpec{"echo", {}, Json::object()}}, {}, {}, {}, {}});
    auto sid = "Mcp-Session-Id: " + e.open_session();

    // The call's stream: the priming event first, then (once the page
    // answers) the result, read by a client that went away after priming.
    std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})";
    auto primed = e.post(call, {sid}, "retry: 3000");
    EXPECT_EQ(primed.status, 200);
    EXPECT_EQ(primed.header("Content-Type"), "text/event-stream");
    auto id_at = primed.body.find("id: ");
    ASSERT_NE(id_at, std::string::npos) << primed.body;
    auto priming_id = primed.body.substr(id_at + 4, primed.body.find('\n', id_at) - id_at - 4);
    EXPECT_TRUE(priming_id.ends_with(".0")) << priming_id;

    auto sent = e.page.wait_for("mcp://call");
    EXPECT_EQ(sent["name"], "echo");
    EXPECT_EQ(sent["arguments"], (Json{{"a", 1}}));
    ASSERT_TRUE(
        e.bridge->complete_bridge_call(sent["callId"], Json{{"content", {{{"type", "text"}, {"text", "hi"}}}}}));

    auto resumed =
        request(e.port, "GET", {e.host(), e.auth(), "Accept: text/event-stream", sid, "Last-Event-ID: " + priming_id});
    EXPECT_EQ(resumed.status, 200);
    auto data_at = resumed.body.find("data: {");
    ASSERT_NE(data_at, std::string::npos) << resumed.body;
    auto message = Json::parse(resumed.body.substr(data_at + 6, resumed.body.find('\n', data_at) - data_at - 6));
    EXPECT_EQ(message["id"], 7);
    EXPECT_EQ(message["result"], (Json{{"content", {{{"type", "text"}, {"text", "hi"}}}}, {"isError", false}}));
    EXPECT_EQ(resumed.body.find("retry:"), std::string::npos) << "only what came after the given event";

    // The session's own stream: one at a time, with keep-alives.
    net::testing::Raw listen(e.port);
    listen.send("GET /mcp HTTP/1.1\r\n" + e.host() + "\r\n" + e.auth() + "\r\nAccept: text/event-stream\r\n" + sid +
                "\r\n\r\n");
    EXPECT_NE(listen.read(5s, ": keep-alive").find(": keep-alive"), std::string::npos);
    auto second = request(e.port, "GET", {e.host(), e.auth(), "Accept: text/event-stream", sid});
    EXPECT_EQ(second.status, 409);
    auto unknown =
        request(e.port, "GET", {e.host(), e.auth(), "Accept: text/event-stream", sid, "Last-Event-ID: nope.3"});
    EXPECT_EQ(unknown.status, 404);
}

TEST(McpTransport, ACancelledCallIsWithdrawnFromThePageAndNeverAnswered) {
    Endpoint e;
    e.bridge->store_registration(Registration{{ToolSpec{"slow", {}, Json::object()}}, {}, {}, {}, {}});
    auto sid = "Mcp-Session-Id: " + e.open_session();
    net::testing::Raw waiting(e.port);
    std::string call = R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"slow"}})";
    waiting.send("POST /mcp HTTP/1.1\r\n" + e.host() + "\r\n" + e.auth() + "\r\n" + kAccept + "\r\n" + kJson + "\r\n" +
                 sid + "\r\nContent-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call);
    auto sent = e.page.wait_for("mcp://call");
    ASSERT_TRUE(sent.is_object());
    EXPECT_EQ(sent["arguments"], Json::object());
    EXPECT_EQ(
        e.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c1"}})", {sid}).status,
        202);
    auto dropped = e.page.wait_for("mcp://cancel");
    EXPECT_EQ(dropped, (Json{{"callId", sent["callId"]}, {"reason", "cancelled"}}));
    EXPECT_FALSE(e.bridge->complete_bridge_call(sent["callId"], Json::object()));
    // The stream ends with its session (its last chunk), still without an answer.
    EXPECT_EQ(request(e.port, "DELETE", {e.host(), e.auth(), sid}).status, 200);
    auto stream = waiting.read(5s, "\r\n0\r\n\r\n");
    EXPECT_TRUE(stream.ends_with("\r\n0\r\n\r\n")) << stream;
    EXPECT_EQ(stream.find("\"id\":\"c1\""), std::string::npos) << stream;
}

TEST(McpTransport, AnAnsweredCallsStreamEndsAndItsConnectionServesTheNextRequest) {
    Endpoint e;
    e.bridge->store_registration(Registration{{ToolSpec{"echo", {}, Json::object()}}, {}, {}, {}, {}});
    auto sid = "Mcp-Session-Id: " + e.open_session();
    net::testing::Raw client(e.port);
    auto post = [&](const std::string& body) {
        return client.send("POST /mcp HTTP/1.1\r\n" + e.host() + "\r\n" + e.auth() + "\r\n" + kAccept + "\r\n" + kJson +
                           "\r\n" + sid + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    for (int n = 0; n < 2; ++n) {
        auto id = std::to_string(10 + n);
        ASSERT_TRUE(post(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"echo"}})"));
        auto sent = e.page.wait_for("mcp://call", static_cast<std::size_t>(n));
        ASSERT_TRUE(sent.is_object()) << "call " << n;
        ASSERT_TRUE(e.bridge->complete_bridge_call(sent["callId"], Json{{"content", Json::array()}}));
        auto raw = client.read(5s, "\r\n0\r\n\r\n");
        ASSERT_FALSE(client.closed) << raw;
        auto a = split(raw);
        EXPECT_EQ(a.status, 200) << raw;
        EXPECT_EQ(a.header("Content-Type"), "text/event-stream");
        EXPECT_EQ(a.header("Transfer-Encoding"), "chunked");
        EXPECT_EQ(a.header("Connection"), "");
        // The chunks carry the events as a closing stream did: priming, then the answer.
        std::string events;
        for (std::string_view rest = a.body;;) {
            auto eol = rest.find("\r\n");
            ASSERT_NE(eol, std::string_view::npos) << a.body;
            auto size = std::stoul(std::string(rest.substr(0, eol)), nullptr, 16);
            if (size == 0) break;
            events += rest.substr(eol + 2, size);
            rest = rest.substr(eol + 2 + size + 2);
        }
        EXPECT_EQ(events.find("retry: 3000\ndata: \n\n"), events.find("\n") + 1) << events;
        auto data_at = events.find("data: {");
        ASSERT_NE(data_at, std::string::npos) << events;
        auto message = Json::parse(events.substr(data_at + 6, events.find('\n', data_at) - data_at - 6));
        EXPECT_EQ(message["id"], 10 + n);
        EXPECT_TRUE(events.ends_with("\n\n")) << events;
    }
}

namespace {

// Opens a session's own stream on a connection of its own and reads up to
// its priming event; the status line tells whether it was accepted.
std::unique_ptr<net::testing::Raw> open_stream(Endpoint& e, const std::string& session, std::string& head) {
    auto c = std::make_unique<net::testing::Raw>(e.port);
    c->send("GET /mcp HTTP/1.1\r\n" + e.host() + "\r\n" + e.auth() +
            "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
    head = c->read(5s, "\n\n");
    return c;
}

bool connections_drop_to(Endpoint& e, std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (e.server->stats().open_connections > n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return e.server->stats().open_connections <= n;
}

}  // namespace

// A client that goes away without DELETE leaves its stream's socket closed
// on its side: the endpoint frees the connection at once (not at the next
// keep-alive's failed write, 15 s on), and the session takes a new stream.
TEST(McpTransport, AStreamWhosePeerClosedMakesRoomForANewOne) {
    Endpoint e;
    auto session = e.open_session();
    std::string head;
    auto first = open_stream(e, session, head);
    ASSERT_NE(head.find("200 OK"), std::string::npos) << head;
    // While it lives, a second stream is refused, as the transport refuses it.
    auto second =
        request(e.port, "GET", {e.host(), e.auth(), "Accept: text/event-stream", "Mcp-Session-Id: " + session});
    EXPECT_EQ(second.status, 409);
    first.reset();
    ASSERT_TRUE(connections_drop_to(e, 0)) << e.server->stats().open_connections;
    auto again = open_stream(e, session, head);
    EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
}

// Hundreds of clients that open a session and its stream and drop both, 20
// at a time, well past the connection cap: none of them, nor a client after
// them, is refused.
TEST(McpTransport, AbandonedClientsNeverLockANewClientOut) {
    TransportSettings settings;
    settings.max_connections = 128;
    Endpoint e(settings);
    int refused = 0;
    for (int batch = 0; batch < 30; ++batch) {
        std::vector<std::unique_ptr<net::testing::Raw>> streams;
        for (int i = 0; i < 20; ++i) {
            auto init = e.post(kInit);
            if (init.status != 200) {
                ++refused;
                continue;
            }
            std::string head;
            streams.push_back(open_stream(e, init.header("Mcp-Session-Id"), head));
            if (head.find("200 OK") == std::string::npos) ++refused;
        }
        // Closed without a word, as a client that is killed.
    }
    EXPECT_EQ(refused, 0);
    auto session = e.open_session();
    std::string head;
    auto last = open_stream(e, session, head);
    EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
    EXPECT_EQ(e.post(kList, {"Mcp-Session-Id: " + session}).status, 200);
}
