#include "platform/browser/browser_shell.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace http = boost::beast::http;
namespace asio = boost::asio;
using namespace brevane_lib::platform;
using nlohmann::json;

namespace {

struct Fixture : ::testing::Test {
    brevane_config::AppContext ctx = brevane_config::build_app_context(brevane_config::UiFileTable(
        std::vector<brevane_config::EmbeddedFile>{{"index.html", "<!doctype html>ui"}, {"assets/app.js", "js()"}}));
    std::unique_ptr<Application> app;
    std::unique_ptr<browser::BrowserShell> shell;

    void SetUp() override {
        AppHooks hooks;
        hooks.command_handler = [](Invocation& inv) {
            if (inv.cmd == "load_history") {   // a task: answered later from a worker
                auto respond = inv.respond;
                inv.app->spawn([respond] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    respond(false, "history failed");
                });
                return true;
            }
            if (inv.cmd == "delete_history") throw std::runtime_error("body threw");
            if (inv.cmd != "load_items") return false;
            inv.respond(true, json{{"echo", inv.args}, {"window", inv.window_label}});
            return true;
        };
        app = std::make_unique<Application>(ctx, hooks, AppPaths{}, std::vector<std::string>{"brevane"});
        app->add_window(std::make_shared<VirtualWindow>("main", 1200, 800, 1000, 700));
        shell = std::make_unique<browser::BrowserShell>(*app, browser::BrowserShellOptions{});
        app->attach_shell(shell.get());
        ASSERT_TRUE(shell->start());
    }
    void TearDown() override { shell->stop(); }

    std::string host() const { return "127.0.0.1:" + std::to_string(shell->port()); }

    http::response<http::string_body> send(http::verb verb, const std::string& target, const std::string& body = "",
                                           std::map<std::string, std::string> headers = {}) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), shell->port()});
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
    EXPECT_EQ(shell->url(), "http://" + host() + "/#secret=" + shell->secret());
    auto page = send(http::verb::get, "/");
    EXPECT_EQ(page.result_int(), 200);
    EXPECT_EQ(page.body(), "<!doctype html>ui");
    EXPECT_EQ(page[http::field::content_type], "text/html");
    auto js = send(http::verb::get, "/assets/app.js?v=1");
    EXPECT_EQ(js.body(), "js()");
    EXPECT_EQ(js[http::field::content_type], "text/javascript");
    EXPECT_EQ(send(http::verb::get, "/some/route").body(), "<!doctype html>ui");
}

TEST_F(Fixture, RefusesWrongHostSecretAndOrigin) {
    struct Case { std::string host; std::map<std::string, std::string> headers; int status; };
    const std::string ok_secret = shell->secret();
    std::string wrong = ok_secret;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        {"", {}, 401},                                                       // no secret
        {"", {{"X-Brevane-Secret", wrong}}, 401},                            // wrong secret
        {"", {{"X-Brevane-Secret", ok_secret.substr(1)}}, 401},              // shorter secret
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://evil.example"}}, 403},
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"evil.example:80", {{"X-Brevane-Secret", ok_secret}}, 403},        // DNS rebinding
        {"", {{"X-Brevane-Secret", ok_secret}, {"Origin", "http://localhost:" + std::to_string(shell->port())}}, 200},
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
    s.connect({asio::ip::make_address("127.0.0.1"), shell->port()});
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
    EXPECT_TRUE(app->exiting());
    EXPECT_EQ(shell->run(), 0);   // the loop ends
}
