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
#include "platform/ipc.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "support/diag/diag.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
namespace diag = support::diag;

class AnswerOrder : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override {
        lib::attach_areas(table, &app_, {"items", "environments", "workspaces", "crash_report", "network", "cookies"});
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

}  // namespace
}  // namespace brevane_lib::presentation::commands
