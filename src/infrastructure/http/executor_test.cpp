#include "infrastructure/http/executor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/http/cookie_jar.hpp"
#include "infrastructure/http/records.hpp"
#include "infrastructure/http/request_loop.hpp"
#include "infrastructure/http/text.hpp"
#include "infrastructure/http/test_support/servers.hpp"

namespace brevane_lib::infrastructure::http {
namespace {

using nlohmann::json;
using namespace test_support;

class Executor : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (may_skip_without("node") || may_skip_without("openssl")) return;
        server_ = new NodeServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "node or openssl is not installed";
        db_ = std::make_unique<TestDb>();
    }

    std::expected<HttpResponse, std::string> run(HttpCall call, HttpRequestOptions o = {}, ExecutorLimits l = {}) {
        CancelToken token;
        return execute_http_request(o, call, db_->locker(), token, l);
    }
    HttpResponse ok(HttpCall call, HttpRequestOptions o = {}) {
        auto r = run(std::move(call), o);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(HttpResponse{});
    }
    json seen() { return json::parse(ok({"GET", server_->http("/seen")}).body); }
    void reset() { ok({"GET", server_->http("/reset")}); }
    // The header values the server received under `name` (any case).
    static std::vector<std::string> received(const json& rec, const std::string& name) {
        std::vector<std::string> out;
        const auto& h = rec["headers"];
        for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
            std::string k = h[i];
            if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(h[i + 1]);
        }
        return out;
    }

    static NodeServer* server_;
    std::unique_ptr<TestDb> db_;
};
NodeServer* Executor::server_ = nullptr;

// A loopback peer that answers every connection with fixed bytes and keeps
// the head of what it was sent.
class RawPeer {
  public:
    explicit RawPeer(std::string reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::vector<std::string> heads() {
        std::lock_guard l(m_);
        return heads_;
    }
    int port = 0;

  private:
    void serve() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            timeval tv{2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string got;
            char buf[4096];
            while (got.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard l(m_);
                heads_.push_back(got.substr(0, got.find("\r\n\r\n")));
            }
            send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    std::string reply_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

TEST_F(Executor, SendsOnlyWhatTheCallerAsked) {
    auto r = ok({"post", server_->http("/echo"), std::string("raw body"), std::nullopt,
                 std::map<std::string, std::string>{{"X-Empty", ""}, {"X-One", "1"}}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    auto rec = json::parse(r.body);
    EXPECT_EQ(rec["method"], "POST");
    EXPECT_EQ(rec["body"], "raw body");
    EXPECT_EQ(received(rec, "accept"), std::vector<std::string>{"*/*"});
    EXPECT_EQ(received(rec, "x-empty"), std::vector<std::string>{""});
    for (const char* absent : {"user-agent", "accept-encoding", "expect", "content-type", "cookie"})
        EXPECT_TRUE(received(rec, absent).empty()) << absent;
    EXPECT_EQ(received(rec, "content-length"), std::vector<std::string>{"8"});
    EXPECT_EQ(r.size, r.body.size());
    EXPECT_FALSE(r.is_base64);
}

TEST_F(Executor, ABase64BodyLeavesAsItsBytes) {
    // A gRPC-web frame: a NUL flag byte, a length byte above 0x7f, the message.
    const std::string bytes = std::string("\0\0\0\0\xc8", 5) + std::string(200, 'x');
    auto options = read_http_request_options(json{{"bodyBase64", true}});
    ASSERT_TRUE(options) << options.error();
    auto r = ok({"POST", server_->http("/echo"), base64_encode(bytes)}, *options);
    auto rec = json::parse(r.body);
    // The server writes each byte it got as one code point.
    std::string got;
    const std::string echoed = rec["body"];
    for (std::size_t i = 0; i < echoed.size(); i++) {
        auto c = static_cast<unsigned char>(echoed[i]);
        got += c < 0x80 ? char(c) : char(((c & 0x1f) << 6) | (static_cast<unsigned char>(echoed[++i]) & 0x3f));
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(received(rec, "content-length"), std::vector<std::string>{"205"});

    // Text that is not Base64 is refused before anything is sent; without the option it is sent as it stands.
    reset();
    for (const char* bad : {"not base64!", "abcde", "QQ=A", "QR=="}) {
        auto e = run({"POST", server_->http("/echo"), std::string(bad)}, *options);
        ASSERT_FALSE(e) << bad;
        EXPECT_EQ(e.error(), "invalid body: bodyBase64 is set but the body is not Base64");
    }
    EXPECT_EQ(seen().size(), 0u);
    EXPECT_EQ(json::parse(ok({"POST", server_->http("/echo"), std::string("QQ==")}).body)["body"], "QQ==");
    EXPECT_FALSE(read_http_request_options(json{{"bodyBase64", "yes"}}));
    EXPECT_FALSE(read_http_request_options(json{{"bodyBase64", nullptr}}));
}

// The options as the page sends them: an absent key keeps its default, a
// present one must be of its type (null only where the option may be none),
// and the keys of before are no longer read.
TEST(HttpRequestOptionsRecord, ReadsKeysByTheirDefaultsAndRefusesWhatTheyCannotHold) {
    auto defaults = read_http_request_options(json::object());
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_TRUE(defaults->verify_ssl);
    EXPECT_TRUE(defaults->follow_redirects);
    EXPECT_EQ(defaults->max_redirects, 10u);
    EXPECT_FALSE(defaults->timeout_ms);

    auto set = read_http_request_options(json{{"verifySsl", false},
                                              {"timeoutMs", 1500},
                                              {"proxy", nullptr},
                                              {"requestId", "r1"},
                                              {"accountId", "a"},
                                              {"maxRedirects", 3},
                                              {"followRedirects", false},
                                              {"tlsDisabledProtocols", {"TLSv1.2"}},
                                              {"sameOriginRedirects", true}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_FALSE(set->verify_ssl);
    EXPECT_EQ(set->timeout_ms, 1500u);
    EXPECT_FALSE(set->proxy);
    EXPECT_EQ(set->request_id, "r1");
    EXPECT_EQ(set->account_id, "a");
    EXPECT_EQ(set->max_redirects, 3u);
    EXPECT_FALSE(set->follow_redirects);
    EXPECT_EQ(set->tls_disabled_protocols, std::vector<std::string>{"TLSv1.2"});
    EXPECT_TRUE(set->same_origin_redirects);

    auto before = read_http_request_options(json{{"verify_ssl", false}, {"request_id", "r1"}});
    ASSERT_TRUE(before) << before.error();
    EXPECT_TRUE(before->verify_ssl);
    EXPECT_FALSE(before->request_id);

    const std::pair<json, const char*> refused[] = {
        {json{{"verifySsl", nullptr}}, "invalid type: null, expected a boolean"},
        {json{{"maxRedirects", nullptr}}, "invalid type: null"},
        {json{{"maxRedirects", 4294967296LL}}, "u32"},
        {json{{"timeoutMs", -1}}, "u64"},
        {json{{"tlsDisabledProtocols", nullptr}}, "invalid type: null"},
        {json{{"proxy", 5}}, "expected a string"},
        {json("text"), "struct HttpRequestOptions"},
    };
    for (const auto& [value, message] : refused) {
        auto r = read_http_request_options(value);
        ASSERT_FALSE(r) << value;
        EXPECT_NE(r.error().find(message), std::string::npos) << value << " gave " << r.error();
    }
}

TEST_F(Executor, RefusesBadInputBeforeSending) {
    reset();
    const std::map<std::string, std::string> bad[] = {
        {{"X-A", "1\r\nX-Injected: 1"}}, {{"X-A", std::string("a\0b", 3)}}, {{"Bad Name", "v"}}, {{"X-A\n", "v"}}};
    for (const auto& h : bad) {
        auto r = run({"GET", server_->http("/echo"), std::nullopt, std::nullopt, h});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "builder error");
    }
    EXPECT_EQ(seen().size(), 0u);
    EXPECT_EQ(run({"GET", "file:///etc/passwd"}).error(), "builder error for url (file:///etc/passwd)");
    EXPECT_EQ(run({"GET", "not a url"}).error(), "builder error");
    // Nor may a Location lead outside http(s).
    EXPECT_EQ(run({"GET", server_->http("/redirect?status=302&to=file:///etc/passwd")}).error(),
              "builder error for url (file:///etc/passwd)");
    HttpRequestOptions both;
    both.tls_disabled_protocols = {" TLSv1.2 ", "tlsv1.3"};
    EXPECT_EQ(run({"GET", server_->http("/echo")}, both).error(),
              "TLS 1.2 and TLS 1.3 are both disabled \xE2\x80\x94 at least one must stay enabled");
    HttpRequestOptions proxy;
    proxy.proxy = "ftp://127.0.0.1:1";
    EXPECT_EQ(run({"GET", server_->http("/echo")}, proxy).error().rfind("invalid proxy: ", 0), 0u);
}

TEST_F(Executor, TheClientsFramingWins) {
    reset();
    const std::string body = "abcGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::map<std::string, std::string> framings[] = {{{"Content-Length", "3"}},
                                                           {{"content-length", "0"}},
                                                           {{"Transfer-Encoding", "chunked"}},
                                                           {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}}};
    for (const auto& h : framings) {
        auto rec = json::parse(ok({"POST", server_->http("/echo"), body, std::nullopt, h}).body);
        EXPECT_EQ(rec["body"], body) << h.begin()->first;
        EXPECT_EQ(received(rec, "content-length"), std::vector<std::string>{std::to_string(body.size())});
        EXPECT_TRUE(received(rec, "transfer-encoding").empty());
    }
    // The server's own log: one request per call, none of them smuggled.
    auto log = seen();
    ASSERT_EQ(log.size(), 4u) << log.dump();
    for (const auto& r : log) EXPECT_EQ(r["url"], "/echo");
}

TEST_F(Executor, AnAnswerThatIsNotHttpIsASendError) {
    RawPeer ssh("SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n");
    std::string url = "http://127.0.0.1:" + std::to_string(ssh.port) + "/";
    auto r = run({"GET", url});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request for url (" + url + "): invalid HTTP response");
}

TEST_F(Executor, NoProxyConnectionHeaderOfItsOwn) {
    RawPeer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    HttpRequestOptions o;
    o.proxy = "http://127.0.0.1:" + std::to_string(proxy.port);
    o.verify_ssl = false;
    auto plain = run({"GET", "http://plain.example/x"}, o);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->body, "ok");
    // The HTTPS call's CONNECT gets a plain 200 and then no TLS: the call fails,
    // but the CONNECT head is what counts here.
    (void)run({"GET", "https://secure.example/x"}, o);
    auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].rfind("GET http://plain.example/x HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_EQ(heads[1].rfind("CONNECT secure.example:443 HTTP/1.1\r\n", 0), 0u) << heads[1];
    for (const auto& h : heads) EXPECT_EQ(strcasestr(h.c_str(), "proxy-connection"), nullptr) << h;
}

TEST_F(Executor, TrickUrlsMeetTheJarAndTheHopRulesAsTheirRealHost) {
    const std::string port = std::to_string(server_->http_port);
    ExecutorLimits names;
    for (const char* n : {"bank.example", "evil.example", "127.0.0.1.evil.example"})
        names.resolve.push_back(std::string(n) + ":" + port + ":127.0.0.1");
    auto call = [&](HttpCall c) {
        CancelToken token;
        auto r = execute_http_request({}, c, db_->locker(), token, names);
        EXPECT_TRUE(r) << r.error();
        return r ? json::parse(r->body) : json();
    };
    store_cookies(db_->conn(), "", std::nullopt, "http://bank.example/", {"bank=1"}, 1, 1);
    // User-info that names a host: the exchange is with evil.example, for
    // the jar as for the connection.
    auto rec = call({"GET", "http://@bank.example@evil.example:" + port + "/echo?sc=evil%3D1"});
    EXPECT_TRUE(received(rec, "cookie").empty());
    EXPECT_EQ(received(rec, "host"), std::vector<std::string>{"evil.example:" + port});
    EXPECT_EQ(cookie_header_for(db_->conn(), "", "bank.example", "/", false, 2).value(), "bank=1");
    EXPECT_EQ(cookie_header_for(db_->conn(), "", "evil.example", "/", false, 2).value(), "evil=1");
    // A name that begins like an address is another host: credentials stay behind.
    const std::map<std::string, std::string> creds{{"Authorization", "Bearer t"}, {"Cookie", "mine=1"}};
    rec = call({"GET", server_->http("/redirect?status=302&to=http://127.0.0.1.evil.example:" + port + "/echo"),
                std::nullopt, std::nullopt, creds});
    EXPECT_EQ(received(rec, "host"), std::vector<std::string>{"127.0.0.1.evil.example:" + port});
    EXPECT_TRUE(received(rec, "authorization").empty());
    // Only the jar's own cookie of the parent domain, not the caller's.
    EXPECT_EQ(received(rec, "cookie"), std::vector<std::string>{"evil=1"});
    // An address followed by more host text is no URL at all.
    EXPECT_EQ(run({"GET", "http://[::1]x/"}).error(), "builder error");
    const std::pair<const char*, const char*> bad_locations[] = {
        {"http://[::1]x/", "invalid IPv6 address"},
        {"http://256.256.256.256/x", "invalid IPv4 address"},
        {"http://xn--a/x", "invalid international domain name"}};
    for (auto [to, why] : bad_locations) {
        auto r = run({"GET", server_->http("/redirect?status=302&to=") + to});
        ASSERT_FALSE(r) << to;
        EXPECT_EQ(r.error(), std::string("invalid redirect Location ") + to + ": " + why);
    }
}

TEST_F(Executor, ManyCallsAtOnceEachCancellable) {
    constexpr int kCalls = 40;
    std::vector<std::shared_ptr<CancelToken>> tokens;
    std::mutex m;
    std::vector<std::string> answers;
    auto calls = std::make_shared<CallRegistry>();
    for (int i = 0; i < kCalls; ++i) {
        tokens.push_back(std::make_shared<CancelToken>());
        start_http_request(
            {}, {"GET", server_->http("/hold")}, db_->locker(), tokens.back(), [](std::function<void()> fn) { fn(); },
            [&](HttpResult r) {
                std::lock_guard l(m);
                answers.push_back(r ? "response" : r.error());
            },
            {}, calls);
    }
    // Every call is on the wire at once, none waiting for another.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RequestLoop::shared().active() < static_cast<std::size_t>(kCalls) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(RequestLoop::shared().active(), static_cast<std::size_t>(kCalls));
    EXPECT_EQ(calls->size(), static_cast<std::size_t>(kCalls));
    for (auto& t : tokens) t->cancel();
    EXPECT_EQ(calls->size(), 0u);
    std::lock_guard l(m);
    EXPECT_EQ(answers, std::vector<std::string>(kCalls, kRequestCancelled));
    // A cancel before the start ends the call before anything is sent.
    auto early = std::make_shared<CancelToken>();
    early->cancel();
    std::string got;
    start_http_request(
        {}, {"GET", server_->http("/hold")}, db_->locker(), early, [](std::function<void()> fn) { fn(); },
        [&](HttpResult r) { got = r.error(); });
    EXPECT_EQ(got, kRequestCancelled);
}

// Each owner's exit ends its own calls, the ones under way and any started
// later, and leaves another owner's alone.
TEST_F(Executor, EndingTheCallsOfOneOwnerLeavesAnothersRunning) {
    auto mine = std::make_shared<CallRegistry>();
    auto theirs = std::make_shared<CallRegistry>();
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::string> answers;
    auto start = [&](const std::string& name, const std::string& path, std::shared_ptr<CallRegistry> calls) {
        start_http_request(
            {}, {"GET", server_->http(path)}, db_->locker(), std::make_shared<CancelToken>(),
            [](std::function<void()> fn) { fn(); },
            [&, name](HttpResult r) {
                std::lock_guard l(m);
                answers[name] = r ? std::to_string(r->status) : r.error();
                cv.notify_all();
            },
            {}, std::move(calls));
    };
    start("mine", "/hold", mine);
    start("theirs", "/hold", theirs);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((mine->size() < 1 || theirs->size() < 1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(mine->size(), 1u);
    ASSERT_EQ(theirs->size(), 1u);

    mine->cancel_all();
    start("mine later", "/echo", mine);
    start("theirs later", "/echo", theirs);
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return answers.size() == 3; }));
    EXPECT_EQ(answers["mine"], kRequestCancelled);
    EXPECT_EQ(answers["mine later"], kRequestCancelled);
    EXPECT_EQ(answers["theirs later"], "200");
    EXPECT_EQ(answers.count("theirs"), 0u) << "the other owner's call still waits";
    EXPECT_EQ(theirs->size(), 1u);
    l.unlock();
    theirs->cancel_all();
    l.lock();
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return answers.size() == 4; }));
    EXPECT_EQ(answers["theirs"], kRequestCancelled);
}

TEST_F(Executor, IgnoresProxiesFromTheEnvironment) {
    int dead = free_port();
    std::string p = "http://127.0.0.1:" + std::to_string(dead);
    setenv("http_proxy", p.c_str(), 1);
    setenv("HTTPS_PROXY", p.c_str(), 1);
    setenv("ALL_PROXY", p.c_str(), 1);
    HttpRequestOptions spaces;
    spaces.proxy = "   ";
    auto r = run({"GET", server_->http("/echo")}, spaces);
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("ALL_PROXY");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
}

TEST_F(Executor, RedirectMethodsAndBodies) {
    struct Case {
        const char* method;
        const char* path;
        bool original;
        const char* want_method;
        const char* want_body;
    };
    const Case cases[] = {
        {"POST", "/redirect?status=301&to=/echo", false, "GET", ""},
        {"POST", "/redirect?status=302&to=/echo", true, "POST", "payload"},
        {"POST", "/redirect?status=307&to=/echo", false, "POST", "payload"},
        {"PUT", "/redirect?status=308&to=/echo", false, "PUT", "payload"},
        {"PUT", "/redirect?status=303&to=/echo", false, "GET", ""},
        {"POST", "/redirect?status=303&to=%2Fredirect%3Fstatus%3D307%26to%3D%2Fecho", false, "GET", ""},
    };
    for (const auto& c : cases) {
        HttpRequestOptions o;
        o.follow_original_method = c.original;
        auto r = ok({c.method, server_->http(c.path), std::string("payload"), std::nullopt,
                     std::map<std::string, std::string>{{"Content-Type", "text/plain"}}},
                    o);
        auto rec = json::parse(r.body);
        EXPECT_EQ(rec["method"], c.want_method) << c.path;
        EXPECT_EQ(rec["body"], c.want_body) << c.path;
        EXPECT_EQ(received(rec, "content-type").empty(), std::string(c.want_body).empty()) << c.path;
    }
    auto head = ok({"HEAD", server_->http("/redirect?status=303&to=/echo")});
    EXPECT_EQ(head.status, 200);
    for (int code : {300, 304, 305}) {
        auto r = ok({"GET", server_->http("/status?code=" + std::to_string(code) + "&to=/echo")});
        EXPECT_EQ(r.status, code);
    }
    HttpRequestOptions nofollow;
    nofollow.follow_redirects = false;
    auto r = ok({"GET", server_->http("/redirect?status=301&to=/echo&sc=n%3D1")}, nofollow);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.headers["location"], "/echo");
    EXPECT_EQ(r.set_cookie_headers, std::vector<std::string>{"n=1"});
    EXPECT_EQ(cookie_header_for(db_->conn(), "", "127.0.0.1", "/", false, 0).value(), "n=1");
}

TEST_F(Executor, RedirectLimitAndCookiesAlongTheChain) {
    HttpRequestOptions o;
    o.max_redirects = 2;
    auto r = run({"GET", server_->http("/chain/3")}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Exceeded the maximum number of redirects (2). The server may be stuck in a redirect loop.");
    EXPECT_EQ(cookie_header_for(db_->conn(), "", "127.0.0.1", "/", false, 0).value(), "c3=1; c2=1");
    o.max_redirects = 3;
    auto full = ok({"GET", server_->http("/chain/3")}, o);
    // Each hop carried the cookies of the hops before it.
    EXPECT_EQ(received(json::parse(full.body), "cookie"), std::vector<std::string>{"c3=1; c2=1; c1=1"});
    EXPECT_EQ(full.set_cookie_headers, std::vector<std::string>{"c0=1; Path=/"});
    // An empty Location loops on the same URL until the limit.
    o.max_redirects = 1;
    EXPECT_EQ(run({"GET", server_->http("/redirect?status=302&to=")}, o).error().rfind("Exceeded", 0), 0u);
    HttpRequestOptions jarless;
    jarless.disable_cookie_jar = true;
    TestDb fresh;
    CancelToken tok;
    auto j = execute_http_request(jarless, {"GET", server_->http("/chain/1")}, fresh.locker(), tok);
    ASSERT_TRUE(j);
    EXPECT_TRUE(received(json::parse(j->body), "cookie").empty());
    EXPECT_EQ(cookie_header_for(fresh.conn(), "", "127.0.0.1", "/", false, 0).value(), "");
}

TEST_F(Executor, LocationsThatCannotBeFollowed) {
    // "http://:80/" has no host.
    auto r = run({"GET", server_->http("/redirect?status=302&rawto=aHR0cDovLzo4MC8=")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid redirect Location http://:80/: empty host");
    // A byte outside plain text makes the redirect the final response.
    auto raw = ok({"GET", server_->http("/redirect?status=302&rawto=L2Vj6G8=")});
    EXPECT_EQ(raw.status, 302);
    EXPECT_EQ(raw.headers["location"], "");
    // A relative Location with blanks is trimmed; query and fragment go.
    auto rel = ok({"GET", server_->http("/redirect?status=302&to=%20/echo%20&x=1#frag")});
    EXPECT_EQ(json::parse(rel.body)["url"], "/echo");
}

TEST_F(Executor, CrossHostDropsCredentialsAndRefererRules) {
    const std::map<std::string, std::string> creds{
        {"Authorization", "Bearer t"}, {"Cookie", "mine=1"}, {"Referer", "https://caller/"}};
    std::string to_other = "http://localhost:" + std::to_string(server_->http_port) + "/echo";
    std::string url = server_->http("/redirect?status=302&to=" + to_other);
    auto r = ok({"GET", url, std::nullopt, std::nullopt, creds});
    auto rec = json::parse(r.body);
    EXPECT_TRUE(received(rec, "authorization").empty());
    EXPECT_TRUE(received(rec, "cookie").empty());
    EXPECT_EQ(received(rec, "referer"), std::vector<std::string>{url});
    HttpRequestOptions keep;
    keep.follow_auth_header = true;
    keep.remove_referer_on_redirect = true;
    rec = json::parse(ok({"GET", url, std::nullopt, std::nullopt, creds}, keep).body);
    EXPECT_EQ(received(rec, "authorization"), std::vector<std::string>{"Bearer t"});
    EXPECT_TRUE(received(rec, "cookie").empty());
    EXPECT_TRUE(received(rec, "referer").empty());
    // The same host in other letters keeps both.
    std::string same = "http://127.0.0.1:" + std::to_string(server_->http_port) + "/echo";
    rec = json::parse(
        ok({"GET", server_->http("/redirect?status=307&to=" + same), std::nullopt, std::nullopt, creds}).body);
    EXPECT_EQ(received(rec, "authorization"), std::vector<std::string>{"Bearer t"});
    EXPECT_EQ(received(rec, "cookie"), std::vector<std::string>{"mine=1"});
    // https -> http sends no Referer at all.
    HttpRequestOptions insecure;
    insecure.verify_ssl = false;
    rec = json::parse(ok({"GET", server_->https("/redirect?status=302&to=" + same)}, insecure).body);
    EXPECT_TRUE(received(rec, "referer").empty());
}

// A call carrying a credential for one origin (an outside store's token, a
// client secret in a form) asks for same-origin redirects only: a redirect to
// another port of the same host is another origin and ends the call before
// anything reaches it, whatever the status; one within the origin is followed.
TEST_F(Executor, SameOriginRedirectsOnlyWhenAsked) {
    RawPeer other("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port);
    HttpRequestOptions guarded;
    guarded.same_origin_redirects = true;
    const std::map<std::string, std::string> token{{"X-Vault-Token", "hvs.secret"}};
    const std::map<std::string, std::string> form{{"Content-Type", "application/x-www-form-urlencoded"}};
    const std::string secret_form = "grant_type=client_credentials&client_id=c&client_secret=s3cret";
    for (int status : {301, 302, 303, 307, 308}) {
        std::string url = server_->http("/redirect?status=" + std::to_string(status) + "&to=" + elsewhere + "/take");
        auto get = run({"GET", url, std::nullopt, std::nullopt, token}, guarded);
        ASSERT_FALSE(get) << status;
        EXPECT_EQ(get.error(),
                  "the server redirected to another origin (" + elsewhere + "); the request was not sent there");
        auto post = run({"POST", url, secret_form, std::nullopt, form}, guarded);
        ASSERT_FALSE(post) << status;
        EXPECT_NE(post.error().find(elsewhere), std::string::npos) << post.error();
    }
    // The scheme and the host name count as well as the port.
    std::string by_name = "http://localhost:" + std::to_string(server_->http_port) + "/echo";
    auto named =
        run({"GET", server_->http("/redirect?status=302&to=" + by_name), std::nullopt, std::nullopt, token}, guarded);
    ASSERT_FALSE(named);
    EXPECT_NE(named.error().find("(http://localhost:"), std::string::npos) << named.error();
    EXPECT_TRUE(other.heads().empty());

    // Within the origin a 307 carries the token and the form on.
    auto same = ok({"POST", server_->http("/redirect?status=307&to=/echo"), secret_form, std::nullopt,
                    std::map<std::string, std::string>{{"X-Vault-Token", "hvs.secret"}}},
                   guarded);
    auto rec = json::parse(same.body);
    EXPECT_EQ(rec["body"], secret_form);
    EXPECT_EQ(received(rec, "x-vault-token"), std::vector<std::string>{"hvs.secret"});

    // Without the option the other origin is reached (and is why it exists).
    auto open =
        ok({"GET", server_->http("/redirect?status=302&to=" + elsewhere + "/take"), std::nullopt, std::nullopt, token});
    EXPECT_EQ(open.body, "ok");
    ASSERT_EQ(other.heads().size(), 1u);
    EXPECT_NE(other.heads()[0].find("X-Vault-Token: hvs.secret"), std::string::npos);
}

TEST_F(Executor, ResponseHeadersBodiesAndDecoding) {
    auto r = ok({"GET", server_->http("/repeat-headers")});
    EXPECT_EQ(r.headers["x-a"], "1, 2");
    EXPECT_EQ(r.headers["x-bin"], "");
    EXPECT_EQ(r.set_cookie_headers, (std::vector<std::string>{"a=1", "b=2"}));
    auto bin = ok({"GET", server_->http("/bytes")});
    EXPECT_TRUE(bin.is_base64);
    EXPECT_EQ(bin.body, "//4AQQ==");
    EXPECT_EQ(bin.size, 4u);
    const std::pair<const char*, const char*> coded[] = {
        {"gzip,br", "hello decoded world"}, {"deflate", "hello decoded world"}, {"rawdeflate", "hello decoded world"}};
    for (auto [chain, want] : coded) {
        auto d = ok({"GET", server_->http(std::string("/encoded?chain=") + chain)});
        EXPECT_EQ(d.body, want) << chain;
        EXPECT_EQ(d.size, std::string(want).size());
    }
    auto corrupt = ok({"GET", server_->http("/encoded?chain=corrupt&header=gzip")});
    EXPECT_EQ(corrupt.body, "not compressed at all");
    ExecutorLimits small;
    small.decoded_body_cap = 1 << 20;
    auto bomb = run({"GET", server_->http("/bomb?mb=4")}, {}, small);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().rfind("error decoding response body", 0), 0u) << bomb.error();
    auto empty = ok({"GET", server_->http("/status?code=204")});
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.size, 0u);
}

TEST_F(Executor, DecodesLikeCurl) {
    if (may_skip_without("curl")) GTEST_SKIP() << "curl is not installed";
    for (const char* chain : {"gzip", "deflate", "br", "gzip,br", "br,gzip"}) {
        std::string url = server_->http(std::string("/encoded?chain=") + chain + "&text=oracle%20text");
        std::string cmd = "curl -s --compressed '" + url + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string want;
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) want.append(buf, n);
        pclose(p);
        EXPECT_EQ(ok({"GET", url}).body, want) << chain;
    }
}

TEST_F(Executor, TimeLimitsPerHop) {
    HttpRequestOptions o;
    o.timeout_ms = 400;
    auto head = run({"GET", server_->http("/hold")}, o);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), "error sending request for url (" + server_->http("/hold") + "): timed out");
    auto body = run({"GET", server_->http("/slow-body")}, o);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "request or response body error for url (" + server_->http("/slow-body") + "): timed out");
    auto refused = run({"GET", "http://127.0.0.1:" + std::to_string(free_port()) + "/"});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("error sending request for url (http://127.0.0.1:"), std::string::npos);
    EXPECT_TRUE(refused.error().ends_with("): connection refused")) << refused.error();
}

TEST_F(Executor, CancelWhileWaitingForHeadOrBody) {
    for (const char* path : {"/hold", "/slow-body"}) {
        CancelToken token;
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            token.cancel();
        });
        auto start = std::chrono::steady_clock::now();
        auto r = execute_http_request({}, {"GET", server_->http(path)}, db_->locker(), token);
        t.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kRequestCancelled) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST_F(Executor, TlsChecksAndProtocolPins) {
    auto strict = run({"GET", server_->https("/echo")});
    ASSERT_FALSE(strict);
    EXPECT_TRUE(strict.error().ends_with("): certificate")) << strict.error();
    HttpRequestOptions o;
    o.verify_ssl = false;
    EXPECT_EQ(json::parse(ok({"GET", server_->https("/echo")}, o).body)["httpVersion"], "1.1");
    EXPECT_EQ(json::parse(ok({"GET", server_->h2("/echo")}, o).body)["httpVersion"], "2.0");
    o.http_version = " http2 ";
    auto pinned = run({"GET", server_->https("/echo")}, o);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().rfind("error sending request for url (", 0), 0u) << pinned.error();
    EXPECT_EQ(json::parse(ok({"GET", server_->h2("/echo")}, o).body)["httpVersion"], "2.0");
    EXPECT_EQ(json::parse(ok({"GET", server_->h2c("/echo")}, o).body)["httpVersion"], "2.0");
    o.http_version = "http1";
    EXPECT_EQ(json::parse(ok({"GET", server_->h2("/echo")}, o).body)["httpVersion"], "1.1");
    o.http_version = "HTTP2";
    EXPECT_EQ(json::parse(ok({"GET", server_->h2("/echo")}, o).body)["httpVersion"], "2.0");
}

TEST_F(Executor, TlsVersionLimitsAgainstOpensslServer) {
    int port = free_port();
    platform::test_support::TempDir dir;
    auto cert = make_cert(dir.path());
    Child s({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert.cert.string(), "-key",
             cert.key.string(), "-tls1_2", "-www", "-quiet"});
    ASSERT_TRUE(wait_for_port(port, 5000));
    std::string url = "https://localhost:" + std::to_string(port) + "/";
    HttpRequestOptions o;
    o.verify_ssl = false;
    EXPECT_EQ(ok({"GET", url}, o).status, 200);
    o.tls_disabled_protocols = {"TLSv1.2"};
    auto r = run({"GET", url}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("error sending request for url (" + url + ")", 0), 0u) << r.error();
    o.tls_disabled_protocols = {"tlsv1.3", "SSLv3"};
    EXPECT_EQ(ok({"GET", url}, o).status, 200);
}

TEST_F(Executor, ProxyWithBasicCredentials) {
    if (may_skip_without("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
    platform::test_support::TempDir dir;
    int port = free_port();
    auto conf = dir.path() / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                        << "BasicAuth user s3cret\nConnectPort " << server_->https_port << "\n"
                        << "Allow 127.0.0.1\nLogLevel Critical\n";
    Child proxy({"tinyproxy", "-d", "-c", conf.string()}, false);
    ASSERT_TRUE(wait_for_port(port, 5000));
    HttpRequestOptions o;
    o.proxy = " http://user:s3cret@127.0.0.1:" + std::to_string(port) + " ";
    o.verify_ssl = false;
    EXPECT_EQ(json::parse(ok({"GET", server_->http("/echo")}, o).body)["url"], "/echo");
    EXPECT_EQ(json::parse(ok({"GET", server_->https("/echo")}, o).body)["url"], "/echo");
    o.proxy = "127.0.0.1:" + std::to_string(port);
    auto denied = run({"GET", server_->http("/echo")}, o);
    ASSERT_TRUE(denied) << denied.error();
    EXPECT_EQ(denied->status, 407);
}

TEST_F(Executor, MultipartForm) {
    platform::test_support::TempDir dir;
    auto file = dir.path() / "up.bin";
    std::ofstream(file, std::ios::binary) << std::string("A\0B", 3);
    std::vector<FormDataPart> parts = {{" a ", "File", std::string("x"), std::nullopt},
                                       {"   ", "text", std::string("dropped"), std::nullopt},
                                       {"gone", "file", std::nullopt, (dir.path() / "missing").string()},
                                       {"f", "file", std::nullopt, file.string()},
                                       {"q\"n", "text", std::nullopt, std::nullopt}};
    auto r = ok({"POST", server_->http("/redirect?status=307&to=/echo"), std::string("raw ignored"), parts});
    auto rec = json::parse(r.body);
    auto ct = received(rec, "content-type");
    ASSERT_EQ(ct.size(), 1u);
    std::string b = ct[0].substr(ct[0].find("boundary=") + 9);
    std::string want = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--" + b +
                       "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"up.bin\"\r\n\r\n" +
                       std::string("A\0B", 3) + "\r\n--" + b +
                       "\r\nContent-Disposition: form-data; name=\"q%22n\"\r\n\r\n\r\n--" + b + "--\r\n";
    EXPECT_EQ(rec["body"].get<std::string>(), want);
    auto empty = ok({"POST", server_->http("/echo"), std::string("raw"), std::vector<FormDataPart>{}});
    auto erec = json::parse(empty.body);
    EXPECT_EQ(erec["body"].get<std::string>().find("raw"), std::string::npos);
}

}  // namespace
}  // namespace brevane_lib::infrastructure::http
