// The MCP commands through the dispatcher on a real database: the status
// record, start and stop on a real listener (a port in use, a listener that
// dies), the token, the page's registration and answers.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/mcp/endpoint.hpp"
#include "infrastructure/mcp/test_support/http_peer.hpp"
#include "infrastructure/http/in_flight.hpp"
#include "lib/area.hpp"
#include "presentation/commands/databases.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"

namespace aa = brevane_lib::infrastructure::app_auth;
namespace mcp = brevane_lib::infrastructure::mcp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A port some other program listens on.
struct Occupied {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    Occupied() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Occupied() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Breaks this process's listening socket on `port` the way a failing system would.
bool break_listener(std::uint16_t port) {
    bool found = false;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        int listening = 0;
        socklen_t ln = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) continue;
        if (ntohs(a.sin_port) != port) continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ln) != 0 || !listening) continue;
        ::shutdown(fd, SHUT_RDWR);
        found = true;
    }
    return found;
}

class McpCommands : public brevane_lib::presentation::commands::test_support::CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"mcp"});
    }
    void SetUp() override {
        CommandFixture::SetUp();
        store_ = std::make_shared<aa::MemoryCredentialStore>();
        aa::set_account_credential_store(store_);
    }
    void TearDown() override {
        (void)call("mcp_stop", json::object());
        aa::set_account_credential_store(nullptr);
    }
    std::string err(const std::string& name, json args) {
        auto [good, v] = call(name, std::move(args));
        EXPECT_FALSE(good) << name << ": " << v;
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    void set_port(std::uint16_t p) {
        sql("INSERT INTO settings (key, value) VALUES ('mcp_port', '" + std::to_string(p) + "')");
    }
    std::shared_ptr<aa::MemoryCredentialStore> store_;
};

std::uint16_t free_port() {
    Occupied o;
    return o.port;
}

}  // namespace

TEST_F(McpCommands, ReportsEveryKeyOfTheStatusInOrder) {
    const std::string stopped =
        R"({"status":"stopped","port":null,"requestedPort":4630,"enabled":false,"allowDeletes":false,"registeredTools":0,"message":null,"url":null})";
    EXPECT_EQ(ok("mcp_status", json::object()), json::parse(stopped));
    // The answer's own key order, as the page receives it.
    auto [good, raw] = [&] {
        std::pair<bool, json> out;
        brevane_lib::platform::Invocation inv;
        inv.cmd = "mcp_status";
        inv.args = json::object();
        inv.app = &app_;
        inv.respond = [&](bool g, json v) { out = {g, std::move(v)}; };
        brevane_lib::lib::invoke_dispatch(table_, inv);
        app_.join();
        return out;
    }();
    ASSERT_TRUE(good);
    auto text = brevane_lib::platform::answer_json_text(raw);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, stopped);

    sql("INSERT INTO settings (key, value) VALUES ('mcp_allow_deletes', '1'), ('mcp_port', '80')");
    ok("mcp_register_tools",
       {{"registration", {{"tools", {{{"name", "a"}}, {{"name", "b"}}}}, {"prompts", {{{"name", "p"}}}}}}});
    auto s = ok("mcp_status", json::object());
    EXPECT_EQ(s["allowDeletes"], true);
    EXPECT_EQ(s["requestedPort"], 1024);
    EXPECT_EQ(s["registeredTools"], 2);
}

TEST_F(McpCommands, StartsStopsAndSaysWhenTheListenerIsGone) {
    Occupied taken;
    set_port(taken.port);
    auto failed = err("mcp_start", json::object());
    auto prefix = "failed to bind 127.0.0.1:" + std::to_string(taken.port) + ": ";
    EXPECT_TRUE(failed.starts_with(prefix)) << failed;
    EXPECT_NE(failed.find("(os error 98)"), std::string::npos) << failed;
    auto s = ok("mcp_status", json::object());
    EXPECT_EQ(s["status"], "error");
    EXPECT_EQ(s["message"], failed);
    EXPECT_EQ(s["port"], nullptr);
    EXPECT_EQ(s["url"], nullptr);
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["requestedPort"], taken.port);

    taken.release();
    s = ok("mcp_start", json::object());
    EXPECT_EQ(s["status"], "running");
    EXPECT_EQ(s["message"], nullptr);
    EXPECT_EQ(s["url"], "http://127.0.0.1:" + std::to_string(taken.port) + "/mcp");
    EXPECT_EQ(ok("mcp_start", json::object()), s) << "a second start changes nothing";

    // The listener fails under the running endpoint: the status says so.
    ASSERT_TRUE(break_listener(taken.port));
    json after;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        after = ok("mcp_status", json::object());
        if (after["status"] != "running") break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(after["status"], "error");
    EXPECT_EQ(after["url"], nullptr);
    // ... and a start binds afresh.
    EXPECT_EQ(ok("mcp_start", json::object())["status"], "running");

    s = ok("mcp_stop", json::object());
    EXPECT_EQ(s["status"], "stopped");
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(ok("mcp_stop", json::object())["status"], "stopped");
}

TEST_F(McpCommands, ARegeneratedTokenTakesEffectAtOnce) {
    auto port = free_port();
    set_port(port);
    auto token = ok("mcp_get_token", json::object()).get<std::string>();
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(ok("mcp_get_token", json::object()), token);
    ok("mcp_start", json::object());
    auto ping = [&](const std::string& t) {
        return mcp::testing::request(port, "POST",
                                     {"Host: 127.0.0.1", "Authorization: Bearer " + t,
                                      "Accept: application/json, text/event-stream", "Content-Type: application/json"},
                                     R"({"jsonrpc":"2.0","id":1,"method":"ping"})")
            .status;
    };
    EXPECT_EQ(ping(token), 400);  // past the guard: no session
    auto fresh = ok("mcp_regenerate_token", json::object()).get<std::string>();
    EXPECT_NE(fresh, token);
    EXPECT_EQ(ping(token), 401);
    EXPECT_EQ(ping(fresh), 400);
    EXPECT_EQ(ok("mcp_get_token", json::object()), fresh);
}

TEST_F(McpCommands, TakesThePagesRegistrationAndAnswers) {
    EXPECT_EQ(err("mcp_register_tools", {{"registration", {{"tools", {{{"description", "x"}}}}}}}),
              "invalid args `registration` for command `mcp_register_tools`: missing field `name`");
    EXPECT_NE(err("mcp_register_tools", {{"registration", "text"}}).find("struct Registration"), std::string::npos);
    EXPECT_EQ(ok("mcp_register_tools", {{"registration", json::object()}}), nullptr);
    EXPECT_EQ(ok("mcp_call_result", {{"callId", "nobody"}, {"ok", true}}), nullptr);
    EXPECT_NE(err("mcp_call_result", {{"callId", "x"}, {"ok", nullptr}}).find("invalid args `ok`"), std::string::npos);

    // An answer reaches the call that waits for it; failure texts default.
    auto& state = app_.state<mcp::McpState>();
    auto bridge = state.bridge(app_);
    for (const auto& [args, expected] :
         std::vector<std::pair<json, std::string>>{{{{"ok", true}}, "null"},
                                                   {{{"ok", false}}, "tool call failed"},
                                                   {{{"ok", false}, {"error", "nope"}}, "nope"}}) {
        std::promise<mcp::CallOutcome> done;
        auto id = bridge->forward_call(mcp::McpCallKind::tool, "t", json::object(), std::nullopt,
                                       [&](mcp::CallOutcome o) { done.set_value(std::move(o)); });
        auto a = args;
        a["callId"] = id;
        ok("mcp_call_result", a);
        auto got = done.get_future().get();
        EXPECT_EQ(got ? got->dump() : mcp::bridge_error_text(got.error()), expected);
    }
    // The event the page received, keys in the payload's order.
    ASSERT_FALSE(app_.event_messages.empty());
    EXPECT_NE(app_.event_messages.back().find(R"({"callId":")"), std::string::npos) << app_.event_messages.back();
}

TEST_F(McpCommands, APageWhoseConnectionClosesHandsOnItsCallsAsItsReleaseWould) {
    // What the program stops for a call its page left running.
    app_.manage(std::make_shared<brevane_lib::infrastructure::http::InFlightRequests>());
    app_.manage(std::make_shared<brevane_lib::presentation::commands::DatabaseSessions>());
    auto bridge = app_.state<mcp::McpState>().bridge(app_);
    auto page = std::make_shared<brevane_lib::platform::PageConnection>();
    // A command sent by that page, over its connection.
    auto from_page = [&](const std::string& name, json args) {
        auto answered = std::make_shared<std::promise<json>>();
        brevane_lib::platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app_;
        inv.connection = page;
        inv.respond = [answered](bool, json v) { answered->set_value(std::move(v)); };
        EXPECT_TRUE(brevane_lib::lib::invoke_dispatch(table_, inv));
        return answered->get_future().get();
    };
    from_page("mcp_register_tools", {{"registration", json::object()}, {"hostId", "crashed"}});
    auto begun_done = std::make_shared<std::promise<mcp::CallOutcome>>();
    auto begun = bridge->forward_call(mcp::McpCallKind::tool, "run", json::object(), std::nullopt,
                                      [begun_done](mcp::CallOutcome o) { begun_done->set_value(std::move(o)); });
    auto queued =
        bridge->forward_call(mcp::McpCallKind::tool, "write", json::object(), std::nullopt, [](mcp::CallOutcome) {});
    // Both go to the one page there is, named in their events.
    auto named = [&](const std::string& id, const std::string& host) {
        app_.wait_for_event("mcp://call", [&](const json& p) { return p["callId"] == id && p["hostId"] == host; });
    };
    named(begun, "crashed");
    named(queued, "crashed");
    from_page("mcp_call_started", {{"callId", begun}, {"hostId", "crashed"}});
    // Another page that says it is ready takes none of the calls the first one holds.
    ok("mcp_register_tools", {{"registration", json::object()}, {"hostId", "next"}});
    ok("mcp_host_ready", {{"hostId", "next"}});
    const auto offers = [&] {
        return std::count_if(app_.events.begin(), app_.events.end(),
                             [](const auto& e) { return e.first == "mcp://call"; });
    };
    EXPECT_EQ(offers(), 2);

    page->close();  // no release from the page: its tab crashed
    auto answered = begun_done->get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the call the page had begun waits on after its connection closed";
    auto got = answered.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(mcp::bridge_error_text(got.error()), std::string(mcp::abandoned_call_text()));
    // The call it had not begun is the next page's.
    named(queued, "next");
    // A page that gives a call back hands it on; with no page left it waits.
    ok("mcp_return_call", {{"callId", queued}, {"hostId", "next"}});
    EXPECT_TRUE(bridge->cancel_call(queued, "test over"));
}
