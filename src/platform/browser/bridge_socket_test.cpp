#include "platform/test_support/browser_shell_fixture.hpp"

namespace {

namespace websocket = boost::beast::websocket;
using Ws = websocket::stream<asio::ip::tcp::socket>;

struct Opened {
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<Ws> ws;
    int status = 0;
    std::string protocol;
};

Opened open_bridge(const std::string& address, std::uint16_t port, const std::string& host,
                   std::map<std::string, std::string> headers) {
    Opened o;
    o.io = std::make_unique<asio::io_context>();
    o.ws = std::make_unique<Ws>(*o.io);
    o.ws->next_layer().connect({asio::ip::make_address(address), port});
    o.ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type res;
    boost::system::error_code ec;
    o.ws->handshake(res, host, "/bridge", ec);
    o.status = res.result_int();
    o.protocol = std::string(res[http::field::sec_websocket_protocol]);
    return o;
}

// The page's socket opened with the launch secret, for text messages.
Opened open_page_socket(const browser::BrowserShell& shell, const std::string& host) {
    auto o = open_bridge(shell.address(), shell.port(), host, {{"X-Brevane-Secret", shell.secret()}});
    if (o.status == 101) o.ws->text(true);
    return o;
}

json read_json(Ws& ws) {
    boost::beast::flat_buffer b;
    ws.read(b);
    return json::parse(boost::beast::buffers_to_string(b.data()));
}

}  // namespace

TEST_F(Fixture, BridgeSocketRefusesWhatTheHttpBridgeRefuses) {
    const std::string ok = shell->secret();
    std::string wrong = ok;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    const std::string port = std::to_string(shell->port());
    struct Case {
        const char* what;
        std::string host;
        std::map<std::string, std::string> headers;
        int status;
    };
    const Case cases[] = {
        {"no secret", host(), {{"Sec-WebSocket-Protocol", "brevane-bridge"}}, 401},
        {"wrong secret", host(), {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-secret." + wrong}}, 401},
        {"shorter secret", host(), {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-secret." + ok.substr(1)}}, 401},
        {"wrong secret header", host(), {{"X-Brevane-Secret", wrong}}, 401},
        {"foreign Origin",
         host(),
         {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-secret." + ok}, {"Origin", "http://evil.example"}},
         403},
        {"another Host",
         "evil.example:" + port,
         {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-secret." + ok}},
         403},
        {"localhost",
         "localhost:" + port,
         {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-secret." + ok}, {"Origin", "http://localhost:" + port}},
         403},
        {"the page's offer",
         host(),
         {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-secret." + ok}, {"Origin", "http://" + host()}},
         101},
        {"a script's header", host(), {{"X-Brevane-Secret", ok}}, 101},
    };
    for (const auto& c : cases) {
        auto o = open_bridge(shell->address(), shell->port(), c.host, c.headers);
        EXPECT_EQ(o.status, c.status) << c.what;
        // The secret never comes back; only the bridge's own protocol is chosen.
        if (c.status == 101 && c.headers.count("Sec-WebSocket-Protocol"))
            EXPECT_EQ(o.protocol, "brevane-bridge") << c.what;
        if (c.status != 101) EXPECT_EQ(o.protocol, "") << c.what;
    }
    // A GET of /bridge that does not upgrade is no socket.
    EXPECT_EQ(send(http::verb::get, "/bridge", "", {{"X-Brevane-Secret", ok}}).result_int(), 426);
}

// The page's socket shows no secret: it offers a nonce, the program proves it
// holds the secret first (an HMAC keyed with it), then the page answers in
// kind. Before that the socket carries no call and no event; a wrong answer
// closes it.
TEST_F(Fixture, BridgeSocketProgramProvesItselfBeforeThePageDoes) {
    const std::string secret = shell->secret();
    auto mac = [&](const std::string& text) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
        std::string b64(4 * ((len + 2) / 3), '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out, static_cast<int>(len));
        while (!b64.empty() && b64.back() == '=') b64.pop_back();
        for (auto& ch : b64) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
        return b64;
    };
    // The upgrade itself: a challenge needs no secret, but a wrong secret beside it or a malformed nonce is refused.
    const std::string nonce = browser::new_launch_secret();
    EXPECT_EQ(
        open_bridge(shell->address(), shell->port(), host(),
                    {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-challenge." + nonce + ", brevane-secret.x"}})
            .status,
        401);
    EXPECT_EQ(open_bridge(shell->address(), shell->port(), host(),
                          {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-challenge.short"}})
                  .status,
              401);
    EXPECT_EQ(open_bridge(shell->address(), shell->port(), host(),
                          {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-challenge." + nonce},
                           {"Origin", "http://evil.example"}})
                  .status,
              403);

    enum class Answer { right, wrong, a_call };
    for (auto answer : {Answer::wrong, Answer::a_call, Answer::right}) {
        auto o = open_bridge(shell->address(), shell->port(), host(),
                             {{"Sec-WebSocket-Protocol", "brevane-bridge, brevane-challenge." + nonce}});
        ASSERT_EQ(o.status, 101);
        EXPECT_EQ(o.protocol, "brevane-bridge");
        auto& ws = *o.ws;
        ws.text(true);
        auto first = read_json(ws);
        ASSERT_TRUE(first["challenge"].is_string()) << first.dump();
        const std::string challenge = first["challenge"];
        EXPECT_EQ(first["proof"], mac("brevane-program\n" + nonce + "\n" + challenge));
        EXPECT_EQ(first.dump().find(secret), std::string::npos);
        // No event reaches a socket that has not proved itself.
        app->emit("e2e://before", json::object());
        std::string reply =
            answer == Answer::right   ? json{{"auth", mac("brevane-page\n" + challenge + "\n" + nonce)}}.dump()
            : answer == Answer::wrong ? json{{"auth", mac("brevane-page\n" + nonce + "\n" + challenge)}}.dump()
                                      : std::string(R"({"id":1,"cmd":"plugin:app|name"})");
        ws.write(asio::buffer(reply));
        if (answer != Answer::right) {
            boost::beast::flat_buffer b;
            boost::system::error_code ec;
            ws.read(b, ec);
            EXPECT_EQ(ec, websocket::error::closed) << ec.message() << " " << boost::beast::buffers_to_string(b.data());
            continue;
        }
        EXPECT_EQ(read_json(ws), (json{{"authenticated", true}}));
        ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"plugin:app|name"})")));
        EXPECT_EQ(read_json(ws)["value"], "Brevane");
        app->emit("e2e://after", json::object());
        EXPECT_EQ(read_json(ws)["event"], "e2e://after");
    }
}

TEST_F(Fixture, BridgeSocketCarriesCallsAnswersAndEvents) {
    auto o = open_page_socket(*shell, host());
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    struct Case {
        std::string message;
        json answer;
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"load_items","args":{"workspaceId":"w1"}})",
         {{"id", 1}, {"ok", true}, {"value", {{"echo", {{"workspaceId", "w1"}}}, {"window", "main"}}}}},
        {R"({"id":2,"cmd":"plugin:app|version"})", {{"id", 2}, {"ok", true}, {"value", "0.10.0"}}},
        {R"({"id":3,"cmd":"get_workspaces","args":{}})",
         {{"id", 3}, {"ok", false}, {"error", "Command get_workspaces not allowed by ACL"}}},
        {R"({"id":4,"cmd":"load_history","args":{}})", {{"id", 4}, {"ok", false}, {"error", "history failed"}}},
        {R"({"id":5,"cmd":"load_items","args":[1]})",
         {{"id", 5}, {"refused", 400}, {"error", "the body must be a JSON object"}}},
        {R"({"id":6,"cmd":"load_items","args":{"body":""},"refs":[{"path":["body"],"id":"gone"}]})",
         {{"id", 6}, {"refused", 409}}},
        {R"({"cmd":"load_items"})", {{"id", nullptr}, {"refused", 400}}},
        {"not json", {{"id", nullptr}, {"refused", 400}}},
    };
    for (const auto& c : cases) {
        ws.write(asio::buffer(c.message));
        auto got = read_json(ws);
        for (auto& [k, v] : c.answer.items()) EXPECT_EQ(got[k], v) << c.message << " -> " << got.dump();
        if (got.contains("refused")) EXPECT_TRUE(got["error"].is_string()) << got.dump();
    }
    // Events reach the socket, as they reach the event stream.
    app->emit("brevane://data-changed", json{{"kind", "items"}});
    auto ev = read_json(ws);
    EXPECT_EQ(ev, (json{{"event", "brevane://data-changed"}, {"payload", {{"kind", "items"}}}}));
}

TEST_F(Fixture, BridgeSocketSendsLongAnswersApartAndClosesOnAnOversizedCall) {
    auto o = open_page_socket(*shell, host());
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    // Many short strings: nothing to take apart, yet too long for one message.
    json items = json::array();
    for (int i = 0; i < 12000; ++i) items.push_back("item " + std::to_string(i) + std::string(40, 'x'));
    std::string call = json{{"id", 9}, {"cmd", "load_items"}, {"args", {{"items", items}, {"copies", 3}}}}.dump();
    ASSERT_LT(call.size(), 1024u * 1024u);
    ws.write(asio::buffer(call));
    auto got = read_json(ws);
    ASSERT_TRUE(got["answer"].is_string()) << got.dump().substr(0, 200);
    auto blob =
        send(http::verb::get, "/blob/" + got["answer"].get<std::string>(), "", {{"X-Brevane-Secret", shell->secret()}});
    ASSERT_EQ(blob.result_int(), 200);
    auto whole = json::parse(blob.body());
    EXPECT_EQ(whole["ok"], true);
    EXPECT_EQ(whole["value"]["copies"], json::array({items, items, items}));

    // Past the socket's message limit the program closes it as too big; the
    // page sends such a call over HTTP.
    std::string big = R"({"id":10,"cmd":"load_items","args":{"text":")" + std::string(1024 * 1024, 'a') + "\"}}";
    boost::system::error_code ec;
    ws.write(asio::buffer(big), ec);
    boost::beast::flat_buffer b;
    ws.read(b, ec);
    EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    EXPECT_EQ(ws.reason().code, websocket::close_code::too_big);
}

// A restart hands the launch secret and the listening socket to the program
// that replaces this one through inherited descriptors: the secret is in no
// environment (it would stay readable in /proc/<pid>/environ), and the port is
// never free, so no one can take it between the two programs.
TEST_F(Fixture, ARestartHandsTheSecretAndThePortOnThroughDescriptors) {
    struct Seen {
        std::string var;
        std::vector<int> inherited;
        int pipe = -1, socket = -1;
        bool secret_in_environ = false;
    } seen;
    app->exec_self = [&](const std::vector<std::string>&) {
        const char* v = std::getenv("BREVANE_RESTART_FDS");
        seen.var = v ? v : "";
        seen.inherited = app->inherited_descriptors;
        int p = -1, s = -1;
        if (std::sscanf(seen.var.c_str(), "%d,%d", &p, &s) == 2) {
            // What the new program would find: copies, as the exec keeps them.
            seen.pipe = ::fcntl(p, F_DUPFD_CLOEXEC, 3);
            seen.socket = ::fcntl(s, F_DUPFD_CLOEXEC, 3);
        }
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).find(shell->secret()) != std::string_view::npos) seen.secret_in_environ = true;
    };
    restart(browser::BrowserShellOptions{});
    const std::string secret = shell->secret();
    const auto port = shell->port();
    const auto address = shell->address();
    app->exec_self({"brevane"});
    ASSERT_GE(seen.pipe, 0) << seen.var;
    ASSERT_GE(seen.socket, 0) << seen.var;
    EXPECT_EQ(seen.inherited.size(), 2u);
    EXPECT_FALSE(seen.secret_in_environ);
    EXPECT_EQ(std::getenv("BREVANE_RESTART_FDS"), nullptr) << "the exec failed: this program goes on without it";

    // This program ends; the port stays taken by the socket on its way to the next.
    shell->stop();
    app->attach_shell(nullptr);
    shell.reset();
    {
        int squat = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(squat, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &a.sin_addr), 1);
        EXPECT_NE(::bind(squat, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
            << "the port was free between the programs";
        ::close(squat);
    }
    // The next program: same secret, same socket, and it serves.
    ::setenv("BREVANE_RESTART_FDS", (std::to_string(seen.pipe) + "," + std::to_string(seen.socket)).c_str(), 1);
    restart(browser::BrowserShellOptions{});
    EXPECT_EQ(std::getenv("BREVANE_RESTART_FDS"), nullptr);
    EXPECT_EQ(shell->secret(), secret);
    EXPECT_EQ(shell->port(), port);
    EXPECT_EQ(shell->address(), address) << "the page's origin stays";
    EXPECT_EQ(ipc("plugin%3Aapp%7Cname")["value"], "Brevane");
    EXPECT_EQ(::fcntl(seen.pipe, F_GETFD), -1) << "the pipe is read and closed";

    // Descriptors that are not what they should be are not taken.
    struct Case {
        std::string var;
    };
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    (void)!::write(p[1], "short", 5);
    ::close(p[1]);
    int not_listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const Case cases[] = {{std::to_string(p[0]) + "," + std::to_string(not_listening)}, {"0,1"}, {"x"}, {"9999,9998"}};
    for (const auto& c : cases) {
        ::setenv("BREVANE_RESTART_FDS", c.var.c_str(), 1);
        restart(browser::BrowserShellOptions{});
        EXPECT_NE(shell->secret(), "short") << c.var;
        EXPECT_EQ(shell->secret().size(), 43u) << c.var;
        EXPECT_EQ(ipc("plugin%3Aapp%7Cname")["value"], "Brevane") << c.var;
        EXPECT_EQ(std::getenv("BREVANE_RESTART_FDS"), nullptr) << c.var;
    }
    // The secret goes on only with its listening socket: without it the page's
    // address may be anyone's by now, and the secret may have reached them.
    ASSERT_EQ(::pipe(p), 0);
    (void)!::write(p[1], secret.data(), secret.size());
    ::close(p[1]);
    ::setenv("BREVANE_RESTART_FDS", (std::to_string(p[0]) + "," + std::to_string(not_listening)).c_str(), 1);
    restart(browser::BrowserShellOptions{});
    EXPECT_NE(shell->secret(), secret);
    EXPECT_NE(shell->address(), address);
    ::close(not_listening);
}

namespace {

std::string deep(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

}  // namespace

// Every refusal of the HTTP bridge comes the same over the socket: the depth
// that took the program down there (a copy of the tree recursing once per
// level on a pool thread), in any part of a message, and the repeated keys a
// tree would silently drop.
TEST_F(Fixture, BridgeSocketAndHttpBridgeRefuseTheSameCallsAlike) {
    auto o = open_page_socket(*shell, host());
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    const std::string too_deep = "the body nests deeper than 512 levels";
    const std::string dup = "invalid args `workspaceId` for command `load_items`: duplicate field `workspaceId`";
    struct Case {
        const char* what;
        std::string cmd_encoded, cmd, args;
        int status;         // 400: refused before the command; 200: the command's error
        std::string error;  // the refusal's text, or the command's error
    };
    const Case cases[] = {
        {"arguments too deep", "load_items", "load_items", R"({"a":)" + deep(100000) + "}", 400, too_deep},
        {"an event's payload too deep", "plugin%3Aevent%7Cemit", "plugin:event|emit",
         R"({"event":"x","payload":)" + deep(500000) + "}", 400, too_deep},
        {"a key given twice", "load_items", "load_items", R"({"workspaceId":"w-one","workspaceId":"w-two"})", 200, dup},
        {"a key given twice deeper down", "load_items", "load_items", R"({"workspaceId":"w","o":{"k":1,"k":2}})", 200,
         "invalid args `o` for command `load_items`: duplicate field `k`"},
        {"not an object", "load_items", "load_items", "[1]", 400, "the body must be a JSON object"},
    };
    int id = 100;
    for (const auto& c : cases) {
        auto r = send(http::verb::post, "/ipc/" + c.cmd_encoded, c.args, {{"X-Brevane-Secret", shell->secret()}});
        ASSERT_EQ(r.result_int(), c.status) << c.what << ": " << r.body().substr(0, 200);
        if (c.status == 400)
            EXPECT_EQ(r.body(), c.error) << c.what;
        else
            EXPECT_EQ(json::parse(r.body()), (json{{"ok", false}, {"error", c.error}})) << c.what;

        std::string message =
            R"({"id":)" + std::to_string(++id) + R"(,"cmd":")" + c.cmd + R"(","args":)" + c.args + "}";
        ws.write(asio::buffer(message));
        auto got = read_json(ws);
        if (c.status == 400)
            EXPECT_EQ(got, (json{{"id", id}, {"refused", 400}, {"error", c.error}})) << c.what;
        else
            EXPECT_EQ(got, (json{{"id", id}, {"ok", false}, {"error", c.error}})) << c.what;
    }
    // What only a message has: its id and the kept texts it names, and keys of its own.
    const std::pair<std::string, json> socket_only[] = {
        {R"({"id":)" + deep(100000) + R"(,"cmd":"app_is_packaged"})",
         {{"id", nullptr}, {"refused", 400}, {"error", too_deep}}},
        {R"({"id":7,"cmd":"load_items","args":{},"refs":)" + deep(500000) + "}",
         {{"id", 7}, {"refused", 400}, {"error", too_deep}}},
        {R"({"id":8,"cmd":"load_items","cmd":"delete_history"})",
         {{"id", 8}, {"refused", 400}, {"error", "the call gives \"cmd\" twice"}}},
        {R"({"id":9,"id":10,"cmd":"load_items"})",
         {{"id", 10}, {"refused", 400}, {"error", "the call gives \"id\" twice"}}},
        {R"({"id":11,"cmd":"load_items","args":{},"args":{}})",
         {{"id", 11}, {"refused", 400}, {"error", "the call gives \"args\" twice"}}},
    };
    for (const auto& [message, answer] : socket_only) {
        ws.write(asio::buffer(message));
        EXPECT_EQ(read_json(ws), answer) << message.substr(0, 80);
    }
    // A refusal for too many calls reads only the id, whatever the depth.
    EXPECT_EQ(page_call_id(R"({"x":)" + deep(100000) + R"(,"id":12})"), json(12));
    EXPECT_EQ(page_call_id(R"({"x":{"id":3},"id":"s"})"), json());
    // The program still serves, on both.
    ws.write(asio::buffer(std::string(R"({"id":13,"cmd":"plugin:app|version"})")));
    EXPECT_EQ(read_json(ws), (json{{"id", 13}, {"ok", true}, {"value", "0.10.0"}}));
    EXPECT_EQ(ipc("plugin%3Aapp%7Cversion"), (json{{"ok", true}, {"value", "0.10.0"}}));
}

// A bookkeeping command (the page's answer to a forwarded call) is read and
// carried out on the thread that read it; every other goes to the pool. Both
// answer alike, refusals included.
TEST_F(Fixture, BridgeSocketRunsBookkeepingWhereItWasRead) {
    struct Named {
        std::string message;
        std::optional<std::string> cmd;
    };
    for (const auto& [message, cmd] : std::vector<Named>{
             {R"({"id":1,"cmd":"mcp_call_started","args":{}})", "mcp_call_started"},
             {R"({"id":1,"args":{"cmd":"inner"},"cmd":"outer"})", "outer"},
             {R"({"id":1,"cmd":7})", std::nullopt},
             {R"({"id":1,"cmd":{"x":"y"}})", std::nullopt},
             {R"({"id":1})", std::nullopt},
             {"not json", std::nullopt},
             {R"({"id":1,"cmd":"cut)", std::nullopt},
         })
        EXPECT_EQ(page_call_cmd(message), cmd) << message;

    auto o = open_page_socket(*shell, host());
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    struct Case {
        std::string message;
        json answer;
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"mcp_call_started","args":{"callId":"c1"}})",
         {{"id", 1}, {"ok", true}, {"value", {{"inline", {{"callId", "c1"}}}}}}},
        {R"({"id":2,"cmd":"load_items","args":{"n":2}})",
         {{"id", 2}, {"ok", true}, {"value", {{"echo", {{"n", 2}}}, {"window", "main"}}}}},
        {R"({"id":3,"cmd":"mcp_call_started","args":[1]})",
         {{"id", 3}, {"refused", 400}, {"error", "the body must be a JSON object"}}},
        {R"({"id":4,"cmd":"mcp_call_started","args":{},"args":{}})",
         {{"id", 4}, {"refused", 400}, {"error", "the call gives \"args\" twice"}}},
    };
    for (int round = 0; round < 8; ++round)
        for (const auto& c : cases) {
            ws.write(asio::buffer(c.message));
            EXPECT_EQ(read_json(ws), c.answer) << c.message;
        }
    std::lock_guard l(g_threads_m);
    ASSERT_FALSE(g_inline_threads.empty());
    for (const auto& t : g_inline_threads)
        EXPECT_FALSE(g_pool_threads.contains(t)) << "a bookkeeping call went to the pool";
}

// A page that goes hands its storage to the program as it goes, and the page
// that comes next reads it on a socket of its own at once: the read must wait
// for the write, even while the write is still running, whichever path the
// write came by.
TEST_F(Fixture, ASettingsReadAfterAWriteFromAnotherPageSeesTheWrite) {
    for (const std::string path : {"socket", "http"}) {
        SCOPED_TRACE(path);
        std::promise<void> release;
        std::future<void> started;
        {
            std::lock_guard l(g_settings_m);
            g_settings = {{"page", "old"}};
            g_settings_hold = release.get_future().share();
            g_settings_write_started = std::make_shared<std::promise<void>>();
            started = g_settings_write_started->get_future();
        }
        auto going = open_page_socket(*shell, host());
        auto coming = open_page_socket(*shell, host());
        ASSERT_EQ(going.status, 101);
        ASSERT_EQ(coming.status, 101);
        std::future<json> written;
        if (path == "socket")
            going.ws->write(
                asio::buffer(std::string(R"({"id":1,"cmd":"set_settings","args":{"key":"page","value":"new"}})")));
        else
            written =
                std::async(std::launch::async, [&] { return ipc("set_settings", R"({"key":"page","value":"new"})"); });
        ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
        // The read, and behind it on the same socket a call of another kind and
        // one of another line: once both are answered, the read has been taken in too.
        coming.ws->write(asio::buffer(std::string(R"({"id":2,"cmd":"get_settings","args":{"key":"page"}})")));
        coming.ws->write(asio::buffer(std::string(R"({"id":3,"cmd":"load_items","args":{}})")));
        coming.ws->write(asio::buffer(std::string(R"({"id":4,"cmd":"app_auth_load_tokens","args":{}})")));
        std::set<int> answered;
        for (int i = 0; i < 2; ++i) answered.insert(read_json(*coming.ws).value("id", 0));
        EXPECT_EQ(answered, (std::set<int>{3, 4}));
        release.set_value();
        if (path == "socket")
            EXPECT_EQ(read_json(*going.ws), (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
        else
            EXPECT_EQ(written.get(), (json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(read_json(*coming.ws), (json{{"id", 2}, {"ok", true}, {"value", "new"}}));
        std::lock_guard l(g_settings_m);
        g_settings_hold = {};
    }
}

// A page that went away leaves nothing behind: neither the long answers kept
// for its socket nor the work its calls started.
TEST_F(Fixture, ASocketsKeptAnswersAndCallsEndWithIt) {
    {
        std::lock_guard l(g_waiting_m);
        g_waiting_seen = std::make_shared<std::promise<void>>();
        g_waiting_stopped = std::make_shared<std::promise<void>>();
    }
    auto seen = g_waiting_seen->get_future();
    auto stopped = g_waiting_stopped->get_future();
    auto o = open_page_socket(*shell, host());
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    json items = json::array();
    for (int i = 0; i < 12000; ++i) items.push_back("item " + std::to_string(i) + std::string(40, 'x'));
    ws.write(asio::buffer(json{{"id", 1}, {"cmd", "load_items"}, {"args", {{"items", items}, {"copies", 3}}}}.dump()));
    auto got = read_json(ws);
    ASSERT_TRUE(got["answer"].is_string()) << got.dump().substr(0, 200);
    const std::string blob = "/blob/" + got["answer"].get<std::string>();
    ws.write(asio::buffer(std::string(R"({"id":2,"cmd":"clear_history","args":{"workspaceId":"w"}})")));
    ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
    {
        std::lock_guard l(g_waiting_m);
        ASSERT_TRUE(g_waiting_gone);
    }
    EXPECT_EQ(send(http::verb::get, blob, "", {{"X-Brevane-Secret", shell->secret()}}).result_int(), 200);

    o.ws->next_layer().close();
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    // The socket's closing is what let go of its text: it is gone by the time its call was stopped.
    EXPECT_EQ(send(http::verb::get, blob, "", {{"X-Brevane-Secret", shell->secret()}}).result_int(), 404);
    // Over HTTP there is no socket to watch.
    {
        std::lock_guard l(g_waiting_m);
        g_waiting_seen = std::make_shared<std::promise<void>>();
        g_waiting_gone.reset();
    }
    auto http_seen = g_waiting_seen->get_future();
    std::thread([this] {
        try {
            asio::io_context io;
            asio::ip::tcp::socket s(io);
            s.connect({asio::ip::make_address(shell->address()), shell->port()});
            http::request<http::string_body> req{http::verb::post, "/ipc/clear_history", 11};
            req.set(http::field::host, host());
            req.set("X-Brevane-Secret", shell->secret());
            req.body() = R"({"workspaceId":"w"})";
            req.prepare_payload();
            http::write(s, req);
        } catch (...) {}
    }).join();
    ASSERT_EQ(http_seen.wait_for(5s), std::future_status::ready);
    std::lock_guard l(g_waiting_m);
    EXPECT_FALSE(g_waiting_gone);
}
