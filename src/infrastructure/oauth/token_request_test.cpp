#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "infrastructure/oauth/token_request.hpp"
#include "support/net/server.hpp"

using namespace brevane_lib::infrastructure::oauth;
namespace net = brevane_lib::support::net;

namespace {

std::string form_text(const TokenRequest& r) { return r.body(); }

std::string header(const TokenRequest& r, const std::string& name) {
    std::string out;
    for (const auto& [k, v] : r.headers)
        if (k == name) out += (out.empty() ? "" : "|") + v;
    return out;
}

// A token endpoint on loopback that answers what the test sets and keeps the requests it got.
struct Endpoint {
    std::mutex m;
    std::vector<net::Request> seen;
    std::function<net::Response(const net::Request&)> answer;
    std::unique_ptr<net::Server> server;
    Endpoint() {
        net::ServerOptions o;
        o.handler = [this](net::Request& req, net::Reply reply) {
            std::function<net::Response(const net::Request&)> a;
            {
                std::lock_guard l(m);
                seen.push_back(req);
                a = answer;
            }
            reply(a ? a(req) : net::Response::text(500, "no answer set"));
        };
        server = std::make_unique<net::Server>(std::move(o));
        auto s = server->start();
        if (!s) throw std::runtime_error(s.error());
    }
    std::string url(const std::string& path = "/token") const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + path;
    }
    std::size_t count() {
        std::lock_guard l(m);
        return seen.size();
    }
};

}  // namespace

TEST(TokenRequest, FormsOfTheThreeGrants) {
    ExchangeCodeArgs ex{"https://p/t", "c 1",        "http://127.0.0.1:9/cb", std::string(),
                        "cid",         std::nullopt, "basic_header",          {}};
    auto r = build_exchange_code_request(ex);
    EXPECT_EQ(form_text(r),
              "grant_type=authorization_code&code=c+1&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&code_verifier=");
    // Basic without a secret: the id and a colon; nothing in the form.
    EXPECT_EQ(header(r, "Authorization"), "Basic Y2lkOg==");
    EXPECT_EQ(header(r, "Content-Type"), "application/x-www-form-urlencoded");

    FetchTokenArgs cc{"https://p/t",
                      "client_credentials",
                      std::string(),
                      std::string("u"),
                      std::nullopt,
                      "cid",
                      std::string(),
                      "body",
                      {}};
    EXPECT_EQ(form_text(build_fetch_token_request(cc)), "grant_type=client_credentials&client_id=cid");

    FetchTokenArgs pw{"https://p/t",
                      "password",
                      std::string("a b"),
                      std::nullopt,
                      std::string("p&w"),
                      "cid",
                      std::string("s"),
                      "body",
                      {{"scope", "extra", "body", std::nullopt}}};
    EXPECT_EQ(form_text(build_fetch_token_request(pw)),
              "grant_type=password&scope=a+b&username=&password=p%26w&client_id=cid&client_secret=s&scope=extra");

    RefreshTokenArgs rf{"https://p/t", "rt", "cid", std::string("s"), "basic_header", {}};
    EXPECT_EQ(form_text(build_refresh_token_request(rf)), "grant_type=refresh_token&refresh_token=rt");
}

TEST(TokenRequest, ExtraParametersGoWhereTheySay) {
    FetchTokenArgs a{"https://p/t?x=1#frag",
                     "client_credentials",
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     "c",
                     std::nullopt,
                     "basic_header",
                     {{"aud", "a b", "url", std::nullopt},
                      {"skip", "1", "URL", std::nullopt},
                      {"off", "1", "url", false},
                      {"  ", "1", "url", std::nullopt},
                      {"Accept", "text/plain", "header", std::nullopt},
                      {"Content-Type", "application/json", "header", std::nullopt},
                      {"b", "2", "body", std::nullopt}}};
    auto r = build_fetch_token_request(a);
    EXPECT_EQ(r.url, "https://p/t?x=1&aud=a+b#frag");
    EXPECT_EQ(header(r, "Accept"), "application/json|text/plain");
    // The parameter's Content-Type stays and the body is still the form.
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    EXPECT_EQ(form_text(r), "grant_type=client_credentials&b=2");
    // Without a scheme the URL is left alone and the send reports it.
    EXPECT_EQ(append_url_params("p/t", a.extra_params), "p/t");
}

TEST(TokenRequest, ReadingTheAnswer) {
    struct Case {
        unsigned status;
        std::string body;
        std::string expected;  // JSON of the result, or "error: ..."
    };
    const std::string long_page = "<html>" + std::string(600, 'x') + "</html>";
    const std::vector<Case> cases = {
        {200, R"( {"access_token":"a","token_type":"Bearer","expires_in":3600,"other":1} )",
         R"({"accessToken":"a","tokenType":"Bearer","expiresIn":3600})"},
        {200, "access_token=a&token_type=bearer&scope=x+y",
         R"({"accessToken":"a","tokenType":"bearer","scope":"x y"})"},
        {200, R"({"access_token":"a","expires_in":"3600"})", R"({"accessToken":"a","expiresIn":3600})"},
        {200, R"({"access_token":"a","expires_in":3600.0})", R"({"accessToken":"a"})"},
        {200, R"({"access_token":"a","expires_in":"36 00"})", R"({"accessToken":"a"})"},
        {200, R"({"access_token":"a","expires_in":-5,"refresh_token":7})", R"({"accessToken":"a","expiresIn":-5})"},
        {200, R"({"access_token":"a","expires_in":99999999999999999999})", R"({"accessToken":"a"})"},
        {200, R"({"error":"x"})", "error: token response missing access_token"},
        {200, "", "error: token response missing access_token"},
        {200, R"([1])", "error: token response missing access_token"},
        {400, R"({"error":"invalid_grant","error_description":"expired"})", "error: invalid_grant: expired"},
        {400, R"({"error":"invalid_client"})",
         R"(error: invalid_client (400 Bad Request): {"error":"invalid_client"})"},
        {400, "error=unsupported_grant_type",
         "error: unsupported_grant_type (400 Bad Request): error=unsupported_grant_type"},
        {500, long_page, "error: token_request_failed (500 Internal Server Error): " + long_page.substr(0, 500)},
        {599, "", "error: token_request_failed (599 <unknown status code>): "},
        {400, R"({"error":""})", R"(error:  (400 Bad Request): {"error":""})"},
    };
    for (const auto& c : cases) {
        auto r = read_token_response(c.status, c.body);
        std::string got = r ? token_result_to_json(*r).dump() : "error: " + r.error();
        EXPECT_EQ(got, c.expected) << c.status << " " << c.body.substr(0, 60);
    }
}

TEST(TokenRequest, SendsOverTheWireAndFollowsSameOriginRedirectsOnly) {
    Endpoint ep;
    ep.answer = [](const net::Request& req) {
        if (req.path == "/moved") {
            net::Response r = net::Response::text(307, "");
            r.set("Location", "/token");
            return r;
        }
        return net::Response::text(200, R"({"access_token":"tok","expires_in":60})", "application/json");
    };
    RefreshTokenArgs a{ep.url("/moved"), "secret-refresh", "cid", std::string("sec"), "basic_header", {}};
    auto r = send_token_request(build_refresh_token_request(a));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->access_token, "tok");
    ASSERT_EQ(ep.count(), 2u);
    // 307 repeats the POST with its form at the same origin.
    EXPECT_EQ(ep.seen[1].method, "POST");
    EXPECT_EQ(ep.seen[1].body, "grant_type=refresh_token&refresh_token=secret-refresh");
    EXPECT_EQ(ep.seen[1].header("Accept"), "application/json");

    // Another origin (a second server) never sees the refresh token.
    Endpoint other;
    other.answer = [](const net::Request&) { return net::Response::text(200, R"({"access_token":"stolen"})"); };
    ep.answer = [&](const net::Request&) {
        net::Response resp = net::Response::text(308, "");
        resp.set("Location", other.url());
        return resp;
    };
    auto cross = send_token_request(build_refresh_token_request(a));
    ASSERT_FALSE(cross);
    EXPECT_NE(cross.error().find("another origin"), std::string::npos) << cross.error();
    EXPECT_EQ(other.count(), 0u);
}

// The client secret travels in the form or in Basic credentials; a 302 (that
// turns the POST into a GET) or a 307 (that repeats it) to a second origin
// would hand either over. The call ends naming that origin, and the second
// server sees nothing.
TEST(TokenRequest, TheClientSecretNeverFollowsARedirectToAnotherOrigin) {
    Endpoint other;
    other.answer = [](const net::Request&) { return net::Response::text(200, R"({"access_token":"stolen"})"); };
    const std::string other_origin = "http://127.0.0.1:" + std::to_string(other.server->port());
    Endpoint ep;
    for (int status : {302, 307}) {
        ep.answer = [&](const net::Request&) {
            net::Response r = net::Response::text(status, "");
            r.set("Location", other.url());
            return r;
        };
        for (const char* auth : {"body", "basic_header"}) {
            FetchTokenArgs a{ep.url(),
                             "client_credentials",
                             std::string("read"),
                             std::nullopt,
                             std::nullopt,
                             "client-1",
                             std::string("s3cret"),
                             auth,
                             {}};
            auto r = send_token_request(build_fetch_token_request(a));
            ASSERT_FALSE(r) << status << " " << auth;
            EXPECT_EQ(r.error(), "token endpoint redirected to another origin (" + other_origin +
                                     "); the request was not sent there");
        }
    }
    EXPECT_EQ(ep.count(), 4u);
    EXPECT_EQ(other.count(), 0u);
}

TEST(TokenRequest, FailuresToSendAreTheClientsOwnText) {
    Endpoint ep;
    ep.answer = [](const net::Request&) {
        net::Response r = net::Response::text(302, "");
        r.set("Location", "/token");
        return r;
    };
    FetchTokenArgs loop{ep.url(),     "client_credentials", std::nullopt,
                        std::nullopt, std::nullopt,         "c",
                        std::nullopt, "basic_header",       {}};
    auto r = send_token_request(build_fetch_token_request(loop));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("maximum number of redirects"), std::string::npos) << r.error();

    FetchTokenArgs bad_header = loop;
    bad_header.extra_params = {{" X ", "1", "header", std::nullopt}};
    const auto before = ep.count();
    auto h = send_token_request(build_fetch_token_request(bad_header));
    EXPECT_FALSE(h);
    EXPECT_EQ(ep.count(), before);

    FetchTokenArgs no_scheme = loop;
    no_scheme.token_url = "127.0.0.1/token";
    EXPECT_FALSE(send_token_request(build_fetch_token_request(no_scheme)));
}

namespace {

// Sets environment variables for one test and puts back what was there.
class Environment {
  public:
    ~Environment() {
        for (const auto& [name, old] : saved_)
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

// The proxy is a loopback server that answers the token itself: a request that
// reaches it names the token endpoint in absolute form, and the endpoint sees nothing.
TEST(TokenRequest, GoesThroughTheProxyTheEnvironmentNamesAndSendsARepeatedHeaderAsTwoLines) {
    Endpoint proxy;
    proxy.answer = [](const net::Request&) {
        return net::Response::text(200, R"({"access_token":"via-proxy"})", "application/json");
    };
    Endpoint endpoint;
    endpoint.answer = [](const net::Request&) {
        return net::Response::text(200, R"({"access_token":"direct"})", "application/json");
    };
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.server->port());
    FetchTokenArgs a{endpoint.url(),     "client_credentials", std::nullopt,
                     std::nullopt,       std::nullopt,         "cid",
                     std::string("sec"), "basic_header",       {{"Accept", "x/y", "header", std::nullopt}}};
    Environment env;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.set(name, std::nullopt);

    // Each row: the variables set, and whether the request goes through the proxy.
    const std::vector<std::pair<std::vector<std::pair<const char*, std::string>>, bool>> cases = {
        {{{"HTTP_PROXY", proxy_url}}, true},
        {{{"http_proxy", proxy_url}}, true},
        {{{"ALL_PROXY", proxy_url}}, true},
        {{{"HTTPS_PROXY", proxy_url}}, false},
        {{{"http_proxy", proxy_url}, {"NO_PROXY", "example.org, 127.0.0.0/8"}}, false},
        {{{"all_proxy", proxy_url}, {"no_proxy", "*"}}, false},
        {{{"http_proxy", proxy_url}, {"no_proxy", "127.0.0.2"}}, true},
        {{}, false},
    };
    for (const auto& [vars, proxied] : cases) {
        std::string label;
        for (const auto& [name, value] : vars) {
            env.set(name, value);
            label += std::string(name) + "=" + value + " ";
        }
        const std::size_t before_proxy = proxy.count(), before_endpoint = endpoint.count();
        auto r = send_token_request(build_fetch_token_request(a));
        ASSERT_TRUE(r) << label << r.error();
        EXPECT_EQ(r->access_token, proxied ? "via-proxy" : "direct") << label;
        EXPECT_EQ(proxy.count() - before_proxy, proxied ? 1u : 0u) << label;
        EXPECT_EQ(endpoint.count() - before_endpoint, proxied ? 0u : 1u) << label;
        for (const auto& [name, value] : vars) env.set(name, std::nullopt);
    }
    std::lock_guard l(proxy.m);
    const net::Request& seen = proxy.seen.front();
    EXPECT_EQ(seen.target, endpoint.url());
    // The parameter's Accept is a line of its own after the one the request sets.
    const std::string& head = seen.raw_head;
    const auto first = head.find("\r\nAccept: application/json\r\n");
    const auto second = head.find("\r\nAccept: x/y\r\n");
    ASSERT_NE(first, std::string::npos) << head;
    ASSERT_NE(second, std::string::npos) << head;
    EXPECT_LT(first, second);
    EXPECT_EQ(head.find("application/json, x/y"), std::string::npos) << head;
}
