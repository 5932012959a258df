#include "platform/test_support/browser_shell_fixture.hpp"

// The page's files, the HTTP bridge's calls and events, and what a hostile
// local client or web page gets from them.

TEST_F(Fixture, ServesTheEmbeddedUiWithTheSecretInTheUrl) {
    EXPECT_EQ(shell->secret().size(), 43u);
    // Each start's address differs before the "#", so opening it loads the page anew.
    const auto url = shell->url();
    EXPECT_TRUE(url.starts_with("http://" + host() + "/?launch=")) << url;
    EXPECT_TRUE(url.ends_with("#secret=" + shell->secret())) << url;
    auto first = url.substr(0, url.find('#'));
    browser::BrowserShellOptions same;
    same.port = shell->port();
    restart(same);
    EXPECT_NE(shell->url().substr(0, shell->url().find('#')), first);
    auto page = send(http::verb::get, "/");
    EXPECT_EQ(page.result_int(), 200);
    EXPECT_EQ(page.body(), "<!doctype html>ui");
    EXPECT_EQ(page[http::field::content_type], "text/html");
    auto js = send(http::verb::get, "/assets/app.js?v=1");
    EXPECT_EQ(js.body(), "js()");
    EXPECT_EQ(js[http::field::content_type], "text/javascript");
    EXPECT_EQ(send(http::verb::get, "/some/route").body(), "<!doctype html>ui");
}

// The files under /assets/ are named by their content and kept by the browser;
// the page, which names them, and every answer that is not such a file are not.
// Each start listens on an address of 127.0.0.0/8 of its own, so its page's
// origin is one no earlier holder of the port can have served or left a
// service worker in; the port rule is unchanged.
TEST_F(Fixture, EachStartListensOnAFreshLoopbackAddress) {
    std::set<std::string> seen;
    const auto port = shell->port();
    for (int i = 0; i < 8; ++i) {
        const auto address = shell->address();
        boost::system::error_code ec;
        auto parsed = asio::ip::make_address_v4(address, ec);
        ASSERT_FALSE(ec) << address;
        const auto bytes = parsed.to_bytes();
        EXPECT_EQ(bytes[0], 127) << address;
        EXPECT_NE(bytes[1], 0) << address << ": inside 127.0.0.0/16";
        EXPECT_NE(bytes[3], 0) << address;
        EXPECT_NE(bytes[3], 255) << address;
        EXPECT_TRUE(shell->url().starts_with("http://" + address + ":" + std::to_string(port) + "/?launch="))
            << shell->url();
        EXPECT_EQ(send(http::verb::get, "/").result_int(), 200);
        seen.insert(address);
        browser::BrowserShellOptions same;
        same.port = port;
        restart(same);
        EXPECT_EQ(shell->port(), port);
    }
    EXPECT_EQ(seen.size(), 8u) << "an address came again";
    // One named by the caller is taken as it is.
    browser::BrowserShellOptions named;
    named.address = "127.0.0.1";
    restart(named);
    EXPECT_EQ(shell->host(), "127.0.0.1:" + std::to_string(shell->port()));
    EXPECT_EQ(ipc("plugin%3Aapp%7Cname")["value"], "Brevane");
}

TEST_F(Fixture, OnlyTheContentNamedFilesAreKeptByTheBrowser) {
    struct Case {
        const char* path;
        int status;
        const char* cache;
    };
    const Case cases[] = {
        {"/assets/app.js", 200, "public, max-age=31536000, immutable"},
        {"/assets/big.js", 200, "public, max-age=31536000, immutable"},
        {"/", 200, "no-store"},
        {"/index.html", 200, "no-store"},
        {"/some/route", 200, "no-store"},
        {"/assets/missing-1234.js", 404, "no-store"},
    };
    for (const auto& c : cases) {
        auto r = send(http::verb::get, c.path);
        EXPECT_EQ(r.result_int(), c.status) << c.path;
        EXPECT_EQ(r[http::field::cache_control], c.cache) << c.path;
    }
}

// Stored-compressed files go out as stored to a client that takes "br", and
// as their own bytes to any other.
TEST_F(Fixture, CompressedFilesGoOutAsTheClientAccepts) {
    struct Case {
        const char* accept;
        bool brotli;
    };
    const Case cases[] = {
        {nullptr, false},       {"gzip, deflate, br, zstd", true},
        {"BR", true},           {"*", true},
        {"gzip", false},        {"br;q=0, gzip", false},
        {"br; q=0.000", false}, {"br;q=0.5", true},
        {"*;q=0, br", true},    {"br;q=0, *", false},
        {"identity", false},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers;
        if (c.accept) headers["Accept-Encoding"] = c.accept;
        auto r = send(http::verb::get, "/assets/big.js", "", headers);
        const char* label = c.accept ? c.accept : "(none)";
        EXPECT_EQ(r.result_int(), 200) << label;
        EXPECT_EQ(r[http::field::content_type], "text/javascript") << label;
        EXPECT_EQ(r[http::field::vary], "Accept-Encoding") << label;
        if (c.brotli) {
            EXPECT_EQ(r[http::field::content_encoding], "br") << label;
            EXPECT_EQ(r.body(), big_script_br()) << label;
        } else {
            EXPECT_EQ(r[http::field::content_encoding], "") << label;
            EXPECT_EQ(r.body(), big_script()) << label;
        }
    }
    // A file stored as it is goes out so, whatever the client takes.
    auto plain = send(http::verb::get, "/assets/app.js", "", {{"Accept-Encoding", "br"}});
    EXPECT_EQ(plain[http::field::content_encoding], "");
    EXPECT_EQ(plain.body(), "js()");
}

TEST_F(Fixture, RefusesWrongHostSecretAndOrigin) {
    struct Case {
        std::string host;
        std::map<std::string, std::string> headers;
        int status;
    };
    const std::string ok_secret = shell->secret();
    const std::string port = std::to_string(shell->port());
    std::string wrong = ok_secret;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        {"", {}, 401},                                           // no secret
        {"", {{"X-Brevane-Secret", wrong}}, 401},                // wrong secret
        {"", {{"X-Brevane-Secret", ok_secret.substr(1)}}, 401},  // shorter secret
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://evil.example"}}, 403},
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"evil.example:80", {{"X-Brevane-Secret", ok_secret}}, 403},  // DNS rebinding
        // Other loopback names of the port: origins another user may have served pages of.
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://localhost:" + port}}, 403},
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://127.0.0.1:" + port}}, 403},
        {"localhost:" + port, {{"X-Brevane-Secret", ok_secret}}, 403},
        {"127.0.0.1:" + port, {{"X-Brevane-Secret", ok_secret}}, 403},
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://" + host()}}, 200},
    };
    for (const auto& c : cases) {
        auto headers = c.headers;
        if (!c.host.empty()) headers["Host"] = c.host;
        auto r = send(http::verb::post, "/ipc/plugin%3Aapp%7Cversion", "{}", headers);
        EXPECT_EQ(r.result_int(), c.status) << c.host << " " << r.body();
        if (c.status != 200) EXPECT_EQ(r.body().find("0.10.0"), std::string::npos);
    }
    // The event stream is guarded the same way, and page files check Host.
    EXPECT_EQ(send(http::verb::get, "/events").result_int(), 401);
    EXPECT_EQ(send(http::verb::get, "/", "", {{"Host", "evil.example"}}).result_int(), 403);
}

TEST_F(Fixture, CommandsAnswerOkOrErrorAsJson) {
    EXPECT_EQ(ipc("plugin%3Aapp%7Cversion"), (json{{"ok", true}, {"value", "0.10.0"}}));
    EXPECT_EQ(ipc("load_items", R"({"workspaceId":"w1"})"),
              (json{{"ok", true}, {"value", {{"echo", {{"workspaceId", "w1"}}}, {"window", "main"}}}}));
    EXPECT_EQ(ipc("get_workspaces"), (json{{"ok", false}, {"error", "Command get_workspaces not allowed by ACL"}}));
    EXPECT_EQ(ipc("plugin%3Awindow%7Cset_size"),
              (json{{"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}));
    EXPECT_EQ(ipc("load_history"), (json{{"ok", false}, {"error", "history failed"}}));
    EXPECT_EQ(ipc("delete_history"), (json{{"ok", false}, {"error", "body threw"}}));
    // Admitted, but no body here: the dispatcher's "not found".
    EXPECT_EQ(ipc("save_window_size"), (json{{"ok", false}, {"error", "Command save_window_size not found"}}));
    EXPECT_EQ(ipc("plugin%3Aupdater%7Ccheck")["ok"], false);
    EXPECT_EQ(ipc("plugin%3Adialog%7Copen")["error"], "Dialogs are not available in the browser shell");
    // Window state of the virtual window.
    EXPECT_EQ(ipc("plugin%3Awindow%7Cis_maximized")["value"], false);
    ipc("plugin%3Awindow%7Ctoggle_maximize");
    EXPECT_EQ(ipc("plugin%3Awindow%7Cis_maximized")["value"], true);
    ipc("plugin%3Aclipboard-manager%7Cwrite_text", R"({"text":"copied"})");
    EXPECT_EQ(ipc("plugin%3Aclipboard-manager%7Cread_text")["value"], "copied");
    EXPECT_EQ(ipc("plugin%3Aopener%7Copen_url", R"({"url":"file:///etc/passwd"})")["ok"], false);

    for (const char* bad : {"[1,2]", "not json", "\"text\""}) {
        auto r = send(http::verb::post, "/ipc/load_items", bad, {{"X-Brevane-Secret", shell->secret()}});
        EXPECT_EQ(r.result_int(), 400) << bad;
    }
    EXPECT_EQ(send(http::verb::get, "/ipc/load_items", "", {{"X-Brevane-Secret", shell->secret()}}).result_int(), 405);
}

TEST_F(Fixture, EventsReachTheStream) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address(shell->address()), shell->port()});
    std::string req = "GET /events HTTP/1.1\r\nHost: " + host() + "\r\nX-Brevane-Secret: " + shell->secret() +
                      "\r\nAccept: text/event-stream\r\n\r\n";
    asio::write(s, asio::buffer(req));
    std::string got;
    char buf[4096];
    // Wait for the stream to be registered before emitting.
    while (got.find(": connected") == std::string::npos) got.append(buf, s.read_some(asio::buffer(buf)));
    EXPECT_NE(got.find("text/event-stream"), std::string::npos);
    ipc("plugin%3Aevent%7Cemit", R"({"event":"brevane://data-changed","payload":{"table":"items"}})");
    app->emit_to("oauth2-authorize", "not-for-main", 1);
    app->emit("deep-link://new-url", json::array({"brevane://invite"}));
    while (got.find("deep-link://new-url") == std::string::npos) got.append(buf, s.read_some(asio::buffer(buf)));
    EXPECT_NE(got.find(R"(data: {"event":"brevane://data-changed","payload":{"table":"items"}})"), std::string::npos);
    EXPECT_EQ(got.find("not-for-main"), std::string::npos);
}

TEST_F(Fixture, CloseAsksThePageWhenItListensAndDestroyEnds) {
    ipc("plugin%3Aevent%7Clisten", R"({"event":"brevane://close-requested","target":"main"})");
    ipc("plugin%3Awindow%7Cclose");
    EXPECT_FALSE(app->exiting());
    ipc("plugin%3Awindow%7Cdestroy");
    // The program ends only after the page has its answer, so the answer
    // can arrive first: wait for the loop to end, then look.
    EXPECT_EQ(shell->run(), 0);
    EXPECT_TRUE(app->exiting());
}

TEST_F(Fixture, AnEmptyBodyIsACallWithoutArguments) {
    EXPECT_EQ(ipc("load_items", ""), (json{{"ok", true}, {"value", {{"echo", json::object()}, {"window", "main"}}}}));
    for (const char* bad : {" ", "null", "{\"a\":1} x"}) {
        auto r = send(http::verb::post, "/ipc/load_items", bad, {{"X-Brevane-Secret", shell->secret()}});
        EXPECT_EQ(r.result_int(), 400) << bad;
        EXPECT_EQ(r.body(), "the body must be a JSON object");
    }
}

TEST_F(Fixture, ArgumentsNestedTooDeepAreRefusedBeforeTheyAreRead) {
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text = "{\"a\":";
        for (int i = 1; i < depth; ++i) text += open;
        text += "1";
        for (int i = 1; i < depth; ++i) text += close;
        return text + "}";
    };
    // Up to the limit the call goes through and its arguments come back whole.
    auto ok = ipc("load_items", nested(kMaxArgumentDepth, "[", "]"));
    EXPECT_EQ(ok["ok"], true);
    EXPECT_EQ(ok["value"]["echo"], json::parse(nested(kMaxArgumentDepth, "[", "]")));
    // One level more, or a hundred thousand (which took the program down by
    // stack overflow), is a clear 400; brackets inside strings do not count.
    for (int depth : {kMaxArgumentDepth + 1, 100000}) {
        for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
            auto r = send(http::verb::post, "/ipc/load_items", nested(depth, open, close),
                          {{"X-Brevane-Secret", shell->secret()}});
            EXPECT_EQ(r.result_int(), 400) << depth << open;
            EXPECT_EQ(r.body(), "the body nests deeper than 512 levels");
        }
    }
    std::string brackets = R"({"s":")" + std::string(2000, '[') + R"(\"{{"})";
    EXPECT_EQ(ipc("load_items", brackets)["value"]["echo"], json::parse(brackets));
    // The program still serves.
    EXPECT_EQ(ipc("plugin%3Aapp%7Cversion"), (json{{"ok", true}, {"value", "0.10.0"}}));
}

TEST_F(Fixture, LongStringsTravelApartForAPageThatAsksAndComeBackByName) {
    // Escapes of every kind the JSON writer makes: quote, backslash, line break, a control character.
    const std::string big = std::string(browser::kBlobMinBytes, 'a') + "\"\u00e9\n\\\x01\t\xF0\x9F\x98\x80/";
    const std::map<std::string, std::string> secret{{"X-Brevane-Secret", shell->secret()}};
    auto asking = secret;
    asking["X-Brevane-Blobs"] = "1";
    for (bool as_text : {false, true}) {
        SCOPED_TRACE(as_text ? "answer as JSON text" : "answer as a tree");
        json args{{"body", big}, {"small", "s"}, {"asText", as_text}};
        auto r = send(http::verb::post, "/ipc/load_items", args.dump(), asking);
        ASSERT_EQ(r.result_int(), 200);
        auto a = json::parse(r.body());
        EXPECT_EQ(a["ok"], true);
        EXPECT_EQ(a["value"]["echo"]["body"], "");
        EXPECT_EQ(a["value"]["echo"]["small"], "s");
        ASSERT_EQ(a["blobs"].size(), 1u);
        EXPECT_EQ(a["blobs"][0]["path"], json::array({"echo", "body"}));
        const auto id = a["blobs"][0]["id"].get<std::string>();

        auto b = send(http::verb::get, "/blob/" + id, "", secret);
        EXPECT_EQ(b.result_int(), 200);
        EXPECT_EQ(b.body(), big);
        EXPECT_EQ(send(http::verb::get, "/blob/" + id).result_int(), 401);
        EXPECT_EQ(send(http::verb::get, "/blob/nope", "", secret).result_int(), 404);

        // Named again, the kept text stands in its place in the arguments.
        auto refs = secret;
        refs["X-Brevane-Blob-Refs"] = json::array({{{"path", {"args", "rows", 1}}, {"id", id}}}).dump();
        json again{{"args", {{"rows", {"first", ""}}, {"n", 1}}}};
        auto r2 = send(http::verb::post, "/ipc/load_items", again.dump(), refs);
        ASSERT_EQ(r2.result_int(), 200) << r2.body();
        EXPECT_EQ(json::parse(r2.body())["value"]["echo"]["args"]["rows"], json::array({"first", big}));
    }
    // A page that does not ask gets the answer whole, as before.
    auto whole = ipc("load_items", json{{"body", big}}.dump());
    EXPECT_EQ(whole["value"]["echo"]["body"], big);
    EXPECT_FALSE(whole.contains("blobs"));
    // Small answers never split.
    auto small = send(http::verb::post, "/ipc/load_items", R"({"a":"b"})", asking);
    EXPECT_FALSE(json::parse(small.body()).contains("blobs"));

    // Refs that do not fit are refused before the command runs; a gone text is 409.
    for (auto [refs, status] : std::vector<std::pair<std::string, int>>{
             {"not json", 400},
             {R"([{"path":["missing"],"id":"x"}])", 400},
             {R"([{"path":["full"],"id":"x"}])", 400},
             {R"([{"path":["empty"]}])", 400},
             {R"([{"path":["empty"],"id":"gone"}])", 409},
         }) {
        auto h = secret;
        h["X-Brevane-Blob-Refs"] = refs;
        auto r = send(http::verb::post, "/ipc/load_items", R"({"empty":"","full":"x"})", h);
        EXPECT_EQ(r.result_int(), status) << refs << " " << r.body();
    }
}

TEST_F(Fixture, ACallNamingAKeptTextOverAndOverIsRefusedBeforeItIsBuilt) {
    // The call limit lowered from 64 MiB to 8 MiB, so the sizes stay quick.
    auto o = browser::BrowserShellOptions{};
    o.limits.max_body = 8u << 20;
    restart(o);
    const std::map<std::string, std::string> secret{{"X-Brevane-Secret", shell->secret()}};
    auto asking = secret;
    asking["X-Brevane-Blobs"] = "1";
    const std::string big(1u << 20, 'b');  // a response body the page keeps
    auto r = send(http::verb::post, "/ipc/load_items", json{{"body", big}}.dump(), asking);
    ASSERT_EQ(r.result_int(), 200);
    const auto id = json::parse(r.body())["blobs"][0]["id"].get<std::string>();
    auto call = [&](int times) {
        json list = json::array();
        for (int i = 0; i < times; ++i) list.push_back({{"path", {"rows", i}}, {"id", id}});
        auto h = secret;
        h["X-Brevane-Blob-Refs"] = list.dump();
        json args{{"rows", std::vector<std::string>(static_cast<std::size_t>(times), "")}};
        return send(http::verb::post, "/ipc/load_items", args.dump(), h);
    };
    // Six times is within the limit; eight is over it by the call's own
    // bytes, and five hundred (half a gigabyte once built) is refused as quickly,
    // memory flat.
    auto six = call(6);
    ASSERT_EQ(six.result_int(), 200);
    EXPECT_EQ(json::parse(six.body())["value"]["echo"]["rows"][5], big);
    six = {};
    auto before = resident_bytes();
    for (int times : {8, 500}) {
        auto refused = call(times);
        EXPECT_EQ(refused.result_int(), 413) << times;
        EXPECT_EQ(refused.body(),
                  "the arguments with the kept texts they name are over the limit of 8388608 bytes "
                  "for a call");
    }
    EXPECT_LT(resident_bytes(), before + (64u << 20));
    // The kept text is still there for a call that fits.
    EXPECT_EQ(call(1).result_int(), 200);
}

TEST_F(Fixture, OnlyThePageItselfIsAPageLoadAndUnknownFilesAre404) {
    std::vector<std::string> lines;
    set_log_stderr(false);
    set_log_observer([&](std::string_view l) {
        if (l.find("page load") != std::string_view::npos) lines.emplace_back(l);
    });
    // As the user's browser opens the address (loads without the secret are
    // logged at most once a second: here they all are).
    browser::BrowserShellOptions unthrottled;
    unthrottled.plain_load_log_interval = std::chrono::milliseconds(0);
    restart(unthrottled);
    const std::map<std::string, std::string> opened = {{"Sec-Fetch-Site", "none"}};
    auto page = send(http::verb::get, "/", "", opened);
    auto index = send(http::verb::get, "/index.html", "", opened);
    auto route = send(http::verb::get, "/workspace/settings", "", opened);
    auto missing_js = send(http::verb::get, "/assets/missing-1234.js");
    auto missing_map = send(http::verb::get, "/app.js.map");
    for (int i = 0; i < 20; ++i) send(http::verb::get, "/x" + std::to_string(i));
    set_log_observer(nullptr);
    set_log_stderr(true);
    EXPECT_EQ(lines.size(), 4u) << "two lines for each load of the page itself, none for routes";
    for (auto* r : {&page, &index, &route}) {
        EXPECT_EQ(r->result_int(), 200);
        EXPECT_EQ(r->body(), "<!doctype html>ui");
        EXPECT_EQ((*r)[http::field::content_type], "text/html");
        EXPECT_EQ((*r)["Content-Security-Policy"], "frame-ancestors 'none'");
        EXPECT_EQ((*r)["X-Frame-Options"], "DENY");
    }
    EXPECT_EQ(missing_js.result_int(), 404);
    EXPECT_EQ(missing_map.result_int(), 404);
    EXPECT_EQ(missing_js.body().find("<!doctype"), std::string::npos);
    auto js = send(http::verb::get, "/assets/app.js");
    EXPECT_EQ(js.result_int(), 200);
    EXPECT_TRUE(js["X-Frame-Options"].empty());
}

// Who may write a page load to the log: the page itself or the user opening
// it, not another site's page fetching the address (which it may, unread).
TEST_F(Fixture, OnlyThePageOrTheUserOpeningItLogsAPageLoad) {
    browser::BrowserShellOptions unthrottled;
    unthrottled.plain_load_log_interval = std::chrono::milliseconds(0);
    restart(unthrottled);
    const std::string ours = "http://" + host();
    struct Case {
        std::map<std::string, std::string> headers;
        bool logged;
    };
    const Case cases[] = {
        {{}, true},                                   // a client that is no browser
        {{{"Sec-Fetch-Site", "none"}}, true},         // the user opened the address
        {{{"Sec-Fetch-Site", "same-origin"}}, true},  // the page reloads itself
        {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", ours}}, true},
        {{{"Sec-Fetch-Site", "cross-site"}}, false},  // another site's no-cors fetch
        {{{"Sec-Fetch-Site", "same-site"}}, false},   // a page on another loopback port
        {{{"Origin", "http://evil.example"}}, false},
        {{{"Origin", "null"}}, false},
        {{{"Sec-Fetch-Site", "cross-site"}, {"X-Brevane-Secret", shell->secret()}}, true},
    };
    std::vector<std::string> lines;
    set_log_stderr(false);
    set_log_observer([&](std::string_view l) { lines.emplace_back(l); });
    for (const auto& c : cases) {
        lines.clear();
        auto r = send(http::verb::get, "/", "", c.headers);
        EXPECT_EQ(r.result_int(), 200);
        EXPECT_EQ(r.body(), "<!doctype html>ui") << "the page is served either way";
        std::string shown;
        for (const auto& [k, v] : c.headers) shown += k + ": " + v + "; ";
        EXPECT_EQ(lines.size(), c.logged ? 2u : 0u) << shown;
    }
    set_log_observer(nullptr);
    set_log_stderr(true);
}

TEST_F(Fixture, AForeignPageFetchingThePageCannotWipeTheLog) {
    test_support::TempDir dir;
    reset_log_for_tests();
    set_log_stderr(false);
    ASSERT_TRUE(set_log_dir(dir.path()));
    log_info("startup", "an earlier line");
    // What a foreign page's `fetch(url, {mode: "no-cors"})` sends, 6000 times
    // on kept-alive connections.
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address(shell->address()), shell->port()});
    boost::beast::flat_buffer b;
    for (int i = 0; i < 6000; ++i) {
        http::request<http::empty_body> req{http::verb::get, "/", 11};
        req.set(http::field::host, host());
        req.set("Sec-Fetch-Site", "cross-site");
        req.set("Sec-Fetch-Mode", "no-cors");
        req.set(http::field::referer, "http://evil.example/");
        http::write(s, req);
        http::response<http::string_body> res;
        http::read(s, b, res);
        ASSERT_EQ(res.result_int(), 200);
    }
    const auto log = file_text(dir.path() / kLogFileName);
    reset_log_for_tests();
    set_log_stderr(true);
    EXPECT_NE(log.find("an earlier line"), std::string::npos);
    EXPECT_EQ(log.find("page load"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "brevane.log.1")) << "nothing was written to move it aside";
}

// A local client, browser or not, that carries no launch secret is taken at
// its word, but its page loads reach the log at most once a second, with a
// count of the rest, so a flood of them cannot push the log's start away.
TEST_F(Fixture, PageLoadsWithoutTheSecretAreLoggedOnceASecond) {
    test_support::TempDir dir;
    reset_log_for_tests();
    set_log_stderr(false);
    ASSERT_TRUE(set_log_dir(dir.path()));
    log_info("startup", "an earlier line");
    std::mutex m;
    std::vector<std::string> counted;
    set_log_observer([&](std::string_view l) {
        if (l.find("more page loads without the launch secret were not logged") != std::string_view::npos) {
            std::lock_guard lock(m);
            counted.emplace_back(l);
        }
    });
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address(shell->address()), shell->port()});
    boost::beast::flat_buffer b;
    // Every other load says what a browser says when the user opens the
    // address: any local client can send that, so it is held back alike.
    int n = 0;
    auto load = [&](bool with_secret) {
        http::request<http::empty_body> req{http::verb::get, "/", 11};
        req.set(http::field::host, host());
        if (with_secret)
            req.set("X-Brevane-Secret", shell->secret());
        else if (++n % 2)
            req.set("Sec-Fetch-Site", "none");
        http::write(s, req);
        http::response<http::string_body> res;
        http::read(s, b, res);
        return res.result_int();
    };
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 6500; ++i) ASSERT_EQ(load(false), 200);
    // A load with the launch secret is not held back by them.
    ASSERT_EQ(load(true), 200);
    // Once a second has gone, the next load is logged with the count of those
    // before it; then none is left uncounted.
    std::uint64_t sent = 6500;
    std::size_t before = 0;
    {
        std::lock_guard lock(m);
        before = counted.size();
    }
    const auto looked_from = std::chrono::steady_clock::now();
    for (;;) {
        ASSERT_EQ(load(false), 200);
        ++sent;
        std::lock_guard lock(m);
        if (counted.size() > before) break;
        // A bound for a failure only: a shell that never counts would keep this going.
        if (std::chrono::steady_clock::now() - looked_from > std::chrono::seconds(30)) {
            ADD_FAILURE() << "no count was logged";
            break;
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    set_log_observer(nullptr);
    const auto log = file_text(dir.path() / kLogFileName);
    reset_log_for_tests();
    set_log_stderr(true);
    EXPECT_NE(log.find("an earlier line"), std::string::npos);
    std::uint64_t logged = 0;
    for (std::size_t at = 0; (at = log.find("page load Started", at)) != std::string::npos; ++at) ++logged;
    ASSERT_GE(logged, 3u);  // the first plain load, the one with the secret, one after a second went by
    EXPECT_LE(logged - 1, 1 + static_cast<std::uint64_t>(seconds) + 1) << "over " << seconds << " s";
    std::uint64_t unlogged = 0;
    for (const auto& line : counted) {
        const auto end = line.find(" more page loads");
        const auto start = line.find_last_not_of("0123456789", end - 1) + 1;
        unlogged += std::stoull(line.substr(start, end - start));
    }
    EXPECT_EQ(unlogged + (logged - 1), sent) << "every plain load is either logged or counted";
}

TEST_F(Fixture, RefusalsHonourConnectionCloseAndComeBeforeAnyBody) {
    const std::string h = "Host: " + host() + "\r\n";
    struct Case {
        std::string request;
        std::string status;
    };
    const Case cases[] = {
        {"GET /ipc/load_items HTTP/1.1\r\n" + h + "X-Brevane-Secret: " + shell->secret() +
             "\r\nConnection: close\r\n\r\n",
         "405"},
        {"POST /ipc/load_items HTTP/1.1\r\n" + h + "X-Brevane-Secret: " + shell->secret() +
             "\r\nConnection: close\r\nContent-Length: 5\r\n\r\n[1,2]",
         "400"},
        {"POST / HTTP/1.1\r\n" + h + "Connection: close\r\nContent-Length: 2\r\n\r\n{}", "405"},
    };
    for (const auto& c : cases) {
        Raw r(shell->address(), shell->port());
        r.send(c.request);
        auto got = r.read(3s);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status)) << got;
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
        EXPECT_TRUE(r.closed) << c.request;
    }
    // Twenty 63 MiB bodies announced with a wrong Host or no secret: each is
    // refused from its head, no body byte is read, and memory stays flat.
    auto before = resident_bytes();
    std::string body_mib(1 << 20, 'x');
    for (int i = 0; i < 20; ++i) {
        Raw r(shell->address(), shell->port());
        std::string head =
            i % 2 ? "POST /ipc/load_items HTTP/1.1\r\nHost: evil.example\r\n" : "POST /ipc/load_items HTTP/1.1\r\n" + h;
        r.send(head + "Content-Length: 66060288\r\n\r\n");
        auto got = r.read(3s, "\r\n\r\n");
        EXPECT_TRUE(got.starts_with(i % 2 ? "HTTP/1.1 403" : "HTTP/1.1 401")) << got;
        // The server closes instead of reading on: the body goes nowhere.
        for (int k = 0; k < 63 && r.send(body_mib); ++k) {}
        r.read(1s);
        EXPECT_TRUE(r.closed);
    }
    EXPECT_LT(resident_bytes(), before + (64u << 20));
}

TEST_F(Fixture, AFloodOfSlowStrangersDoesNotStopThePage) {
    auto o = browser::BrowserShellOptions{};
    o.limits.header_timeout = 2s;
    restart(o);
    // Far more half-sent heads than connections allowed, one byte now and then.
    std::vector<std::unique_ptr<Raw>> flood;
    for (int i = 0; i < 300; ++i) {
        flood.push_back(std::make_unique<Raw>(shell->address(), shell->port()));
        flood.back()->send("GET / HTTP/1.1\r\nHo");
    }
    // Evicted connections close a moment after the accept that pushed them
    // out, so the count settles at the limit rather than meeting it at once;
    // a server without the limit stays at the flood's size.
    for (int i = 0; i < 200 && shell->open_connections() > 129u; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LE(shell->open_connections(), 129u);
    // The page loads and calls while the flood holds what it can.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(http::verb::get, "/").result_int(), 200);
    EXPECT_EQ(ipc("plugin%3Aapp%7Cversion"), (json{{"ok", true}, {"value", "0.10.0"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // A slowloris head is cut at the header limit, not held for minutes.
    Raw slow(shell->address(), shell->port());
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60 && !slow.closed; ++i) {
        slow.send("X");
        slow.read(100ms);
    }
    EXPECT_TRUE(slow.closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(Fixture, AStalledEventReaderIsDroppedNotBuffered) {
    auto o = browser::BrowserShellOptions{};
    o.limits.write_timeout = 500ms;
    restart(o);
    Raw stalled(shell->address(), shell->port());
    int rcv = 4096;
    ::setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    stalled.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\nX-Brevane-Secret: " + shell->secret() + "\r\n\r\n");
    ASSERT_NE(stalled.read(2s, ": connected").find("text/event-stream"), std::string::npos);
    auto before = resident_bytes();
    json payload = {{"blob", std::string(100 * 1024, 'e')}};
    for (int i = 0; i < 5000; ++i) app->emit("brevane://data-changed", payload);
    EXPECT_LT(resident_bytes(), before + (64u << 20)) << "5000 events of 100 KB were held";
    // The stream that could not keep up is closed on the server's side (what
    // the kernel still holds for the reader is its own business).
    for (int i = 0; i < 100 && shell->open_connections() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shell->open_connections(), 0u);
    Raw fresh(shell->address(), shell->port());
    fresh.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\nX-Brevane-Secret: " + shell->secret() + "\r\n\r\n");
    ASSERT_NE(fresh.read(2s, ": connected").find("text/event-stream"), std::string::npos);
    app->emit("brevane://after", 1);
    EXPECT_NE(fresh.read(2s, "brevane://after").find("brevane://after"), std::string::npos);
}

TEST_F(Fixture, StopAnswersTheCallUnderWayAndEmitsRaceNothing) {
    // A task answered after a while, then stop while it is under way.
    int before = g_history_calls;
    std::thread call([&] { EXPECT_EQ(ipc("load_history"), (json{{"ok", false}, {"error", "history failed"}})); });
    while (g_history_calls == before) std::this_thread::sleep_for(1ms);
    std::atomic<bool> done{false};
    std::thread emitter([&] {
        while (!done) app->emit("brevane://tick", 1);
    });
    shell->stop();
    call.join();
    app->attach_shell(nullptr);
    shell.reset();  // emits go on while the shell is taken away
    std::this_thread::sleep_for(20ms);
    done = true;
    emitter.join();
    restart(browser::BrowserShellOptions{});
}

// The page's WebSocket at /bridge: the same guards as the HTTP bridge, on the
