#include "infrastructure/http/cookie_jar.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "infrastructure/http/test_support/servers.hpp"

namespace brevane_lib::infrastructure::http {
namespace {

using test_support::TestDb;
constexpr std::int64_t kNow = 1'700'000'000;

std::string header(TestDb& db, const std::string& host, const std::string& path = "/", bool secure = true,
                   const std::string& account = "") {
    auto r = cookie_header_for(db.conn(), account, host, path, secure, kNow);
    EXPECT_TRUE(r) << r.error();
    return r.value_or("<error>");
}

void store(TestDb& db, const std::string& url, std::vector<std::string> values, const std::string& account = "") {
    store_cookies(db.conn(), account, account.empty() ? std::nullopt : std::optional(account), url, values, 1, kNow);
}

std::string column(TestDb& db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db.raw(), sql.c_str(), -1, &s, nullptr);
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (!out.empty()) out += "|";
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            if (i) out += ",";
            auto t = sqlite3_column_text(s, i);
            out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
    }
    sqlite3_finalize(s);
    return out;
}

TEST(CookieJar, HostTakenFromTheParsedUrl) {
    EXPECT_EQ(url_host("https://bank.example:x@evil.example/"), "evil.example");
    EXPECT_EQ(url_host(" https://A.B:8443/p?q "), "a.b");
    EXPECT_EQ(url_host("HTTPS://a.b/"), "a.b");
    EXPECT_EQ(url_host("ftp://a.b/"), std::nullopt);
    // The authority is read to its end, as the client reads it.
    EXPECT_EQ(url_host("http://@bank.example@evil.example/"), "evil.example");
    EXPECT_EQ(url_host("http://127.0.0.1.evil.example/"), "127.0.0.1.evil.example");
    EXPECT_EQ(url_host("http://[::1]x/"), std::nullopt);
    EXPECT_EQ(url_host("http://a.b?q/x"), "a.b");
    EXPECT_EQ(url_path("https://a.b/x/y?q=/z#f"), "/x/y");
    EXPECT_EQ(url_path("https://a.b?q=/z"), "/");

    TestDb db;
    store(db, "https://bank.example:x@evil.example/", {"sid=1"});
    EXPECT_EQ(header(db, "bank.example"), "");
    EXPECT_EQ(header(db, "evil.example"), "sid=1");
    // user-info that looks like a host, a dotted-quad prefix of a name
    TestDb tricks;
    store(tricks, "http://@bank.example@evil.example/", {"at=1"});
    store(tricks, "http://127.0.0.1.evil.example/", {"quad=1"});
    EXPECT_EQ(column(tricks, "SELECT domain, name FROM cookies ORDER BY name"),
              "evil.example,at|127.0.0.1.evil.example,quad");
    // A capital scheme keeps the host; an empty domain is never stored or matched.
    TestDb caps;
    store(caps, "HTTP://Caps.Example/", {"c=1"});
    store(caps, "http://[::1]x/", {"bad=1"});
    EXPECT_EQ(column(caps, "SELECT domain, name FROM cookies"), "caps.example,c");
    caps.conn().exec(
        "INSERT INTO cookies (id, account_id, domain, name, value, path, created_at) "
        "VALUES ('e', '', '', 'empty', '1', '/', 1)");
    EXPECT_EQ(header(caps, "other.example."), "");
    EXPECT_EQ(header(caps, ""), "");
}

TEST(CookieJar, DomainRules) {
    TestDb db;
    store(db, "https://x.a.b/",
          {"SID=abc; Path=/; HttpOnly", "d=1; Domain=..A.B", "no=1; Domain=c.d", "sib=1; Domain=y.a.b",
           "psl=1; Domain=com", "psl2=1; Domain=co.uk"});
    EXPECT_EQ(column(db, "SELECT domain, name, path, secure, http_only, expires_at FROM cookies ORDER BY name"),
              "x.a.b,SID,/,0,1,NULL|a.b,d,/,0,0,NULL");
    // Every cookie reaches subdomains; domains are lower case.
    EXPECT_EQ(header(db, "y.x.a.b"), "SID=abc; d=1");
    EXPECT_EQ(header(db, "a.b"), "d=1");
    // A public suffix as Domain is refused from a host under it.
    store(db, "https://shop.com/", {"p=1; Domain=com"});
    EXPECT_EQ(header(db, "other.com"), "");
    // ...but a host that is itself listed keeps its own cookie.
    store(db, "http://localhost/", {"l=1; Domain=localhost"});
    EXPECT_EQ(header(db, "localhost", "/", false), "l=1");
    // An IP address matches only itself.
    store(db, "http://127.0.0.1/", {"ip=1; Domain=0.0.1"});
    EXPECT_EQ(header(db, "127.0.0.1", "/", false), "");
}

TEST(CookieJar, ParsingAndExpiry) {
    struct Case {
        const char* header;
        std::optional<std::int64_t> expiry;
        bool parsed = true;
    };
    const Case cases[] = {
        {"a=1; Max-Age=+60", kNow + 60},
        {"a=1; Max-Age=x", std::nullopt},
        {"a=1; Max-Age=-", std::nullopt},
        {"a=1; Max-Age=60; Expires=not a date", kNow + 60},
        {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60", kNow + 60},
        {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", kNow + 60},
        {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
        {"a=1; Expires=Mon, 29 feb 2016 12:00 GMT", 1456747200},
        {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"a=1; Expires=Fri, 31 Feb 2023 00:00:00 GMT", 1677801600},
        {"a=1; Expires=Wed, 21 Oct 15 07:28:00 GMT", 1445412480},
        {"a=1; Expires=Thu, 01 Jan 70 00:00:00 GMT", 0},
        {"a=1; Expires=Wednesday, 21-Oct-15 07:28:00 GMT", std::nullopt},
        {"a=1; Expires=Wed Oct 21 07:28:00 2015", std::nullopt},
        // Fields out of their ranges are no date (and never overflow).
        {"a=1; Expires=Wed, 9223372036854775807 Oct 2015 07:28:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 21 Oct 2015 9223372036854775807:00:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 21 Oct 2015 07:9223372036854775807:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 21 Oct 9223372036854775807 07:28:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, -9223372036854775807 Oct 2015 -9223372036854775807:00:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 0 Oct 2015 07:28:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 21 Oct 2015 07:60:00 GMT", std::nullopt},
        {"a=1; Expires=Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
        {"a=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"noequals", std::nullopt, false},
        {"=v", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto p = parse_set_cookie(c.header, kNow);
        ASSERT_EQ(p.has_value(), c.parsed) << c.header;
        if (p) EXPECT_EQ(p->expires_at, c.expiry) << c.header;
    }
    auto p = parse_set_cookie("  n  =  a=b  ; SameSite=Lax; SameSite; Secure=false; Path", kNow);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "n");
    EXPECT_EQ(p->value, "a=b");
    EXPECT_EQ(p->same_site, std::nullopt);
    EXPECT_TRUE(p->secure);
    EXPECT_EQ(p->path, "/");

    TestDb db;
    store(db, "https://a.b/", {"a=1", "a=2"});
    EXPECT_EQ(header(db, "a.b"), "a=2");
    store(db, "https://a.b/", {"a=3; Max-Age=0"});
    EXPECT_EQ(header(db, "a.b"), "");
    EXPECT_EQ(column(db, "SELECT count(*) FROM cookies"), "1");
}

// A cookie whose name, value or attributes carry a control byte other than a
// tab is ignored whole: it is neither kept nor sent, nor is a row that an
// older version kept with one.
TEST(CookieJar, ControlBytesMakeACookieIgnored) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a=1\x00x"s, false}, {"a\x00b=1"s, false},        {"a=1\x01"s, false},        {"a=1\x1f"s, false},
        {"a=1\x7f"s, false},  {"a=1; Path=/\x0b"s, false}, {"a=x\ry"s, false},         {"a=x\ny"s, false},
        {"a=x\ty"s, true},    {"a=\x80\xff"s, true},       {"a=plain; Path=/"s, true},
    };
    for (const auto& [h, kept] : cases) {
        TestDb db;
        EXPECT_EQ(parse_set_cookie(h, kNow).has_value(), kept) << testing::PrintToString(h);
        store(db, "https://a.b/", {h});
        EXPECT_EQ(column(db, "SELECT count(*) FROM cookies"), kept ? "1" : "0") << testing::PrintToString(h);
    }
    TestDb db;
    store(db, "https://a.b/", {"good=1", "old=1"});
    ASSERT_EQ(sqlite3_exec(db.raw(), "UPDATE cookies SET value = 'x' || char(10) || 'Set: y' WHERE name = 'old'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(header(db, "a.b"), "good=1");
    EXPECT_EQ(cookie_text_error("value", "x\ty"), std::nullopt);
    EXPECT_NE(cookie_text_error("name", "a\x00"s), std::nullopt);
}

TEST(CookieJar, PathsSecureAndAccounts) {
    TestDb db;
    store(db, "https://a.b/", {"docs=1; Path=/docs", "slash=1; Path=/docs/", "sec=1; Secure"});
    store(db, "https://a.b/", {"mine=1"}, "acct-1");
    const std::tuple<const char*, bool, const char*> cases[] = {{"/docs", true, "docs=1; sec=1"},
                                                                {"/docs/a", true, "docs=1; slash=1; sec=1"},
                                                                {"/documents", true, "sec=1"},
                                                                {"/", false, ""}};
    for (auto [path, secure, want] : cases) EXPECT_EQ(header(db, "a.b", path, secure), want) << path;
    EXPECT_EQ(header(db, "a.b", "/", true, "acct-1"), "mine=1");
}

TEST(CookieJar, AllowedDomainsPerAccount) {
    TestDb db;
    db.conn().run("INSERT INTO settings (key, value) VALUES ('cookie_allowed_domains_acct', '[\" a.b \"]')");
    db.conn().run("INSERT INTO settings (key, value) VALUES ('cookie_allowed_domains_local', '[\".a.b\"]')");
    store(db, "https://x.a.b/", {"k=1"}, "acct");
    store(db, "https://xa.b/", {"k=2"}, "acct");
    store(db, "https://a.b/", {"k=3"});
    EXPECT_EQ(column(db, "SELECT account_id, domain, value FROM cookies"), "acct,x.a.b,1");
    // A setting that is not a list of texts lets everything through.
    db.conn().run("UPDATE settings SET value = '{' WHERE key = 'cookie_allowed_domains_local'");
    store(db, "https://a.b/", {"k=3"});
    EXPECT_EQ(header(db, "a.b"), "k=3");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::http

namespace brevane_lib::infrastructure::http {
namespace {

TEST(CookieJar, AFailingWriteKeepsWhatWasStoredAndStops) {
    test_support::TestDb db;
    db.conn().exec(
        "CREATE TRIGGER refuse_c40 BEFORE INSERT ON cookies WHEN NEW.name = 'c40' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<std::string> values;
    for (int i = 1; i <= 100; ++i) values.push_back("c" + std::to_string(i) + "=1");
    store_cookies(db.conn(), "", std::nullopt, "https://a.b/", values, 1, 1'700'000'000);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db.raw(), "SELECT count(*), max(CAST(substr(name, 2) AS INTEGER)) FROM cookies", -1, &s,
                       nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 39);
    EXPECT_EQ(sqlite3_column_int(s, 1), 39);
    sqlite3_finalize(s);
}

}  // namespace
}  // namespace brevane_lib::infrastructure::http
