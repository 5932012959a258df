// The kept connections to a local target: which lane a request takes one
// from, which one goes when the pool is full, and that one the peer closed
// is not handed out.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "infrastructure/tunnel/local_pool.hpp"

namespace tunnel = brevane_lib::infrastructure::tunnel;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class TunnelLocalPool : public ::testing::Test {
  protected:
    std::shared_ptr<tunnel::LocalConn> conn(std::size_t lane) {
        auto c = std::make_shared<tunnel::LocalConn>(io.get_executor());
        c->lane = lane;
        return c;
    }
    // A connection over a real loopback socket, with the server's end.
    std::pair<std::shared_ptr<tunnel::LocalConn>, tcp::socket> connected(std::size_t lane) {
        auto c = conn(lane);
        c->stream.socket().connect(server.local_endpoint());
        tcp::socket peer(io);
        server.accept(peer);
        return {c, std::move(peer)};
    }

    asio::io_context io;
    tcp::acceptor server{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

TEST_F(TunnelLocalPool, AConnectionIsTakenFromTheLanesAskedForInTurnOrder) {
    tunnel::LocalPool pool(4);
    EXPECT_EQ(pool.take("t", false, 0, 4), nullptr) << "an empty pool";
    auto a = conn(1), b = conn(3);
    pool.give("t", a);
    pool.give("t", b);
    EXPECT_EQ(pool.take("other", false, 0, 4), nullptr) << "kept per target";
    EXPECT_EQ(pool.take("t", false, 0, 1), nullptr) << "lane 0 keeps none";
    // From lane 1 on, three lanes, starting at the third (lane 3).
    auto got = pool.take("t", false, 1, 3, 2);
    EXPECT_EQ(got, b);
    EXPECT_TRUE(got->reused);
    EXPECT_EQ(pool.take("t", false, 1, 3, 2), a) << "the turn goes on to the next lane that keeps one";
    EXPECT_EQ(pool.take("t", false, 0, 4), nullptr);
}

TEST_F(TunnelLocalPool, AFullPoolDropsTheOldestOfTheLaneThatKeepsMost) {
    tunnel::LocalPool pool(2);
    std::vector<std::shared_ptr<tunnel::LocalConn>> lane1;
    for (std::size_t i = 0; i < tunnel::kIdleLocalConnections; ++i) {
        lane1.push_back(conn(1));
        pool.give("t", lane1.back());
    }
    // Full, all on lane 1: one of lane 0 still stays, and lane 1's oldest goes.
    auto mine = conn(0);
    pool.give("t", mine);
    EXPECT_EQ(pool.take("t", false, 0, 1), mine);
    pool.give("t", mine);
    std::vector<std::shared_ptr<tunnel::LocalConn>> left;
    while (auto c = pool.take("t", false, 1, 1)) left.push_back(c);
    ASSERT_EQ(left.size(), tunnel::kIdleLocalConnections - 1);
    EXPECT_EQ(std::find(left.begin(), left.end(), lane1.front()), left.end()) << "the oldest went";
    // A lane that keeps as many as the fullest, less one, gains none once full.
    tunnel::LocalPool even(2);
    for (std::size_t i = 0; i < tunnel::kIdleLocalConnections; ++i) even.give("t", conn(i % 2));
    auto extra = conn(1);
    even.give("t", extra);
    std::size_t kept = 0;
    bool extra_kept = false;
    while (auto c = even.take("t", false, 0, 2)) {
        ++kept;
        extra_kept = extra_kept || c == extra;
    }
    EXPECT_EQ(kept, tunnel::kIdleLocalConnections);
    EXPECT_FALSE(extra_kept);
}

TEST_F(TunnelLocalPool, AConnectionThePeerClosedIsDroppedWhenChecked) {
    auto [open, open_peer] = connected(0);
    auto [closed, closed_peer] = connected(0);
    EXPECT_TRUE(tunnel::still_open(open->stream));
    closed_peer.close();
    // The close reaches the socket once its end of stream is readable.
    char b;
    while (::recv(closed->stream.socket().native_handle(), &b, 1, MSG_PEEK) != 0) {}
    EXPECT_FALSE(tunnel::still_open(closed->stream));

    tunnel::LocalPool pool(1);
    pool.give("t", open);
    pool.give("t", closed);  // the newest, taken first
    EXPECT_EQ(pool.take("t", true, 0, 1), open) << "the closed one is passed over";
    EXPECT_EQ(pool.take("t", true, 0, 1), nullptr);

    pool.give("t", closed);
    EXPECT_EQ(pool.take("t", false, 0, 1), closed) << "unchecked, it is taken as it is";
}

}  // namespace
