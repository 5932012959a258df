#include "platform/browser/browser_shell.hpp"
#include "support/net/test_support/raw_client.hpp"

#include <brotli/encode.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <set>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/browser/answer_blobs.hpp"
#include "platform/call_body.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace http = boost::beast::http;
namespace asio = boost::asio;
using namespace brevane_lib::platform;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_history_calls{0};
// The threads that carried out calls: bookkeeping ones, and the others.
std::mutex g_threads_m;
std::set<std::thread::id> g_inline_threads, g_pool_threads;
// A call that waits for its caller to go: it is told once its socket closes.
std::mutex g_waiting_m;
std::shared_ptr<PageConnection> g_waiting_gone;
std::shared_ptr<std::promise<void>> g_waiting_seen, g_waiting_stopped;

// A raw loopback client: what a hostile or slow local user does byte by byte.
using Raw = brevane_lib::support::net::testing::Raw;

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t resident_bytes() {
    std::ifstream f("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    f >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A script as the program stores it: compressed with Brotli.
const std::string& big_script() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; i < 2000; ++i)
            t += "export const v" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
        return t;
    }();
    return text;
}
const std::string& big_script_br() {
    static const std::string stored = [] {
        const std::string& t = big_script();
        std::string out(BrotliEncoderMaxCompressedSize(t.size()), '\0');
        std::size_t n = out.size();
        BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, t.size(), reinterpret_cast<const std::uint8_t*>(t.data()), &n,
                              reinterpret_cast<std::uint8_t*>(out.data()));
        out.resize(n);
        return out;
    }();
    return stored;
}

struct Fixture : ::testing::Test {
    brevane_config::AppContext ctx = brevane_config::build_app_context(brevane_config::UiFileTable(
        std::vector<brevane_config::EmbeddedFile>{{"index.html", "<!doctype html>ui"},
                                                  {"assets/app.js", "js()"},
                                                  {"assets/big.js", big_script_br(), true, big_script().size()}}));
    std::unique_ptr<Application> app;
    std::unique_ptr<browser::BrowserShell> shell;

    void SetUp() override {
        AppHooks hooks;
        hooks.runs_inline = [](std::string_view cmd) { return cmd == "mcp_call_started"; };
        hooks.command_handler = [](Invocation& inv) {
            if (inv.cmd == "mcp_call_started") {
                {
                    std::lock_guard l(g_threads_m);
                    g_inline_threads.insert(std::this_thread::get_id());
                }
                inv.respond(true, json{{"inline", inv.args}});
                return true;
            }
            if (inv.cmd == "load_items") {
                std::lock_guard l(g_threads_m);
                g_pool_threads.insert(std::this_thread::get_id());
            }
            if (inv.cmd == "load_history") {  // a task: answered later from a worker
                g_history_calls++;
                auto respond = inv.respond;
                inv.app->spawn([respond] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    respond(false, "history failed");
                });
                return true;
            }
            if (inv.cmd == "delete_history") throw std::runtime_error("body threw");
            if (inv.cmd == "clear_history") {  // outgoing work that never ends by itself
                std::lock_guard l(g_waiting_m);
                g_waiting_gone = inv.connection;
                auto respond = inv.respond;
                auto stopped = g_waiting_stopped;
                if (inv.connection)
                    inv.connection->on_gone([respond, stopped] {
                        respond(false, "Request cancelled");
                        stopped->set_value();
                    });
                g_waiting_seen->set_value();
                return true;
            }
            if (inv.cmd != "load_items") return false;
            if (auto n = inv.args.value("copies", 0); n > 0) {  // an answer longer than its call
                json list = json::array();
                for (int i = 0; i < n; ++i) list.push_back(inv.args["items"]);
                inv.respond(true, json{{"copies", list}});
                return true;
            }
            if (inv.args.value("asText", false)) {  // an answer already written as JSON text, in key order
                nlohmann::ordered_json text{{"echo", inv.args}, {"window", inv.window_label}};
                inv.respond(true, json_text_answer(text.dump()));
                return true;
            }
            inv.respond(true, json{{"echo", inv.args}, {"window", inv.window_label}});
            return true;
        };
        app = std::make_unique<Application>(ctx, hooks, AppPaths{}, std::vector<std::string>{"brevane"});
        app->add_window(std::make_shared<VirtualWindow>("main", 1200, 800, 1000, 700));
        restart(browser::BrowserShellOptions{});
    }
    void restart(browser::BrowserShellOptions options) {
        if (shell) {
            shell->stop();
            app->attach_shell(nullptr);
        }
        shell = std::make_unique<browser::BrowserShell>(*app, std::move(options));
        app->attach_shell(shell.get());
        ASSERT_TRUE(shell->start());
    }
    void TearDown() override {
        shell->stop();
        app->attach_shell(nullptr);
    }

    std::string host() const { return shell->host(); }

    http::response<http::string_body> send(http::verb verb, const std::string& target, const std::string& body = "",
                                           std::map<std::string, std::string> headers = {}) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address(shell->address()), shell->port()});
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, host());
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = body;
        req.prepare_payload();
        http::write(s, req);
        boost::beast::flat_buffer b;
        http::response<http::string_body> res;
        http::read(s, b, res);
        return res;
    }
    json ipc(const std::string& cmd_encoded, const std::string& body = "{}") {
        auto r = send(http::verb::post, "/ipc/" + cmd_encoded, body, {{"X-Brevane-Secret", shell->secret()}});
        EXPECT_EQ(r.result_int(), 200) << r.body();
        return json::parse(r.body());
    }
};

}  // namespace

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
    EXPECT_EQ(ipc("get_settings"), (json{{"ok", false}, {"error", "Command get_settings not found"}}));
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

TEST(AnswerBlobs, ReadsLongStringsOutOfJsonTextByTheirPlace) {
    browser::AnswerBlobs blobs(1024, 8, /*min_bytes=*/4);
    nlohmann::ordered_json list;
    const std::string text = R"({"a":[1,"xy",{"k\"e,y":"\ud83d\ude00abc\u0041"}],"b":"\ud800zz\/","c":{}})";
    auto rest = blobs.take_long_strings(text, list);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, R"({"a":[1,"xy",{"k\"e,y":""}],"b":"","c":{}})");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["path"], nlohmann::ordered_json::parse(R"(["a",2,"k\"e,y"])"));
    EXPECT_EQ(*blobs.find(list[0]["id"]),
              "\xF0\x9F\x98\x80"
              "abcA");
    EXPECT_EQ(list[1]["path"], nlohmann::ordered_json::array({"b"}));
    EXPECT_EQ(*blobs.find(list[1]["id"]), "\xEF\xBF\xBDzz/");  // a lone surrogate reads as U+FFFD
    // Nothing long, or text this reader does not follow: the answer goes as it is.
    EXPECT_FALSE(blobs.take_long_strings(R"({"a":"xyz"})", list));
    EXPECT_FALSE(blobs.take_long_strings(R"({"a":"unterminated)", list));
    EXPECT_FALSE(blobs.take_long_strings(R"({"a":"bad \q escape"})", list));
}

TEST(AnswerBlobs, KeepsTheNewestWithinItsBounds) {
    browser::AnswerBlobs blobs(/*max_bytes=*/10, /*max_count=*/2, /*min_bytes=*/4);
    std::vector<std::string> ids;
    for (const char* text : {"aaaa", "bbbb", "cccc", "dddddddddddddddd"}) {
        json v{{"t", text}, {"short", "abc"}};
        auto list = blobs.take_long_strings(v);
        ASSERT_EQ(list.size(), 1u) << text;
        EXPECT_EQ(v["short"], "abc");
        ids.push_back(list[0]["id"].get<std::string>());
    }
    // Two at most, ten bytes at most, but the newest stays even when it alone is over.
    EXPECT_EQ(blobs.find(ids[0]), nullptr);
    EXPECT_EQ(blobs.find(ids[1]), nullptr);
    EXPECT_EQ(blobs.find(ids[2]), nullptr);
    ASSERT_NE(blobs.find(ids[3]), nullptr);
    EXPECT_EQ(*blobs.find(ids[3]), "dddddddddddddddd");
    json args{{"x", ""}};
    auto refused = blobs.put_back(R"([{"path":["x"],"id":")" + ids[0] + R"("}])", args, 8, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 409);
    EXPECT_EQ(args["x"], "");
}

TEST(AnswerBlobs, AKeptTextNamedManyTimesCountsEveryTimeAgainstTheLimit) {
    browser::AnswerBlobs blobs(1024, 8, /*min_bytes=*/4);
    json v{{"t", std::string(100, 'k')}};
    const auto id = blobs.take_long_strings(v)[0]["id"].get<std::string>();
    auto refs = [&](int n) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"path", {"rows", i}}, {"id", id}});
        return list.dump();
    };
    auto args_of = [](int n) { return json{{"rows", std::vector<std::string>(static_cast<std::size_t>(n), "")}}; };
    struct Case {
        int refs;
        std::size_t body, max;
        bool fits;
    };
    const Case cases[] = {
        {3, 20, 320, true},    // 20 + 3 x 100: at the limit
        {3, 21, 320, false},   // one byte over
        {10, 20, 320, false},  // the same text named again is counted again
        {0, 320, 320, true},
    };
    for (const auto& c : cases) {
        auto args = args_of(c.refs);
        auto put = blobs.put_back(refs(c.refs), args, c.body, c.max);
        EXPECT_EQ(put.has_value(), c.fits) << c.refs << " refs, " << c.body << " of " << c.max;
        if (c.fits) {
            const std::vector<std::string> rows(static_cast<std::size_t>(c.refs), std::string(100, 'k'));
            EXPECT_EQ(args, (json{{"rows", rows}}));
        } else {
            EXPECT_EQ(put.error().status, 413);
            EXPECT_EQ(put.error().message, "the arguments with the kept texts they name are over the limit of " +
                                               std::to_string(c.max) + " bytes for a call");
            EXPECT_EQ(args, args_of(c.refs)) << "nothing is put back into a call that is refused";
        }
    }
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
// upgrade request; calls, answers and events as JSON text messages.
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
    auto o = open_bridge(shell->address(), shell->port(), host(), {{"X-Brevane-Secret", shell->secret()}});
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    ws.text(true);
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
    auto o = open_bridge(shell->address(), shell->port(), host(), {{"X-Brevane-Secret", shell->secret()}});
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    ws.text(true);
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
    auto o = open_bridge(shell->address(), shell->port(), host(), {{"X-Brevane-Secret", shell->secret()}});
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    ws.text(true);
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

    auto o = open_bridge(shell->address(), shell->port(), host(), {{"X-Brevane-Secret", shell->secret()}});
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    ws.text(true);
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
    auto o = open_bridge(shell->address(), shell->port(), host(), {{"X-Brevane-Secret", shell->secret()}});
    ASSERT_EQ(o.status, 101);
    auto& ws = *o.ws;
    ws.text(true);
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

TEST(AnswerBlobs, AKeptTextLastsAMinuteUnusedAndGoesWithItsSocket) {
    browser::AnswerBlobs blobs(1 << 20, 32, 4, std::chrono::seconds(60));
    auto now = std::chrono::steady_clock::time_point{};
    blobs.set_clock([&now] { return now; });
    auto read_later = blobs.keep("read later");
    auto never_read = blobs.keep("never read");
    auto mine = blobs.keep("socket one's", 1);
    auto theirs = blobs.keep("socket two's", 2);
    now += std::chrono::seconds(40);
    ASSERT_TRUE(blobs.find(read_later));
    blobs.drop_owner(1);
    EXPECT_FALSE(blobs.find(mine));
    EXPECT_TRUE(blobs.find(theirs));
    now += std::chrono::seconds(30);  // 70 s since never_read was kept, 30 s since the others were read
    blobs.sweep();
    EXPECT_FALSE(blobs.find(never_read));
    EXPECT_TRUE(blobs.find(read_later));
    // A call naming a text that went answers 409: the page sends it whole.
    json args = {{"body", ""}};
    auto put = blobs.put_back(json::array({{{"path", {"body"}}, {"id", never_read}}}).dump(), args, 0, 1 << 20);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().status, 409);
    now += std::chrono::seconds(61);
    blobs.sweep();
    EXPECT_EQ(blobs.count(), 0u);
}
