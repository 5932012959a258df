#pragma once
// One owner's engine against a relay played by the test over a real
// WebSocket, and a local target the test holds: the fixture of the session's
// and the forwarding's tests.
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <atomic>
#include <map>
#include <thread>
#include <optional>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/tunnel/engine.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace brevane_test {

namespace tunnel = brevane_lib::infrastructure::tunnel;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Events as they come, for a test that waits for one.
class WatchedApp : public brevane_test::FakeApp {
  public:
    using FakeApp::FakeApp;
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard l(m_);
        // A payload sent as JSON text reads back as its value.
        auto text = brevane_lib::platform::answer_json_text(payload);
        auto value = text ? nlohmann::json::parse(*text) : payload;
        ++emitted_;
        // A batch's events read as if each had come alone.
        if (value.value("ev", "") == "batch") {
            std::set<std::string> left_out;
            for (auto& one : value["payload"]) {
                if (one.value("ev", "") == "req_end") ends_.insert(one["payload"].dump());
                if (one.value("ev", "") == "req_skipped") left_out.insert(one.value("tunnelId", ""));
                seen_.push_back(std::move(one));
            }
            // The ends a busy batch left out, as the page takes them: from
            // the program's log, each once, oldest first (marked `fromLog`).
            for (const auto& key : left_out) {
                auto log = nlohmann::json::parse(tunnel::tunnel_request_log_text(*this, key));
                for (auto it = log.rbegin(); it != log.rend(); ++it)
                    if (ends_.insert(it->dump()).second)
                        seen_.push_back({{"ev", "req_end"}, {"payload", *it}, {"tunnelId", key}, {"fromLog", true}});
            }
        } else {
            seen_.push_back(std::move(value));
        }
        cv_.notify_all();
    }
    // The first payload of "tunnel://event" with this ev that `match` takes.
    // Looks from event number `from` on.
    nlohmann::json wait_for(const std::string& ev, const std::function<bool(const nlohmann::json&)>& match,
                            std::size_t from = 0) {
        std::unique_lock l(m_);
        std::size_t at = from;
        while (true) {
            for (; at < seen_.size(); ++at)
                if (seen_[at].value("ev", "") == ev && match(seen_[at]["payload"])) return seen_[at]["payload"];
            cv_.wait(l);
        }
    }

    std::size_t count() {
        std::lock_guard l(m_);
        return seen_.size();
    }
    // What came so far, in order.
    std::vector<nlohmann::json> seen() {
        std::lock_guard l(m_);
        return seen_;
    }
    // Messages the page got, a batch counting once.
    std::size_t emitted() {
        std::lock_guard l(m_);
        return emitted_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<nlohmann::json> seen_;
    std::set<std::string> ends_;  // each "req_end" payload seen, as text
    std::size_t emitted_ = 0;
};

class TunnelSession : public ::testing::Test {
  protected:
    void SetUp() override {
        auto db = brevane_lib::infrastructure::db::open_app_database(dir.path() / "brevane.db");
        ASSERT_TRUE(db) << db.error();
        app.manage(std::make_shared<brevane_lib::support::runtime::AppState>(
            std::shared_ptr<brevane_lib::infrastructure::db::Connection>(std::move(*db))));
        registry = std::make_shared<tunnel::TunnelRegistry>();
        registry->limits.max_streams = 2;
        // As while the page shows the traffic: the tests read the events.
        registry->traffic_watchers = 1;
        app.manage(registry);
        ::setenv("BREVANE_SHARE_SERVER",
                 ("ws://127.0.0.1:" + std::to_string(relay.local_endpoint().port()) + "/tunnel").c_str(), 1);
    }
    void TearDown() override {
        tunnel::stop_all_tunnels(app);
        // The registry's threads end before the handle their tasks emit on.
        app.manage<tunnel::TunnelRegistry>(nullptr);
        registry.reset();
        ::unsetenv("BREVANE_SHARE_SERVER");
    }

    // Accepts the engine's connection and registers it.
    websocket::stream<tcp::socket> accept_registered() {
        tcp::socket s(io);
        relay.accept(s);
        websocket::stream<tcp::socket> ws(std::move(s));
        ws.accept();
        auto reg = read_control(ws);
        EXPECT_EQ(reg.type, "register");
        EXPECT_EQ(reg.agent.rfind("brevane-desktop/", 0), 0u);
        send(ws, R"({"type":"registered","subdomain":"abc","key":"k1","url":"http://abc.relay.test/"})");
        return ws;
    }
    static void send(websocket::stream<tcp::socket>& ws, const std::string& text) {
        ws.text(true);
        ws.write(asio::buffer(text));
    }
    static tunnel::Control read_control(websocket::stream<tcp::socket>& ws) {
        while (true) {
            boost::beast::flat_buffer b;
            ws.read(b);
            if (!ws.got_text()) continue;
            auto c = tunnel::decode_control(boost::beast::buffers_to_string(b.data()));
            EXPECT_TRUE(c);
            if (c && c->type != "ws_text") return *c;
        }
    }
    void start() { start_to(target.local_endpoint().port()); }
    // The tunnel started against the local target, its relay connection
    // registered and the tunnel shown online.
    websocket::stream<tcp::socket> start_online() {
        start();
        auto ws = accept_registered();
        app.wait_for("status", [](const auto& p) { return p["status"] == "online"; });
        return ws;
    }
    void start_to(std::uint16_t port) {
        tunnel::StartTunnelRequest req{tunnel::TunnelOwner::tunnel("t1"), "127.0.0.1", port, std::nullopt};
        auto s = tunnel::start_tunnel_engine(app, req, "token-1");
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->status, "connecting");
    }

    brevane_lib::platform::test_support::TempDir dir;
    WatchedApp app;
    std::shared_ptr<tunnel::TunnelRegistry> registry;
    asio::io_context io;
    tcp::acceptor relay{io, {asio::ip::make_address("127.0.0.1"), 0}};
    // A local server that takes connections and never answers.
    tcp::acceptor target{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

}  // namespace brevane_test
