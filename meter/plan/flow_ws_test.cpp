// WebSocket steps against a loopback WebSocket server, on the real clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "plan/flow.hpp"
#include "test_support/ws_echo.hpp"

namespace brevane_meter::plan {
namespace {

using engine::Action;
using nlohmann::json;

json ws(json fields, json extra = json::object()) {
    json s{{"type", "ws"}, {"ws", std::move(fields)}};
    s.update(extra);
    return s;
}

TEST(PlanFlowWebSocket, ConnectsSendsExpectsAndClosesPerConnection) {
    brevane_meter::testing::WsEcho server;
    json steps = {
        ws({{"action", "connect"},
            {"url", server.url() + "/chat?room={{room}}"},
            {"headers", {{{"name", "X-Token"}, {"value", "{{tok}}"}}}}}),
        ws({{"action", "expect"}, {"match", "hello"}}),
        ws({{"action", "connect"}, {"url", server.url() + "/side"}, {"connId", "b"}}),
        ws({{"action", "send"}, {"payload", "ping {{vu}}"}}),
        ws({{"action", "expect"}, {"match", "^echo:ping [0-9]+$"}, {"regex", true}}),
        ws({{"action", "expect"}, {"match", "echo:ping"}, {"connId", "b"}, {"timeout", "100ms"}},
           {{"name", "quiet side"}}),
        ws({{"action", "send"}, {"payload", "side"}, {"connId", "b"}}),
        ws({{"action", "expect"}, {"match", "echo:side"}, {"connId", "b"}}),
        ws({{"action", "close"}}),
        ws({{"action", "close"}, {"connId", "b"}}),
        ws({{"action", "send"}, {"payload", "late"}}, {{"name", "after close"}}),
        {{"type", "http"}, {"http", {{"url", "http://h/done"}}}},
    };
    json plan = {{"planVersion", 1},
                 {"name", "ws"},
                 {"variables", {{"room", "r1"}, {"tok", "t-9"}}},
                 {"groups", {{{"name", "g"}, {"load", {{"kind", "load"}}}, {"iterations", 1}, {"steps", steps}}}}};
    auto p = read_plan_text(plan.dump());
    ASSERT_TRUE(p.has_value()) << p.error();
    auto ctx = std::make_shared<RunContext>();
    std::vector<std::string> logs;
    ctx->log = [&](const std::string& l) { logs.push_back(l); };
    auto flow = group_flows(std::make_shared<const Plan>(*p), 0, ctx)(3);
    std::vector<std::string> sent;
    for (int k = 0; k < 20000; ++k) {
        Action a = flow->next(engine::FlowClock::now());
        if (a.kind == Action::Kind::End) break;
        if (a.kind == Action::Kind::Sleep) {
            std::this_thread::sleep_until(a.wake);
            continue;
        }
        static const std::string none;
        for (size_t i = 0; i < a.requests.size(); ++i) {
            sent.push_back(a.requests[i]->url);
            flow->on_response(i, engine::StepResponse{200, none, none, 0, 0, false, false, none});
        }
    }
    EXPECT_EQ(sent, std::vector<std::string>{"http://h/done"});
    auto hs = server.handshakes();
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0].target, "/chat?room=r1");
    EXPECT_EQ(hs[0].token, "t-9");
    EXPECT_EQ(hs[1].target, "/side");
    auto msgs = server.messages();
    std::sort(msgs.begin(), msgs.end());
    EXPECT_EQ(msgs, (std::vector<std::string>{"ping 3", "side"}));
    EXPECT_EQ(logs, (std::vector<std::string>{"step quiet side failed: no matching message came in time",
                                              "step after close failed: no WebSocket connection is open"}));
}

TEST(PlanFlowWebSocket, AConnectionThatCannotBeMadeFailsTheStep) {
    json plan = {
        {"planVersion", 1},
        {"name", "ws"},
        {"groups",
         {{{"name", "g"},
           {"load", {{"kind", "load"}}},
           {"iterations", 1},
           {"steps",
            {ws({{"action", "connect"}, {"url", "ws://127.0.0.1:1/x"}}),
             ws({{"action", "connect"}, {"url", "http://h/"}}), ws({{"action", "send"}, {"payload", "x"}})}}}}}};
    auto p = read_plan_text(plan.dump());
    ASSERT_TRUE(p.has_value()) << p.error();
    auto ctx = std::make_shared<RunContext>();
    std::vector<std::string> logs;
    ctx->log = [&](const std::string& l) { logs.push_back(l); };
    auto flow = group_flows(std::make_shared<const Plan>(*p), 0, ctx)(0);
    for (int k = 0; k < 20000; ++k) {
        Action a = flow->next(engine::FlowClock::now());
        if (a.kind == Action::Kind::End) break;
        ASSERT_EQ(a.kind, Action::Kind::Sleep);
        std::this_thread::sleep_until(a.wake);
    }
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].rfind("step groups[0].steps[0] failed: connect: ", 0), 0u) << logs[0];
    EXPECT_EQ(logs[1], "step groups[0].steps[1] failed: not a ws:// or wss:// URL: http://h/");
    EXPECT_EQ(logs[2], "step groups[0].steps[2] failed: not a ws:// or wss:// URL: http://h/")
        << "a send on it fails too";
}

// Runs the first group of a plan for one user on the real clock; the log lines.
std::vector<std::string> walk(const json& plan, bool insecure) {
    auto p = read_plan_text(plan.dump());
    EXPECT_TRUE(p.has_value()) << p.error();
    auto ctx = std::make_shared<RunContext>();
    ctx->insecure = insecure;
    std::vector<std::string> logs;
    ctx->log = [&](const std::string& l) { logs.push_back(l); };
    auto flow = group_flows(std::make_shared<const Plan>(*p), 0, ctx)(0);
    for (int k = 0; k < 20000; ++k) {
        Action a = flow->next(engine::FlowClock::now());
        if (a.kind == Action::Kind::End) break;
        EXPECT_EQ(a.kind, Action::Kind::Sleep);
        std::this_thread::sleep_until(a.wake);
    }
    return logs;
}

TEST(PlanFlowWebSocket, AUserThatEndsClosesItsConnections) {
    brevane_meter::testing::WsEcho server;
    json plan = {
        {"planVersion", 1},
        {"name", "ws"},
        {"groups",
         {{{"name", "g"},
           {"load", {{"kind", "load"}}},
           {"iterations", 1},
           {"steps",
            {ws({{"action", "connect"}, {"url", server.url()}}), ws({{"action", "expect"}, {"match", "hello"}})}}}}}};
    auto p = read_plan_text(plan.dump());
    ASSERT_TRUE(p.has_value()) << p.error();
    // The engine keeps an ended user until the run ends, so ending must close.
    auto flow = group_flows(std::make_shared<const Plan>(*p), 0, std::make_shared<RunContext>())(0);
    Action a;
    for (int k = 0; k < 20000; ++k) {
        a = flow->next(engine::FlowClock::now());
        if (a.kind != Action::Kind::Sleep) break;
        std::this_thread::sleep_until(a.wake);
    }
    ASSERT_EQ(a.kind, Action::Kind::End);
    for (int i = 0; i < 500 && server.ended() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.ended(), 1);
}

// A self-signed certificate for 127.0.0.1 and its key, in a new folder; the
// command that failed when there are none.
struct TestCertificate {
    std::filesystem::path dir;
    std::string cert, key, failed;
};
TestCertificate make_certificate(const std::string& name) {
    TestCertificate c;
    c.dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(c.dir);
    c.cert = (c.dir / "cert.pem").string(), c.key = (c.dir / "key.pem").string();
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        c.key + " -out " + c.cert + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) c.failed = cmd;
    return c;
}

TEST(PlanFlowWebSocket, SecureConnectionsCheckTheCertificateUnlessToldNotTo) {
    if (system("command -v openssl >/dev/null 2>&1") != 0) {
        if (std::getenv("CI")) FAIL() << "openssl is needed to make a test certificate";
        GTEST_SKIP() << "openssl not installed";
    }
    const auto c = make_certificate("plan-wss");
    ASSERT_EQ(c.failed, "");
    brevane_meter::testing::WsEcho server(c.cert, c.key);
    json steps = {ws({{"action", "connect"}, {"url", server.url() + "/secure"}}),
                  ws({{"action", "expect"}, {"match", "hello"}}), ws({{"action", "send"}, {"payload", "over tls"}}),
                  ws({{"action", "expect"}, {"match", "echo:over tls"}}), ws({{"action", "close"}})};
    json plan = {{"planVersion", 1},
                 {"name", "wss"},
                 {"groups", {{{"name", "g"}, {"load", {{"kind", "load"}}}, {"iterations", 1}, {"steps", steps}}}}};
    EXPECT_EQ(walk(plan, true), std::vector<std::string>{});
    EXPECT_EQ(server.messages(), std::vector<std::string>{"over tls"});

    auto refused = walk(plan, false);  // a self-signed certificate is not trusted
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0].rfind("step groups[0].steps[0] failed: TLS handshake: ", 0), 0u) << refused[0];
    EXPECT_EQ(server.messages(), std::vector<std::string>{"over tls"});
    std::filesystem::remove_all(c.dir);
}

// A certificate the client trusts is still refused when it is not made out
// to the host connected to. The trusted certificates are read once, when the
// first wss:// connection is made, so this runs in a process of its own that
// trusts the test's certificate (SSL_CERT_FILE) from the start.
TEST(PlanFlowWebSocket, ATrustedCertificateMustNameTheHost) {
    if (system("command -v openssl >/dev/null 2>&1") != 0) {
        if (std::getenv("CI")) FAIL() << "openssl is needed to make a test certificate";
        GTEST_SKIP() << "openssl not installed";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        const auto c = make_certificate("plan-wss-name");
        if (!c.failed.empty()) {
            fprintf(stderr, "cannot make a certificate: %s\n", c.failed.c_str());
            _exit(2);
        }
        setenv("SSL_CERT_FILE", c.cert.c_str(), 1);
        brevane_meter::testing::WsEcho server(c.cert, c.key);
        auto plan = [](const std::string& url) {
            json steps = {ws({{"action", "connect"}, {"url", url}}), ws({{"action", "expect"}, {"match", "hello"}}),
                          ws({{"action", "close"}})};
            return json{
                {"planVersion", 1},
                {"name", "wss"},
                {"groups", {{{"name", "g"}, {"load", {{"kind", "load"}}}, {"iterations", 1}, {"steps", steps}}}}};
        };
        const auto trusted = walk(plan(server.url()), false);
        std::string other = server.url();
        other.replace(other.find("127.0.0.1"), 9, "localhost");
        const auto misnamed = walk(plan(other), false);
        std::filesystem::remove_all(c.dir);
        bool ok = trusted.empty() && !misnamed.empty() &&
                  misnamed[0].rfind("step groups[0].steps[0] failed: TLS handshake: ", 0) == 0;
        for (auto& l : trusted) fprintf(stderr, "127.0.0.1: %s\n", l.c_str());
        for (auto& l : misnamed) fprintf(stderr, "localhost: %s\n", l.c_str());
        fflush(stderr);
        _exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brevane_meter::plan
