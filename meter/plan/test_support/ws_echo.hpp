#pragma once
// A WebSocket server on a loopback port for tests: greets each connection
// with "hello", answers every message with "echo:" and the message, and
// keeps the handshake requests and the messages it received.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevane_meter::plan::testing {

class WsEcho {
  public:
    struct Handshake {
        std::string target;
        std::string token;  // the X-Token header
    };

    // With a certificate and key (PEM files) it speaks wss://.
    explicit WsEcho(const std::string& cert = "", const std::string& key = "")
        : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        if (!cert.empty()) {
            tls_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
            tls_->use_certificate_chain_file(cert);
            tls_->use_private_key_file(key, boost::asio::ssl::context::pem);
        }
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~WsEcho() {
        // shutdown, unlike close, wakes a thread blocked in accept or read
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        {
            std::lock_guard lk(mu_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
        for (auto& t : sessions_) t.join();
    }
    std::string url() const { return (tls_ ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port_); }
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
    void accept_loop() {
        for (;;) {
            boost::asio::ip::tcp::socket s(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec) return;
            {
                std::lock_guard lk(mu_);
                open_.push_back(s.native_handle());
            }
            sessions_.emplace_back([this, s = std::move(s)]() mutable { session(std::move(s)); });
        }
    }

    void session(boost::asio::ip::tcp::socket s) {
        try {
            if (!tls_) return serve(std::move(s));
            boost::beast::ssl_stream<boost::asio::ip::tcp::socket> t(std::move(s), *tls_);
            t.handshake(boost::asio::ssl::stream_base::server);
            serve(std::move(t));
        } catch (...) {
            // the client went away, or refused the certificate
        }
        ++ended_;
    }

    template <class Stream>
    void serve(Stream s) {
        namespace beast = boost::beast;
        beast::flat_buffer buf;
        beast::http::request<beast::http::string_body> req;
        beast::http::read(s, buf, req);
        {
            std::lock_guard lk(mu_);
            handshakes_.push_back({std::string(req.target()), std::string(req["X-Token"])});
        }
        beast::websocket::stream<Stream> ws(std::move(s));
        ws.accept(req);
        ws.text(true);
        ws.write(boost::asio::buffer(std::string("hello")));
        for (;;) {
            beast::flat_buffer in;
            ws.read(in);
            std::string m = beast::buffers_to_string(in.data());
            {
                std::lock_guard lk(mu_);
                messages_.push_back(m);
            }
            ws.write(boost::asio::buffer("echo:" + m));
        }
    }

    boost::asio::io_context ioc_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> sessions_;
    std::mutex mu_;
    std::vector<Handshake> handshakes_;
    std::vector<std::string> messages_;
    std::vector<int> open_;
    std::atomic<int> ended_{0};
};

}  // namespace brevane_meter::plan::testing
