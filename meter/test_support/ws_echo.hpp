#pragma once
// A WebSocket server on a loopback port for tests: greets each connection
// with "hello", answers every message with "echo:" and the message, and
// keeps the handshake requests and the messages it received. It runs on the
// program's server kit, so a test that uses it compiles no Asio or Beast.
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/net/server.hpp"
#include "support/net/websocket.hpp"

namespace brevane_meter::testing {

class WsEcho {
  public:
    struct Handshake {
        std::string target;
        std::string token;  // the X-Token header
    };

    // With a certificate and key (PEM files) it speaks wss://.
    explicit WsEcho(const std::string& cert = "", const std::string& key = "") {
        namespace net = brevane_lib::support::net;
        net::ServerOptions o;
        if (!cert.empty()) {
            auto tls = net::TlsContext::from_pem_files(cert, key);
            if (!tls) throw std::runtime_error(tls.error());
            o.tls = *tls;
        }
        o.handler = [this](net::Request& q, net::Reply reply) { reply(answer(q)); };
        server_ = std::make_unique<net::Server>(std::move(o));
        if (auto s = server_->start(); !s) throw std::runtime_error(s.error());
        secure_ = !cert.empty();
    }
    ~WsEcho() { server_->stop(); }

    std::string url() const {
        return (secure_ ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(server_->port());
    }
    std::vector<Handshake> handshakes() {
        std::lock_guard lk(mu_);
        return handshakes_;
    }
    int ended() const { return ended_.load(); }  // sessions whose client went away
    std::vector<std::string> messages() {
        std::lock_guard lk(mu_);
        return messages_;
    }

  private:
    brevane_lib::support::net::Response answer(const brevane_lib::support::net::Request& q) {
        namespace net = brevane_lib::support::net;
        if (!q.websocket_upgrade) return net::Response::text(400, "a WebSocket upgrade was expected");
        {
            std::lock_guard lk(mu_);
            handshakes_.push_back({q.target, std::string(q.header("X-Token"))});
        }
        auto h = std::make_shared<net::WebSocketHandler>();
        h->on_open = [](const std::shared_ptr<net::WebSocketPeer>& p) { p->send("hello"); };
        h->on_message = [this](const std::shared_ptr<net::WebSocketPeer>& p, std::string m, bool) {
            {
                std::lock_guard lk(mu_);
                messages_.push_back(m);
            }
            p->send("echo:" + m);
        };
        h->on_close = [this] { ++ended_; };
        net::Response res;
        res.websocket = h;
        return res;
    }

    std::unique_ptr<brevane_lib::support::net::Server> server_;
    bool secure_ = false;
    std::mutex mu_;
    std::vector<Handshake> handshakes_;
    std::vector<std::string> messages_;
    std::atomic<int> ended_{0};
};

}  // namespace brevane_meter::testing
