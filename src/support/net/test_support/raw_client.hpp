#pragma once
// A plain loopback TCP client for server tests: it sends raw bytes and reads
// what comes back, so tests can play slow, half-sent or misbehaving peers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace brevane_lib::support::net::testing {

using namespace std::chrono_literals;

struct Raw {
    int fd = -1;
    explicit Raw(std::uint16_t port) : Raw("127.0.0.1", port) {}
    // An IPv4 address of the loopback range (a server on one of its own).
    Raw(const std::string& address, std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) ADD_FAILURE() << "not an address: " << address;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
    }
    ~Raw() {
        if (fd >= 0) ::close(fd);
    }
    bool send(std::string_view s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
    // Reads until `until` appears, the peer closes, or the time is up.
    std::string read(std::chrono::milliseconds limit, std::string_view until = {}) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, std::size_t(n));
            if (!until.empty() && got.find(until) != std::string::npos) break;
        }
        return got;
    }
    // True when the server closed the connection within the time.
    bool closes_within(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed && std::chrono::steady_clock::now() < deadline)
            read(
                deadline - std::chrono::steady_clock::now() > 0ms
                    ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    : 1ms);
        return closed;
    }
    bool closed = false;
};

}  // namespace brevane_lib::support::net::testing
