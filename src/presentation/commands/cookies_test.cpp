#include <future>

#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
namespace rt = support::runtime;

class CookieCommands : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override { lib::attach_areas(table, &app_, {"cookies"}); }
    static std::string names(const json& list) {
        std::string s;
        for (const auto& c : list) s += c["domain"].get<std::string>() + ":" + c["name"].get<std::string>() + ",";
        return s;
    }
};

TEST_F(CookieCommands, ListsLiveCookiesOfAHostAndItsParents) {
    sql("INSERT INTO cookies (id, account_id, domain, name, value, path, secure, http_only, same_site, expires_at, "
        "created_at) VALUES "
        "('1','', 'a.b','p','1','/',1,1,'Lax',NULL,5), ('2','', 'x.a.b','x','1','/',0,0,NULL,NULL,5),"
        "('3','', 'y.x.a.b','y','1','/',0,0,NULL,NULL,5), ('4','', 'a.b','old','1','/',0,0,NULL,1,5),"
        "('5','acct', 'a.b','mine','1','/',0,0,NULL,NULL,5), ('6','', '','e','1','/',0,0,NULL,NULL,5)");
    EXPECT_EQ(names(ok("get_cookies", {{"domain", "x.a.b"}})), "a.b:p,x.a.b:x,");
    EXPECT_EQ(names(ok("get_cookies", json::object())), ":e,a.b:p,x.a.b:x,y.x.a.b:y,");
    EXPECT_EQ(names(ok("get_cookies", {{"domain", ""}, {"accountId", nullptr}})), ":e,");
    EXPECT_EQ(names(ok("get_cookies", {{"accountId", "acct"}})), "a.b:mine,");
    auto first = ok("get_cookies", {{"domain", "a.b"}})[0];
    EXPECT_EQ(first, json({{"id", "1"},
                           {"domain", "a.b"},
                           {"name", "p"},
                           {"value", "1"},
                           {"path", "/"},
                           {"secure", true},
                           {"http_only", true},
                           {"same_site", "Lax"},
                           {"expires_at", nullptr},
                           {"created_at", 5}}));
}

TEST_F(CookieCommands, UpdateDeleteAndHeaderPreview) {
    ok("update_cookie", {{"domain", " .A.b "}, {"name", " s "}, {"path", ""}, {"value", "v1"}, {"expiresAt", nullptr}});
    sql("UPDATE cookies SET secure = 1");
    ok("update_cookie", {{"domain", "a.b"}, {"name", "s"}, {"path", "/"}, {"value", "v2"}});
    auto list = ok("get_cookies", json::object());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["domain"], "a.b");
    EXPECT_EQ(list[0]["value"], "v2");
    EXPECT_EQ(list[0]["secure"], true);
    // The edited cookie still reaches the host and its subdomains.
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "https://x.a.b/p"}}), "s=v2");
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "http://a.b/"}}), "");
    // The scheme's case changes nothing: the preview shows what a request would send.
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "HTTPS://a.b/"}}), "s=v2");
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "https://a.b:x@evil.example/"}}), "");
    auto [bad, err] =
        call("update_cookie", {{"domain", "a.b"}, {"name", "s"}, {"path", "/"}, {"value", "v"}, {"expiresAt", 1.5}});
    EXPECT_FALSE(bad);
    EXPECT_EQ(err.get<std::string>().rfind("invalid args `expiresAt` for command `update_cookie`", 0), 0u) << err;
    EXPECT_TRUE(ok("delete_cookie", {{"domain", "a.b"}, {"name", "nope"}, {"path", "/"}}).is_null());
    ok("delete_cookie", {{"domain", "a.b"}, {"name", "s"}, {"path", ""}});
    EXPECT_TRUE(ok("get_cookies", json::object()).empty());
}

TEST_F(CookieCommands, UpdateRefusesControlBytesAndKeepsWhatWasThere) {
    using namespace std::string_literals;
    ok("update_cookie", {{"domain", "a.b"}, {"name", "s"}, {"path", "/"}, {"value", "v1"}});
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"s", "v\x00x"s}, {"s\x00"s, "v"}, {"s", "v\r\nSet-Cookie: x=1"}, {"s", "v\x7f"}, {"s\x1b", "v"}};
    for (const auto& [name, value] : bad) {
        auto [good, err] = call("update_cookie", {{"domain", "a.b"}, {"name", name}, {"path", "/"}, {"value", value}});
        EXPECT_FALSE(good) << json(name) << json(value);
        EXPECT_NE(err.dump().find("control character"), std::string::npos) << err;
    }
    auto list = ok("get_cookies", json::object());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["value"], "v1");
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "https://a.b/"}}), "s=v1");
    // A tab is no control byte here.
    ok("update_cookie", {{"domain", "a.b"}, {"name", "s"}, {"path", "/"}, {"value", "a\tb"}});
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "https://a.b/"}}), "s=a\tb");
}

// A name goes out verbatim in the Cookie header: "n;x" would reach the
// server as two cookies. Only a token (RFC 6265) is a name.
TEST_F(CookieCommands, UpdateRefusesANameThatIsNoTokenAndKeepsWhatWasThere) {
    ok("update_cookie", {{"domain", "a.b"}, {"name", "s"}, {"path", "/"}, {"value", "v1"}});
    const std::pair<std::string, const char*> bad[] = {
        {"n;x", "';'"}, {"s=x", "'='"},   {"a b", "a space"}, {"a\tb", "a tab"},
        {"a,b", "','"}, {"a\"b", "'\"'"}, {"(s)", "'('"},     {"s:1", "':'"},
        {"a/b", "'/'"}, {"a\\b", "'\\'"}, {"{s}", "'{'"},     {"[s]", "'['"},
        {"s?", "'?'"},  {"s@x", "'@'"},   {"<s>", "'<'"},     {"caf\xc3\xa9", "a byte that is not ASCII"},
    };
    for (const auto& [name, what] : bad) {
        auto [good, err] = call("update_cookie", {{"domain", "a.b"}, {"name", name}, {"path", "/"}, {"value", "v"}});
        EXPECT_FALSE(good) << name;
        EXPECT_EQ(err, std::string("the cookie name holds ") + what +
                           "; a cookie name is letters, digits and ! # $ % & ' * + - . ^ _ ` | ~ only (RFC 6265)")
            << name;
    }
    for (const char* empty : {"", "  "}) {
        auto [good, err] = call("update_cookie", {{"domain", "a.b"}, {"name", empty}, {"path", "/"}, {"value", "v"}});
        EXPECT_FALSE(good);
        EXPECT_EQ(err, "the cookie name is empty");
    }
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "https://a.b/"}}), "s=v1");
    // Every other printable character is a name's own.
    ok("update_cookie", {{"domain", "a.b"}, {"name", " __Host-a!#$%&'*+-.^_`|~z "}, {"path", "/"}, {"value", "v2"}});
    EXPECT_EQ(ok("cookie_header_for_url", {{"url", "https://a.b/"}}), "s=v1; __Host-a!#$%&'*+-.^_`|~z=v2");
}

TEST_F(CookieCommands, AllowedDomainListsRoundTripUnchanged) {
    EXPECT_EQ(ok("get_cookie_allowed_domains", json::object()), json::array());
    ok("set_cookie_allowed_domains", {{"domains", {"a.b", "a.b", " c.d "}}, {"accountId", ""}});
    EXPECT_EQ(ok("get_cookie_allowed_domains", {{"accountId", nullptr}}), json({"a.b", "a.b", " c.d "}));
    EXPECT_EQ(ok("get_cookie_allowed_domains", {{"accountId", "acct"}}), json::array());
    auto v = state_->db->scalar_int("SELECT count(*) FROM settings WHERE key = 'cookie_allowed_domains_local'");
    EXPECT_EQ(v.value_or(0), 1);
    ok("set_cookie_allowed_domains", {{"domains", json::array()}, {"accountId", "acct"}});
    EXPECT_EQ(ok("get_cookie_allowed_domains", {{"accountId", "acct"}}), json::array());
    sql("UPDATE settings SET value = '{\"x\":1}' WHERE key = 'cookie_allowed_domains_acct'");
    EXPECT_FALSE(call("get_cookie_allowed_domains", {{"accountId", "acct"}}).first);
    EXPECT_FALSE(call("set_cookie_allowed_domains", {{"domains", "a.b"}}).first);
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
