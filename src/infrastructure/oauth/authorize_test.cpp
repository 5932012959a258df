#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "infrastructure/http/url.hpp"
#include "infrastructure/oauth/authorize.hpp"
#include "infrastructure/oauth/token_request.hpp"
#include "support/net/test_support/raw_client.hpp"

using namespace brevane_lib::infrastructure::oauth;
using brevane_lib::support::net::testing::Raw;
using namespace std::chrono_literals;

namespace {

// A port nobody listens on right now.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::map<std::string, std::string> query_of(const std::string& url) {
    auto u = brevane_lib::infrastructure::http::parse_url(url);
    std::map<std::string, std::string> out;
    for (auto& [k, v] : form_parse(u->query.value_or(""))) out[k] = v;
    return out;
}

AuthorizeArgs args(std::string redirect) {
    AuthorizeArgs a;
    a.auth_url = " https://idp.test/authorize?prompt=login ";
    a.client_id = "cid";
    a.redirect_uri = std::move(redirect);
    return a;
}

}  // namespace

TEST(Pkce, MatchesTheRfcExample) {
    EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The example's verifier is the Base64url of its 32 octets.
    const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                    22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    EXPECT_EQ(base64url(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets)),
              "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(random_url_token(24).size(), 32u);
    EXPECT_EQ(random_url_token(48).size(), 64u);
    EXPECT_NE(random_url_token(24), random_url_token(24));
}

TEST(Authorize, TheAuthorizationUrl) {
    auto a = args("http://127.0.0.1:1/cb");
    a.scope = "";
    a.pkce = true;
    a.response_type = "token";
    a.extra_params = {{" a ", "1", "url", std::nullopt},
                      {"b", "2", "body", std::nullopt},
                      {"c", "3", "url", false},
                      {"client_id", "again", "url", std::nullopt}};
    auto p = prepare_authorization(a);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->state.size(), 32u);
    ASSERT_TRUE(p->verifier);
    const std::string expected_start =
        "https://idp.test/"
        "authorize?prompt=login&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcb&response_type=token&state=" +
        p->state + "&code_challenge=" + pkce_challenge_s256(*p->verifier) +
        "&code_challenge_method=S256&+a+=1&client_id=again";
    EXPECT_EQ(p->url, expected_start);

    auto b = args("x");
    b.state = "given";
    b.scope = "openid email";
    auto q = prepare_authorization(b);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->state, "given");
    EXPECT_FALSE(q->verifier);
    EXPECT_EQ(query_of(q->url)["scope"], "openid email");
    EXPECT_EQ(query_of(q->url).count("code_challenge"), 0u);

    auto bad = args("x");
    bad.auth_url = "not a url";
    auto e = prepare_authorization(bad);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with("invalid authorization URL: ")) << e.error();
}

TEST(Authorize, ReadingTheRedirect) {
    PreparedAuthorization p{"u", "S", std::string("V")};
    struct Case {
        const char* url;
        bool implicit;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/cb?code=abc&state=S", false, R"({"code":"abc","state":"S","pkceVerifier":"V"})"},
        {"http://127.0.0.1:1/cb?code=a&code=b&state=S", false, R"({"code":"b","state":"S","pkceVerifier":"V"})"},
        {"http://127.0.0.1:1/cb?code=abc", false, "state mismatch \u2014 possible CSRF, discarding response"},
        {"http://127.0.0.1:1/cb?error=x&state=T", false, "state mismatch \u2014 possible CSRF, discarding response"},
        {"http://127.0.0.1:1/cb?error=access_denied&state=S&code=c", false, "authorization denied: access_denied "},
        {"http://127.0.0.1:1/cb?error=e&error_description=no+way&state=S", false, "authorization denied: e no way"},
        {"http://127.0.0.1:1/cb?state=S", false, "redirect did not include an authorization code"},
        {"http://127.0.0.1:1/cb#access_token=t&token_type=bearer&state=S", true,
         R"({"fragmentParams":{"access_token":"t","state":"S","token_type":"bearer"},"state":"S","pkceVerifier":"V"})"},
        {"http://127.0.0.1:1/cb#state=S&a=1#b=2", true,
         R"({"fragmentParams":{"a":"1","state":"S"},"state":"S","pkceVerifier":"V"})"},
    };
    for (const auto& c : cases) {
        auto r = read_redirect(c.url, p, c.implicit);
        EXPECT_EQ(r ? authorize_result_to_json(*r).dump() : r.error(), c.expected) << c.url;
    }
}

TEST(Authorize, RefusalsBeforeAnythingIsOpened) {
    bool opened = false;
    LoopbackOptions o;
    o.open = [&](const std::string&) -> std::expected<void, std::string> {
        opened = true;
        return {};
    };
    auto implicit = args("http://127.0.0.1:1/cb");
    implicit.response_type = "token";
    implicit.use_browser = true;
    EXPECT_EQ(run_authorize(implicit, nullptr, o).error(),
              "Implicit grant cannot use the system browser: the token fragment never reaches the app. Use the "
              "built-in window instead.");
    const std::pair<const char*, const char*> refusals[] = {
        {"http://localhost/cb", "browser-mode authorization requires an explicit port in the redirect URI"},
        {"http://127.0.0.1:80/cb", "browser-mode authorization requires an explicit port in the redirect URI"},
        {"http://[::1]:5000/cb", "browser-mode authorization requires a loopback (127.0.0.1/localhost) redirect URI"},
        {"http://127.0.0.2:5000/cb",
         "browser-mode authorization requires a loopback (127.0.0.1/localhost) redirect URI"},
    };
    for (const auto& [uri, text] : refusals) EXPECT_EQ(wait_for_loopback_redirect(uri, "https://x/", o).error(), text);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(wait_for_loopback_redirect("::", "https://x/", o).error().starts_with("invalid redirect URI: "));
}

TEST(Authorize, LoopbackListenerWaitsThroughStrayAndSplitRequests) {
    const auto port = free_port();
    const std::string redirect = "http://localhost:" + std::to_string(port) + "/cb";
    LoopbackOptions o;
    o.head_limit = 300ms;
    o.wait = 20s;
    std::promise<void> opened;
    o.open = [&](const std::string& url) -> std::expected<void, std::string> {
        EXPECT_EQ(url, "https://idp.test/");
        opened.set_value();
        return {};
    };
    auto waiting =
        std::async(std::launch::async, [&] { return wait_for_loopback_redirect(redirect, "https://idp.test/", o); });
    opened.get_future().wait();

    // An idle connection that never sends is closed after its short limit and holds nothing up.
    Raw idle(port);
    // A stray request outside the redirect path gets the page and is ignored.
    Raw icon(port);
    icon.send("GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string page = icon.read(2s, "</html>");
    // The answer, byte for byte: these header lines, in this order.
    const auto head_end = page.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << page;
    const std::string body = page.substr(head_end + 4);
    EXPECT_EQ(page.substr(0, head_end + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(body.find("return to Brevane"), std::string::npos);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(idle.closes_within(3s));

    // The real redirect, split over two packets.
    Raw real(port);
    real.send("GET /cb?code=abc&state=xyz HTT");
    std::this_thread::sleep_for(100ms);
    real.send("P/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_NE(real.read(2s, "</html>").find("Brevane"), std::string::npos);
    auto r = waiting.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "http://localhost:" + std::to_string(port) + "/cb?code=abc&state=xyz");
    // Nothing listens on the port any more.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST(Authorize, LoopbackErrorsPortInUseAndTimeOut) {
    const auto port = free_port();
    LoopbackOptions o;
    o.wait = 300ms;
    o.open = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto first = std::async(std::launch::async, [&] { return wait_for_loopback_redirect(redirect, "https://i/", o); });
    std::this_thread::sleep_for(100ms);
    auto second = wait_for_loopback_redirect(redirect, "https://i/", o);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("failed to bind loopback port " + std::to_string(port) + ": "))
        << second.error();
    EXPECT_EQ(first.get().error(), "authorization timed out");

    LoopbackOptions no_browser = o;
    no_browser.open = [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no handler"));
    };
    EXPECT_EQ(wait_for_loopback_redirect(redirect, "https://i/", no_browser).error(),
              "failed to open browser: no handler");
}

TEST(Authorize, BrowserModeEndToEndWithAnErrorRedirect) {
    const auto port = free_port();
    auto a = args("http://127.0.0.1:" + std::to_string(port) + "/cb");
    a.use_browser = true;
    LoopbackOptions o;
    o.wait = 10s;
    // Plays the browser: follows the authorization URL back to the redirect with the state it was given.
    o.open = [&](const std::string& url) -> std::expected<void, std::string> {
        auto q = query_of(url);
        std::thread([port, state = q["state"]] {
            Raw c(port);
            c.send("GET /cb?error=access_denied&state=" + state + " HTTP/1.1\r\n\r\n");
            c.read(2s, "</html>");
        }).detach();
        return {};
    };
    auto r = run_authorize(a, nullptr, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "authorization denied: access_denied ");

    a.use_browser = false;
    EXPECT_NE(run_authorize(a, nullptr, o).error().find("system browser"), std::string::npos);
}

// The wait would last minutes; a cancel from another thread ends it at once,
// frees the port, and a cancel that comes before the page is shown keeps the
// page from being opened at all.
TEST(Authorize, ACancelledLoopbackWaitEndsAtOnceAndFreesThePort) {
    const auto port = free_port();
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/cb";
    LoopbackOptions o;
    o.wait = 600s;
    o.state = std::make_shared<LoopbackWait>();
    std::promise<void> shown;
    o.open = [&](const std::string&) -> std::expected<void, std::string> {
        shown.set_value();
        return {};
    };
    auto waiting =
        std::async(std::launch::async, [&] { return wait_for_loopback_redirect(redirect, "https://i/", o); });
    shown.get_future().wait();
    o.state->cancel();
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), "authorization cancelled");

    LoopbackOptions early;
    early.state = std::make_shared<LoopbackWait>();
    early.state->cancel();
    bool opened = false;
    early.open = [&](const std::string&) -> std::expected<void, std::string> {
        opened = true;
        return {};
    };
    // Binding the same port again shows the first listener let it go.
    EXPECT_EQ(wait_for_loopback_redirect(redirect, "https://i/", early).error(), "authorization cancelled");
    EXPECT_FALSE(opened);
}
