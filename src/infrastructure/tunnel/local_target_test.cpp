// The request to the local target as it is built from the relayed one, and
// which failures of a kept connection allow sending it again.
#include <boost/asio/error.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "infrastructure/tunnel/local_target.hpp"

namespace tunnel = brevane_lib::infrastructure::tunnel;
namespace http = boost::beast::http;
namespace asio = boost::asio;

namespace {

TEST(TunnelLocalTarget, HostsAreDialledAndNamedAsAURLHasThem) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tunnel::local_candidates("localhost"), (V{"127.0.0.1", "::1"}));
    EXPECT_EQ(tunnel::local_candidates("[::1]"), (V{"::1"}));
    EXPECT_EQ(tunnel::local_candidates("10.0.0.5"), (V{"10.0.0.5"}));

    struct Case {
        std::string host;
        bool usable;
    };
    for (const auto& c : std::vector<Case>{{"localhost", true},
                                           {"[::1]", true},
                                           {"127.0.0.1", true},
                                           {"", false},
                                           {"::1", false},
                                           {"[::1", false},
                                           {"a b", false},
                                           {"a/b", false},
                                           {"user@host", false},
                                           {"h?x", false}})
        EXPECT_EQ(tunnel::usable_host(c.host), c.usable) << c.host;

    EXPECT_EQ(tunnel::host_header("127.0.0.1", 80), "127.0.0.1");
    EXPECT_EQ(tunnel::host_header("localhost", 8080), "localhost:8080");
}

TEST(TunnelLocalTarget, RequestTargetsAreRootedResolvedAndEncoded) {
    struct Case {
        std::string path, target;
    };
    for (const auto& c : std::vector<Case>{{"", "/"},
                                           {"a/b", "/a/b"},
                                           {"/a/./b/../c?x=1", "/a/c?x=1"},
                                           {"/p#frag", "/p"},
                                           {"/a b", "/a%20b"},
                                           {"/q?\"<>`{}", "/q?%22%3C%3E%60%7B%7D"},
                                           {"/\x7F\xC3\xA9", "/%7F%C3%A9"}})
        EXPECT_EQ(tunnel::request_target(c.path), c.target) << c.path;
}

TEST(TunnelLocalTarget, TheRelayedLengthIsOneWellFormedContentLength) {
    struct Case {
        tunnel::HeaderMap headers;
        std::optional<std::uint64_t> length;
    };
    for (const auto& c : std::vector<Case>{{{}, std::nullopt},
                                           {{{"Content-Length", {"12"}}}, 12},
                                           {{{"content-length", {"0"}}}, 0},
                                           {{{"content-length", {"12", "12"}}}, std::nullopt},
                                           {{{"Content-Length", {"1"}}, {"content-length", {"1"}}}, std::nullopt},
                                           {{{"content-length", {"12x"}}}, std::nullopt},
                                           {{{"content-length", {"-1"}}}, std::nullopt},
                                           {{{"content-length", {""}}}, std::nullopt}}) {
        auto got = tunnel::relayed_length(c.headers);
        EXPECT_EQ(got, c.length) << (c.headers.empty() ? "" : c.headers.begin()->second.front());
    }
}

TEST(TunnelLocalTarget, TheRequestHeadKeepsTheClientsHostAndCanFail) {
    auto req = tunnel::build_local_request("127.0.0.1", 8080, "PATCH", "/x/../y",
                                           {{"Host", {"app.example", "second.example"}}, {"X-A", {"1"}}});
    ASSERT_TRUE(req) << req.error();
    EXPECT_EQ(req->method_string(), "PATCH");
    EXPECT_EQ(req->target(), "/y");
    EXPECT_EQ(req->count(http::field::host), 1u);
    EXPECT_EQ((*req)[http::field::host], "app.example") << "the Host the client sent reaches the server";
    EXPECT_EQ((*req)[http::field::accept], "*/*");
    EXPECT_EQ((*req)["X-A"], "1");
    EXPECT_TRUE(req->keep_alive());

    auto own = tunnel::build_local_request("localhost", 3000, "not a token", "/", {{"Accept", {"text/html"}}});
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->method_string(), "GET");
    EXPECT_EQ((*own)[http::field::host], "localhost:3000");
    EXPECT_EQ((*own)[http::field::accept], "text/html");

    struct Bad {
        std::string host;
        tunnel::HeaderMap headers;
        std::string error;
    };
    const std::string huge(tunnel::kMaxHeaderText + 1, 'v');
    for (const auto& b : std::vector<Bad>{{"::1", {}, "invalid host in the local target: ::1"},
                                          {"127.0.0.1", {{"X-Big", {huge}}}, "header too large: X-Big"},
                                          {"127.0.0.1", {{"Host", {huge}}}, "header too large: host"}}) {
        auto r = tunnel::build_local_request(b.host, 80, "GET", "/", b.headers);
        ASSERT_FALSE(r) << b.error;
        EXPECT_EQ(r.error(), b.error);
    }
}

// A kept connection's failure is sent again only when nothing of an answer
// came and the failure is the server's close.
TEST(TunnelLocalTarget, OnlyACloseBeforeAnyAnswerAllowsSendingAgain) {
    struct Case {
        boost::system::error_code ec;
        bool heard, again;
    };
    for (const auto& c : std::vector<Case>{{http::error::end_of_stream, false, true},
                                           {asio::error::eof, false, true},
                                           {asio::error::connection_reset, false, true},
                                           {asio::error::broken_pipe, false, true},
                                           {asio::error::connection_aborted, false, true},
                                           {asio::error::eof, true, false},
                                           {http::error::header_limit, false, false},
                                           {http::error::bad_version, false, false},
                                           {asio::error::timed_out, false, false}})
        EXPECT_EQ(tunnel::closed_unanswered(c.ec, c.heard), c.again) << c.ec.message() << " heard=" << c.heard;
}

}  // namespace
