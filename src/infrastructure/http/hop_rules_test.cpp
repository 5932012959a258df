#include "infrastructure/http/hop_rules.hpp"

#include <gtest/gtest.h>

namespace brevane_lib::infrastructure::http {
namespace {

TEST(HopRules, MethodTextsBecomeMethods) {
    const std::pair<const char*, const char*> cases[] = {
        {"get", "GET"}, {"Get", "GET"},   {"propfind", "PROPFIND"}, {"trace", "TRACE"},
        {"", "GET"},    {"GET /", "GET"}, {"p\xC3\xB6st", "GET"},   {"del\x01", "GET"}};
    for (auto [in, out] : cases) EXPECT_EQ(parse_http_method(in), out) << in;
}

TEST(HopRules, RedirectStatusesPickMethodAndBody) {
    struct Case {
        int status;
        const char* method;
        bool original;
        std::optional<std::pair<const char*, bool>> want;
    };
    const Case cases[] = {{301, "POST", false, {{"GET", false}}},   {302, "PUT", false, {{"GET", false}}},
                          {302, "GET", false, {{"GET", true}}},     {301, "HEAD", false, {{"HEAD", true}}},
                          {301, "POST", true, {{"POST", true}}},    {303, "PUT", true, {{"GET", false}}},
                          {303, "HEAD", false, {{"HEAD", false}}},  {307, "POST", false, {{"POST", true}}},
                          {308, "PATCH", false, {{"PATCH", true}}}, {300, "GET", false, std::nullopt},
                          {304, "GET", false, std::nullopt},        {305, "GET", false, std::nullopt},
                          {200, "GET", false, std::nullopt}};
    for (const auto& c : cases) {
        auto r = redirect_method(c.status, c.method, c.original);
        ASSERT_EQ(r.has_value(), c.want.has_value()) << c.status << c.method;
        if (r) {
            EXPECT_EQ(r->method, c.want->first) << c.status << c.method;
            EXPECT_EQ(r->keep_body, c.want->second) << c.status << c.method;
        }
    }
}

TEST(HopRules, HeaderFilterPerHop) {
    HeaderList h = {{"Host", "A.b"},       {"Authorization", "x"}, {"Cookie", "k=v"}, {"Referer", "r"},
                    {"Content-Type", "t"}, {"X-Other", "o"},       {" Host", "z"}};
    auto names = [](const HeaderList& l) {
        std::string s;
        for (auto& [k, v] : l) s += k + ",";
        return s;
    };
    HopContext first{0, "a.b", false, false, true};
    EXPECT_EQ(names(build_hop_headers(h, first)), "Authorization,Cookie,Referer,Content-Type,X-Other, Host,");
    HopContext cross{2, "c.d", true, false, false};
    EXPECT_EQ(names(build_hop_headers(h, cross)), "X-Other, Host,");
    HopContext cross_auth{2, "c.d", true, true, true};
    EXPECT_EQ(names(build_hop_headers(h, cross_auth)), "Authorization,Content-Type,X-Other, Host,");
    // Host with port repeats the URL host; another host is sent on the first hop.
    EXPECT_FALSE(keep_header_on_redirect(first, "host", " a.B:8080 "));
    EXPECT_TRUE(keep_header_on_redirect(first, "HOST", "other.example"));
    EXPECT_FALSE(keep_header_on_redirect(HopContext{1, "a.b"}, "Host", "other.example"));
}

TEST(HopRules, RefererDropsCredentialsAndFragmentAndNeverDowngrades) {
    auto u = parse_url("https://user:pw@a.b:8443/p?q=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(referer_value(*u), "https://a.b:8443/p?q=1");
    EXPECT_FALSE(referer_allowed(*u, *parse_url("http://a.b/")));
    EXPECT_TRUE(referer_allowed(*u, *parse_url("https://c.d/")));
    EXPECT_TRUE(referer_allowed(*parse_url("http://a.b/"), *parse_url("https://a.b/")));
}

TEST(Url, ParseAndResolveLikeABrowser) {
    auto base = parse_url("HTTP://A.B:80/x/y?q#f");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->serialize(), "http://a.b/x/y?q#f");
    const std::pair<const char*, const char*> refs[] = {
        {" /next ", "http://a.b/next"}, {"", "http://a.b/x/y?q"},    {"z", "http://a.b/x/z"},
        {"../up", "http://a.b/up"},     {"//c.d/p", "http://c.d/p"}, {"https://e.f:8443", "https://e.f:8443/"},
        {"?k=1", "http://a.b/x/y?k=1"}};
    for (auto [ref, want] : refs) {
        auto r = resolve_url(*base, ref);
        ASSERT_TRUE(r) << ref << ": " << r.error();
        EXPECT_EQ(r->serialize(), want) << ref;
    }
    EXPECT_EQ(resolve_url(*base, "http://:80/").error(), "empty host");
    EXPECT_EQ(resolve_url(*base, "http://a.b:99999/").error(), "invalid port number");
    EXPECT_EQ(resolve_url(*base, "http://a.b:x/").error(), "invalid port number");
    // User-info cannot pose as the host.
    EXPECT_EQ(parse_url("https://bank.example:x@evil.example/")->host, "evil.example");
}

TEST(Url, HostsAsTheUrlStandardReadsThem) {
    const std::pair<const char*, const char*> good[] = {
        {"http://@bank.example@evil.example/", "http://%40bank.example@evil.example/"},
        {"http://u:p@w@h.example/", "http://u:p%40w@h.example/"},
        {"http://127.0.0.1.evil.example/", "http://127.0.0.1.evil.example/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://017700000001/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://1.2.3.4./", "http://1.2.3.4/"},
        {"http://[0:0::1]:8080/", "http://[::1]:8080/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://B\xC3\xBC"
         "cher.Example/",
         "http://xn--bcher-kva.example/"},
        {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
        {"http:\\\\a.b\\c\\..\\d", "http://a.b/d"},
        {"HTTP://A.B:0080/%2e/x/%2E%2e/y z?q r#f g", "http://a.b/y%20z?q%20r#f%20g"},
        {"http://my_host.internal/", "http://my_host.internal/"},
    };
    for (auto [in, want] : good) {
        auto u = parse_url(in);
        ASSERT_TRUE(u) << in << ": " << u.error();
        EXPECT_EQ(u->serialize(), want) << in;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"http://256.256.256.256/x", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://1.2.3.09/", "invalid IPv4 address"},
        {"http://xn--a/x", "invalid international domain name"},
        {"http://xn--abc.example/", "invalid international domain name"},
        {"http://[::1]x/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://a%20b/", "invalid domain character"},
        {"http://a<b/", "invalid domain character"},
        {"http://a.b:65536/", "invalid port number"},
        {"http://@/", "empty host"},
        {"http:///", "empty host"},
        {"/relative", "relative URL without a base"},
    };
    for (auto [in, want] : bad) {
        auto u = parse_url(in);
        ASSERT_FALSE(u) << in << " gave " << u->serialize();
        EXPECT_EQ(u.error(), want) << in;
    }
    // Redirect targets get the same checks.
    auto base = parse_url("http://a.b/x");
    EXPECT_EQ(resolve_url(*base, "http://256.256.256.256/x").error(), "invalid IPv4 address");
    EXPECT_EQ(resolve_url(*base, "//xn--a/x").error(), "invalid international domain name");
    EXPECT_EQ(resolve_url(*base, "http:y")->serialize(), "http://a.b/y");
    EXPECT_EQ(resolve_url(*base, "\\\\c.d\\e")->serialize(), "http://c.d/e");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::http
