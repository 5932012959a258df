// The refresh against scripted HTTP peers on loopback sockets: the exact
// request, the reading of the answer, redirects and the time limit.
#include "infrastructure/app_auth/token_refresh.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace aa = brevane_lib::infrastructure::app_auth;

namespace {

// Answers each connection with the next scripted raw response ("" = never answer).
class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::vector<std::string> answers) : answers_(answers.begin(), answers.end()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() {
        std::lock_guard l(mu_);
        return requests_;
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req = read_request(c);
            std::string answer;
            {
                std::lock_guard l(mu_);
                requests_.push_back(req);
                if (!answers_.empty()) {
                    answer = answers_.front();
                    answers_.pop_front();
                }
            }
            if (answer.empty()) {
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else {
                (void)!::write(c, answer.data(), answer.size());
            }
            ::close(c);
        }
    }
    static std::string read_request(int c) {
        std::string buf;
        char tmp[4096];
        for (int i = 0; i < 200; ++i) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (buf.find("\r\n\r\n") != std::string::npos) break;
                continue;
            }
            ssize_t n = ::read(c, tmp, sizeof tmp);
            if (n <= 0) break;
            buf.append(tmp, static_cast<std::size_t>(n));
            auto end = buf.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            auto cl = buf.find("Content-Length: ");
            std::size_t want = cl == std::string::npos ? 0 : std::stoul(buf.substr(cl + 16));
            if (buf.size() >= end + 4 + want) break;
        }
        return buf;
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::deque<std::string> answers_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

std::string answer(int status, const std::string& reason, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

aa::RefreshOptions at(const ScriptedPeer& p) {
    aa::RefreshOptions o;
    o.token_endpoint = p.url("/id/auth/oauth/token");
    return o;
}

}  // namespace

TEST(RefreshAppToken, PostsExactlyTheTwoFormFieldsAndNoCredentialsOrAgent) {
    ScriptedPeer peer({answer(200, "OK", R"({"access_token":"a"})"), answer(200, "OK", R"({"access_token":"b"})")});
    auto r = aa::refresh_app_token("r t/+&=é", at(peer));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(aa::refresh_app_token("", at(peer)));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].rfind("POST /id/auth/oauth/token HTTP/1.1\r\n", 0), 0u) << reqs[0];
    EXPECT_NE(reqs[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(reqs[0].find("\r\nAccept: */*\r\n"), std::string::npos);
    EXPECT_EQ(reqs[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(reqs[0].find("User-Agent"), std::string::npos);
    EXPECT_EQ(reqs[0].substr(reqs[0].find("\r\n\r\n") + 4),
              "grant_type=refresh_token&refresh_token=r+t%2F%2B%26%3D%C3%A9");
    EXPECT_EQ(reqs[1].substr(reqs[1].find("\r\n\r\n") + 4), "grant_type=refresh_token&refresh_token=");
}

TEST(RefreshAppToken, ReadsTheAnswerStrictly) {
    struct Case {
        int status;
        std::string body;
        std::string expect;  // "" = success
    };
    const std::vector<Case> cases = {
        {200, R"({"access_token":"a"})", ""},
        {200, R"({"access_token":"a","expires_in":3600,"other":[1]})", ""},
        {200, R"({"token_type":"Bearer"})",
         "Invalid refresh response: missing field `access_token` at line 1 column 23"},
        {200, R"({"access_token":"a","expires_in":"3600"})", "Invalid refresh response: "},
        {200, R"({"access_token":"a","expires_in":-1})", "Invalid refresh response: "},
        {200, R"({"access_token":"a","expires_in":1.5})", "Invalid refresh response: "},
        {200, R"({"access_token":"a","scope":5})", "Invalid refresh response: "},
        {200, R"({"access_token":"a","access_token":"b"})", "Invalid refresh response: "},
        {200, R"({"access_token":"a"} x)", "Invalid refresh response: "},
        {200, "", "Invalid refresh response: "},
        {400, R"({"error":"invalid_grant"})", R"(Refresh token error 400 Bad Request: {"error":"invalid_grant"})"},
        {401, "", "Refresh token error 401 Unauthorized: "},
        {499, "x", "Refresh token error 499 <unknown status code>: x"},
        {503, "\xff oops", "Refresh token error 503 Service Unavailable: \xEF\xBF\xBD oops"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer({answer(c.status, "Whatever", c.body)});
        auto r = aa::refresh_app_token("rt", at(peer));
        if (c.expect.empty()) {
            ASSERT_TRUE(r) << c.body << ": " << r.error();
            auto j = brevane_lib::answers::to_json(*r);
            EXPECT_EQ(j.size(), 7u);
            EXPECT_EQ(j.begin().key(), "access_token");
            continue;
        }
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().rfind(c.expect, 0), 0u) << c.body << " gave: " << r.error();
    }
}

TEST(RefreshAppToken, WritesAllSevenKeysInOrderWithNullForNone) {
    ScriptedPeer peer({answer(200, "OK", R"({"access_token":"a","expires_in":3600,"refresh_token":"n"})")});
    auto r = aa::refresh_app_token("rt", at(peer));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(brevane_lib::answers::to_json(*r).dump(),
              R"({"access_token":"a","token_type":null,"expires_in":3600,"refresh_token":"n",)"
              R"("refresh_token_expires_in":null,"scope":null,"id_token":null})");
}

TEST(RefreshAppToken, FollowsRedirectsOnItsOwnOriginOnly) {
    {
        // 307 keeps the method and the body; the final answer decides.
        ScriptedPeer peer(
            {answer(307, "Temporary Redirect", "", "Location: /v2/token\r\n"), answer(401, "Unauthorized", "gone")});
        auto r = aa::refresh_app_token("rt", at(peer));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Refresh token error 401 Unauthorized: gone");
        auto reqs = peer.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].rfind("POST /v2/token ", 0), 0u) << reqs[1];
        EXPECT_NE(reqs[1].find("refresh_token=rt"), std::string::npos);
    }
    {
        ScriptedPeer peer(
            {answer(302, "Found", "", "Location: /v2/token\r\n"), answer(200, "OK", R"({"access_token":"a"})")});
        ASSERT_TRUE(aa::refresh_app_token("rt", at(peer)));
        EXPECT_EQ(peer.requests()[1].rfind("GET /v2/token ", 0), 0u);
    }
    {
        ScriptedPeer other({answer(200, "OK", R"({"access_token":"stolen"})")});
        ScriptedPeer peer({answer(308, "Permanent Redirect", "", "Location: " + other.url("/steal") + "\r\n")});
        auto r = aa::refresh_app_token("secret-refresh", at(peer));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("redirected to another origin"), std::string::npos) << r.error();
        EXPECT_TRUE(other.requests().empty());
    }
}

TEST(RefreshAppToken, GivesUpAtItsTimeLimitAndWhenNobodyListens) {
    ScriptedPeer peer({""});
    auto o = at(peer);
    o.time_limit = std::chrono::milliseconds(300);
    auto t0 = std::chrono::steady_clock::now();
    auto r = aa::refresh_app_token("rt", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Token refresh timed out after 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    aa::RefreshOptions closed;
    closed.token_endpoint = "http://127.0.0.1:1/id/auth/oauth/token";
    auto c = aa::refresh_app_token("rt", closed);
    ASSERT_FALSE(c);
    EXPECT_FALSE(c.error().empty());
}
