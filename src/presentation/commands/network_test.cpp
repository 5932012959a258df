#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/test_support/servers.hpp"
#include "lib/dispatch.hpp"
#include "presentation/commands/registry.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
namespace hts = infrastructure::http::test_support;
namespace rt = support::runtime;

struct Answer {
    bool ok = false;
    json value;
};

class Bridge {
public:
    Bridge() {
        auto db = infrastructure::db::open_app_database(dir_.path() / "brevane.db");
        if (!db) throw std::runtime_error(db.error());
        state = std::make_shared<rt::AppState>(std::move(*db));
        app.manage(state);
        register_network_commands(table_);
        register_cookies_commands(table_);
    }
    // Runs one call through the dispatcher and waits for its answer.
    Answer call(const std::string& name, json args) {
        auto done = std::make_shared<std::promise<Answer>>();
        auto fut = done->get_future();
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app;
        inv.respond = [done](bool ok, json v) { done->set_value(Answer{ok, std::move(v)}); };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("no answer");
        return fut.get();
    }
    std::size_t in_flight() {
        std::lock_guard l(state->http_mutex);
        return state->http_in_flight.size();
    }

    brevane_test::FakeApp app;
    std::shared_ptr<rt::AppState> state;

private:
    platform::test_support::TempDir dir_;
    lib::CommandTable table_;
};

class NetworkCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (hts::may_skip_without("node") || hts::may_skip_without("openssl")) return;
        server_ = new hts::NodeServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "node or openssl is not installed";
    }
    static hts::NodeServer* server_;
    Bridge bridge;
};
hts::NodeServer* NetworkCommands::server_ = nullptr;

TEST_F(NetworkCommands, AnswersTheResponseRecord) {
    for (json extra : {json::object(), json{{"options", nullptr}}, json{{"options", json::object()}}}) {
        json args = {{"method", "get"}, {"url", server_->http("/echo?sc=k%3Dv")}};
        args.update(extra);
        auto a = bridge.call("http_request", args);
        ASSERT_TRUE(a.ok) << a.value;
        EXPECT_EQ(a.value["status"], 200);
        EXPECT_EQ(a.value["headers"]["content-type"], "application/json");
        EXPECT_EQ(a.value["set_cookie_headers"], json::array({"k=v"}));
        EXPECT_EQ(a.value["isBase64"], false);
        EXPECT_EQ(a.value["size"], a.value["body"].get<std::string>().size());
        EXPECT_TRUE(a.value["elapsed_ms"].is_number_unsigned());
    }
    auto none = bridge.call("http_request", {{"method", "GET"}, {"url", server_->http("/status?code=204")}});
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.value.contains("set_cookie_headers"));
}

TEST_F(NetworkCommands, BadArgumentsSendNothing) {
    bridge.call("http_request", {{"method", "GET"}, {"url", server_->http("/reset")}});
    const json bad_options[] = {{{"verify_ssl", nullptr}}, {{"timeout_ms", -1}}, {{"timeout_ms", 1500.5}},
                                {{"max_redirects", 4294967296LL}}, {{"tls_disabled_protocols", {1}}},
                                {{"follow_redirects", "yes"}}};
    for (const auto& o : bad_options) {
        auto a = bridge.call("http_request", {{"method", "GET"}, {"url", server_->http("/echo")}, {"options", o}});
        EXPECT_FALSE(a.ok) << o;
        EXPECT_EQ(a.value.get<std::string>().rfind("invalid args `options` for command `http_request`", 0), 0u)
            << a.value;
    }
    auto part = bridge.call("http_request", {{"method", "POST"}, {"url", server_->http("/echo")},
                                             {"formData", {{{"key", "a"}}}}});
    EXPECT_FALSE(part.ok);
    EXPECT_NE(part.value.get<std::string>().find("type"), std::string::npos) << part.value;
    auto missing = bridge.call("http_request", {{"url", server_->http("/echo")}});
    EXPECT_FALSE(missing.ok);
    auto seen = bridge.call("http_request", {{"method", "GET"}, {"url", server_->http("/seen")}});
    EXPECT_EQ(json::parse(seen.value["body"].get<std::string>()).size(), 0u);
    // Ignored keys and null texts are fine.
    auto fine = bridge.call("http_request", {{"method", "GET"}, {"url", server_->http("/echo")},
                                             {"options", {{"account_id", "x"}, {"proxy", nullptr}, {"timeout_ms", 0}}}});
    EXPECT_TRUE(fine.ok) << fine.value;
}

TEST_F(NetworkCommands, CancelDuringHeadAndBodyAndTimeLimit) {
    for (const char* path : {"/hold", "/slow-body"}) {
        std::string id = std::string("req") + path;
        auto fut = std::async(std::launch::async, [&] {
            return bridge.call("http_request", {{"method", "GET"}, {"url", server_->http(path)},
                                                {"options", {{"request_id", id}}}});
        });
        for (int i = 0; i < 100 && bridge.in_flight() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto c = bridge.call("cancel_http_request", {{"requestId", id}});
        EXPECT_TRUE(c.ok);
        EXPECT_TRUE(c.value.is_null());
        auto a = fut.get();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "Request cancelled") << path;
        EXPECT_EQ(bridge.in_flight(), 0u);
        EXPECT_TRUE(bridge.call("cancel_http_request", {{"requestId", id}}).value.is_null());
    }
    auto slow = bridge.call("http_request", {{"method", "GET"}, {"url", server_->http("/hold")},
                                             {"options", {{"timeout_ms", 300}, {"request_id", "t"}}}});
    EXPECT_FALSE(slow.ok);
    EXPECT_TRUE(slow.value.get<std::string>().ends_with("timed out")) << slow.value;
    EXPECT_EQ(bridge.in_flight(), 0u);
}

TEST_F(NetworkCommands, CancelDuringConnect) {
    // A listener whose accept queue is full leaves new connections pending.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    listen(fd, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    auto fut = std::async(std::launch::async, [&] {
        return bridge.call("http_request", {{"method", "GET"}, {"url", url}, {"options", {{"request_id", "c"}}}});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    bridge.call("cancel_http_request", {{"requestId", "c"}});
    auto r = fut.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Request cancelled");
    for (int c : fillers) close(c);
    close(fd);
}

TEST_F(NetworkCommands, JarPersistsPerAccountAndHonoursAllowedDomains) {
    auto req = [&](const std::string& path, json options) {
        auto a = bridge.call("http_request", {{"method", "GET"}, {"url", server_->http(path)}, {"options", options}});
        EXPECT_TRUE(a.ok) << a.value;
        return json::parse(a.value["body"].get<std::string>());
    };
    auto cookie_of = [](const json& rec) {
        const auto& h = rec["headers"];
        for (std::size_t i = 0; i + 1 < h.size(); i += 2)
            if (strcasecmp(h[i].get<std::string>().c_str(), "cookie") == 0) return h[i + 1].get<std::string>();
        return std::string();
    };
    req("/echo?sc=sid%3Da1", {{"accountId", "acct-a"}});
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-a"}})), "sid=a1");
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-b"}})), "");
    EXPECT_EQ(cookie_of(req("/echo", json::object())), "");
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-a"}, {"disable_cookie_jar", true}})), "");
    // The rows are in the database file, under the account.
    auto n = (*bridge.state->db).scalar_int("SELECT count(*) FROM cookies WHERE account_id = 'acct-a'");
    EXPECT_EQ(n.value_or(-1), 1);
    // With an allowed-domain list, other hosts' cookies are not kept.
    EXPECT_TRUE(bridge.call("set_cookie_allowed_domains", {{"domains", {"example.org"}}, {"accountId", "acct-b"}}).ok);
    req("/echo?sc=x%3D1", {{"accountId", "acct-b"}});
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-b"}})), "");
    EXPECT_TRUE(bridge.call("set_cookie_allowed_domains", {{"domains", {"127.0.0.1"}}, {"accountId", "acct-b"}}).ok);
    req("/echo?sc=x%3D1", {{"accountId", "acct-b"}});
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-b"}})), "x=1");
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
