// The byte form of answers whose records fix their key order, as
// the shells send them: each call goes through the real dispatcher and the
// answer is written by the shells' own answer_body.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/application.hpp"
#include "platform/browser/browser_shell.hpp"
#include "platform/ipc.hpp"
#include "platform/sign_in_window.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "support/diag/diag.hpp"
#include "support/net/test_support/raw_client.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
namespace diag = support::diag;

class AnswerOrder : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override {
        lib::attach_areas(table, &app_,
                          {"items", "environments", "workspaces", "crash_report", "network", "cookies", "oauth"});
        diag::reset_for_tests();
    }
    void TearDown() override { diag::reset_for_tests(); }

    // The reply body of one call, as the shells write it.
    std::string body(const std::string& name, json args = json::object()) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto fut = done->get_future();
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app_;
        inv.respond = [done](bool ok, json v) { done->set_value(platform::answer_body(ok, v)); };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        app_.join();
        if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
        return fut.get();
    }
};

TEST_F(AnswerOrder, StoreRecordsKeepTheirOrder) {
    ok("save_workspace", {{"args",
                           {{"id", "w1"},
                            {"name", "Main"},
                            {"visibility", "personal"},
                            {"description", "d"},
                            {"settings", R"({"a":1})"}}}});
    sql("UPDATE workspaces SET created_at = 1, updated_at = 2");
    EXPECT_EQ(body("load_workspaces", {{"accountId", nullptr}}),
              R"({"ok":true,"value":[{"id":"w1","name":"Main","created_at":1,"updated_at":2,"description":"d",)"
              R"("visibility":"personal","team_id":null,"account_id":null,"settings":"{\"a\":1}"}]})");

    ok("save_item", {{"args",
                      {{"id", "i1"},
                       {"workspaceId", "w1"},
                       {"kind", "http"},
                       {"name", "Get"},
                       {"sortOrder", 3},
                       {"data", {{"url", "u"}, {"method", "GET"}}}}}});
    sql("UPDATE items SET created_at = 5, updated_at = 6");
    // The content's own objects come out with their keys sorted.
    const std::string item =
        R"({"id":"i1","workspaceId":"w1","parentId":null,"kind":"http","name":"Get","sortOrder":3,)"
        R"("data":{"method":"GET","url":"u"},"createdAt":5,"updatedAt":6})";
    EXPECT_EQ(body("get_item", {{"id", "i1"}}), R"({"ok":true,"value":)" + item + "}");
    EXPECT_EQ(body("load_items", {{"workspaceId", "w1"}}), R"({"ok":true,"value":[)" + item + "]}");
    EXPECT_EQ(body("load_item_tree", {{"workspaceId", "w1"}}),
              R"({"ok":true,"value":{"fields":["id","parentId","kind","name","sortOrder","data","method"],)"
              R"("rows":[["i1",null,"http","Get",3,null,"GET"]]}})");

    ok("save_environment",
       {{"args",
         {{"id", "e1"},
          {"workspaceId", "w1"},
          {"name", "Dev"},
          {"variables",
           {{{"id", "v1"}, {"key", "k"}, {"value", "x"}, {"secret", true}, {"enabled", true}, {"sortOrder", 0}}}}}}});
    sql("UPDATE environments SET created_at = 7, updated_at = 8");
    EXPECT_EQ(body("load_environments", {{"workspaceId", "w1"}}),
              R"({"ok":true,"value":[{"id":"e1","workspace_id":"w1","name":"Dev","is_global":false,"sort_order":0,)"
              R"("created_at":7,"updated_at":8,"variables":[{"id":"v1","environment_id":"e1","key":"k",)"
              R"("value":"x","secret":true,"enabled":true,"sort_order":0}]}]})");
}

TEST_F(AnswerOrder, DiagnosticsAndCrashReportsKeepTheirOrder) {
    auto logs = dir_.path() / "logs";
    std::filesystem::create_directories(logs);
    diag::set_log_dir(logs);
    diag::record_crash("boom", "x.cpp:7");
    std::string report = body("crash_report_pending");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report, m,
                                 std::regex(R"(\{"ok":true,"value":\{"kind":"panic","occurredAt":"[^"]+",)"
                                            R"("summary":"panic at x\.cpp:7: boom","location":"x\.cpp:7",)"
                                            R"("lastStage":"[^"]*","thread":"[^"]*","previousExitUnclean":true\}\})")))
        << report;
    std::string diagnostics = body("app_diagnostics");
    EXPECT_TRUE(std::regex_match(diagnostics, std::regex(R"(\{"ok":true,"value":\{"os":"linux","arch":"[^"]+",)"
                                                         R"("appVersion":"[^"]+","webviewVersion":"[^"]*",)"
                                                         R"("logPath":"[^"]+brevane\.log"\}\})")))
        << diagnostics;
}

// One loopback server that answers every request with the same bytes.
class FixedServer {
  public:
    explicit FixedServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            (void)!::write(c, reply_.data(), reply_.size());
            ::close(c);
        });
    }
    ~FixedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(AnswerOrder, AnHttpResponseKeepsItsOrder) {
    FixedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nSet-Cookie: a=1\r\nConnection: close\r\n\r\nhi");
    std::string reply = body("http_request", {{"method", "GET"}, {"url", server.url()}});
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(\{"ok":true,"value":\{"status":200,"headers":\{[^}]*\},)"
                                                   R"("set_cookie_headers":\["a=1"\],"body":"hi","isBase64":false,)"
                                                   R"("elapsed_ms":\d+,"size":2\}\})")))
        << reply;
}

TEST_F(AnswerOrder, TokenSetsKeepTheirOrder) {
    const std::string answer =
        R"({"id_token":"i","scope":"s","access_token":"a","token_type":"Bearer","expires_in":60,"refresh_token":"r"})";
    FixedServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
    EXPECT_EQ(body("oauth2_fetch_token",
                   {{"args", {{"tokenUrl", server.url()}, {"grantType", "client_credentials"}, {"clientId", "c"}}}}),
              R"({"ok":true,"value":{"accessToken":"a","refreshToken":"r","tokenType":"Bearer","scope":"s",)"
              R"("idToken":"i","expiresIn":60}})");
}

// A sign-in window that answers at once with the provider's redirect.
class AnsweringWindows : public platform::SignInWindows {
  public:
    void open(std::string url, std::string redirect_prefix, Done done) override {
        auto at = url.find("state=");
        std::string state = url.substr(at + 6, url.find('&', at) - at - 6);
        done(redirect_prefix + "?code=c1&state=" + state);
    }
    void close() override {}
};

TEST_F(AnswerOrder, AnAuthorizationKeepsItsOrder) {
    app_.manage<platform::SignInWindows>(std::make_shared<AnsweringWindows>());
    std::string reply = body("oauth2_authorize", {{"args",
                                                   {{"authUrl", "https://id.example/authorize"},
                                                    {"clientId", "c"},
                                                    {"redirectUri", "http://127.0.0.1:9/cb"},
                                                    {"state", "st"},
                                                    {"pkce", true}}}});
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(\{"ok":true,"value":\{"code":"c1","state":"st",)"
                                                   R"("pkceVerifier":"[A-Za-z0-9_-]{64}"\}\})")))
        << reply;
}

// The data-changed event of a save, as the page reads it from the browser
// shell's event stream: the call goes through the shell, the dispatcher and
// the command, and the event back through the application to the stream.
TEST_F(AnswerOrder, TheDataChangedEventKeepsItsOrderOnTheStream) {
    auto context = brevane_config::build_app_context(
        brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "x"}}));
    platform::AppHooks hooks;
    hooks.command_handler = [this](platform::Invocation& inv) { return lib::invoke_dispatch(table_, inv); };
    platform::Application app(context, hooks, platform::AppPaths{dir_.path(), dir_.path() / "logs"}, {"brevane"});
    app.manage(state_);
    app.add_window(std::make_shared<platform::VirtualWindow>("main", 1200, 800, 1000, 700));
    platform::browser::BrowserShell shell(app, {});
    app.attach_shell(&shell);
    ASSERT_TRUE(shell.start());
    const std::string head =
        "Host: 127.0.0.1:" + std::to_string(shell.port()) + "\r\nX-Brevane-Secret: " + shell.secret() + "\r\n";

    support::net::testing::Raw events(shell.port());
    events.send("GET /events HTTP/1.1\r\n" + head + "Accept: text/event-stream\r\n\r\n");
    ASSERT_NE(events.read(std::chrono::seconds(10), ": connected").find(": connected"), std::string::npos);

    ok("save_workspace", {{"args", {{"id", "w1"}, {"name", "Main"}, {"visibility", "personal"}}}});
    const std::string item =
        R"({"args":{"id":"i1","workspaceId":"w1","kind":"http","name":"Get","sortOrder":0,"data":{}}})";
    support::net::testing::Raw call(shell.port());
    call.send("POST /ipc/save_item HTTP/1.1\r\n" + head + "Content-Type: application/json\r\nContent-Length: " +
              std::to_string(item.size()) + "\r\nConnection: close\r\n\r\n" + item);
    EXPECT_NE(call.read(std::chrono::seconds(10)).find(R"({"ok":true,"value":null})"), std::string::npos);
    const std::string want =
        "event: message\ndata: "
        R"({"event":"brevane://data-changed","payload":)"
        R"({"workspaceId":"w1","entityType":"item","entityId":"i1"}})"
        "\n\n";
    std::string got = events.read(std::chrono::seconds(10), want);
    EXPECT_NE(got.find(want), std::string::npos) << got;
    shell.stop();
    app.attach_shell(nullptr);
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
