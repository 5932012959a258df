#include <gtest/gtest.h>

#include "httpfile/request.hpp"

using namespace brevane_meter::httpfile;

TEST(HttpFile, ParsesBlocksHeadersBodiesAndVariables) {
    const std::string text =
        "# leading comment\n"
        "post {{ host }}/items HTTP/1.1\n"
        "Content-Type: application/json\n"
        "// skipped\n"
        "X-Time: 10:20:30\n"
        "X-Empty:\n"
        "\n"
        "{\"a\": \"{{Host}}\"}\n"
        "\n"
        "### second\n"
        "{{host}}/health\r\n"
        "Accept: */*\r\n"
        "\r\n"
        "line1\r\n"
        "line2\r\n";
    auto r = parse(text, {{"host", "http://x"}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    auto& a = (*r)[0];
    EXPECT_EQ(a.method, "POST");
    EXPECT_EQ(a.url, "http://x/items");
    ASSERT_EQ(a.headers.size(), 3u);
    EXPECT_EQ(a.headers[1].value, "10:20:30");
    EXPECT_EQ(a.headers[2].value, "");
    EXPECT_EQ(a.body, "{\"a\": \"{{Host}}\"}");  // names are case-sensitive
    auto& b = (*r)[1];
    EXPECT_EQ(b.method, "GET");
    EXPECT_EQ(b.url, "http://x/health");
    EXPECT_EQ(b.headers[0].value, "*/*");
    EXPECT_EQ(b.body, "line1\r\nline2\r");
}

TEST(HttpFile, ErrorsNameTheLine) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"# only\n\n###\n// x\n", "no requests found in .http content"},
        {"GET\r\n", "request line missing URL: \"GET\\r\""},
        {"GET http://a\nnot a header\n", "invalid header line: \"not a header\""},
    };
    for (auto& c : cases) {
        auto r = parse(c.text, {});
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(HttpFile, PlaceholdersLeftAsWrittenWithoutVars) {
    EXPECT_EQ(substitute("{{ a }}{{b}}", {}), "{{ a }}{{b}}");
    EXPECT_EQ(substitute("{{ a }}-{{b}}-{{c}}", {{"a", "{{b}}"}, {"b", "2"}}), "{{b}}-2-{{c}}");
    struct Case {
        std::string text, want;
    } cases[] = {
        {"{{{{x}}}}", "{{X}}"},  // leftmost placeholder, the braces around it kept
        {"{{\r\n x \t}}/{{ x}", "X/{{ x}"},
        {"{{}}{{ }}{{a b}}", "{{}}{{ }}{{a b}}"},
        {"{{a.b-c_1}}", "v"},
    };
    for (auto& c : cases) EXPECT_EQ(substitute(c.text, {{"x", "X"}, {"a.b-c_1", "v"}}), c.want) << c.text;
    // A name of 60,000 characters: replaced, and no stack to run out of.
    const std::string name(60000, 'n');
    EXPECT_EQ(substitute("{{" + name + "}}", {{name, "ok"}}), "ok");
    EXPECT_EQ(substitute("{{" + name + "}}", {{"x", "X"}}).size(), name.size() + 4);
}

TEST(HttpFile, MethodsUpperCaseWithFullCaseMapping) {
    struct Case {
        std::string line, method, url;
    } cases[] = {
        {"po\xC5\xBFt http://h/a", "POST", "http://h/a"},      // long s
        {"po\xEF\xAC\x86 http://h/b", "POST", "http://h/b"},   // the st ligature
        {"\xC4\xB1nfo http://h/c", "GET", "\xC4\xB1nfo"},      // INFO is no method: a URL
        {"d\xC3\xA9lete http://h/d", "GET", "d\xC3\xA9lete"},  // no capital of é spells DELETE
    };
    for (auto& c : cases) {
        auto r = parse(c.line + "\n", {});
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ((*r)[0].method, c.method) << c.line;
        EXPECT_EQ((*r)[0].url, c.url) << c.line;
    }
}

TEST(HttpFile, FromFlags) {
    auto r = from_flags("post", "http://h", {"X-A: 1", "B:2:3"}, "hi");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->headers[1].value, "2:3");
    auto bad = from_flags("GET", "http://h", {"nocolon"}, "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid --header \"nocolon\", expected \"Key: Value\"");
    auto nofile = from_flags("GET", "http://h", {}, "@");
    ASSERT_FALSE(nofile);
    EXPECT_TRUE(nofile.error().starts_with("read body file: "));
    EXPECT_EQ(canonical_key("x-request-ID"), "X-Request-Id");
}
