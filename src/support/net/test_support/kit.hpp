#pragma once
// The fixture of the server kit's tests: a server per test, stopped at the
// end, and a one-shot GET over a raw connection.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/net/server.hpp"
#include "support/net/test_support/raw_client.hpp"

namespace brevane_lib::support::net::testing {

inline std::string get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
    Raw c(port);
    c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
    return c.read(5s);
}

struct Kit : ::testing::Test {
    std::unique_ptr<Server> server;
    std::atomic<int> handled{0};

    void serve(ServerOptions o) {
        server = std::make_unique<Server>(std::move(o));
        auto s = server->start();
        ASSERT_TRUE(s) << s.error();
    }
    ServerOptions options(Router router) {
        ServerOptions o;
        o.handler = [this, r = std::move(router)](Request& q, Reply p) {
            ++handled;
            r(q, std::move(p));
        };
        return o;
    }
    void TearDown() override {
        if (server) server->stop();
    }
};

}  // namespace brevane_lib::support::net::testing
