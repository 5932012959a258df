#include "expr/expr.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

using brevane_meter::expr::compile;
using brevane_meter::expr::Expr;
using brevane_meter::expr::Lookup;

namespace {

const std::map<std::string, std::string, std::less<>> kVars{
    {"status", "200"}, {"count", "3"},          {"zero", "0"},          {"empty", ""},
    {"no", "false"},   {"word", "hello world"}, {"login.token", "abc"}, {"data.user", "ann"},
    {"price", "2.50"}, {"neg", "-4"},           {"padded", " 7"},       {"ten", "10"},
    {"nine", "9"},     {"pattern", "^hel+o"},   {"badpattern", "(("},   {"yes", "true"},
};

Lookup vars() {
    return [](std::string_view name) -> std::optional<std::string> {
        auto it = kVars.find(name);
        if (it == kVars.end()) return std::nullopt;
        return it->second;
    };
}

struct Case {
    const char* source;
    const char* text;
    bool truthy;
};

}  // namespace

TEST(Expr, EvaluatesTableOfExpressions) {
    const Case cases[] = {
        // literals
        {"12", "12", true},
        {"1.5", "1.5", true},
        {"-3", "-3", true},
        {"0", "0", false},
        {"0.0", "0", false},
        {"1e3", "1000", true},
        {"'single'", "single", true},
        {"\"double\"", "double", true},
        {"'it\\'s'", "it's", true},
        {"\"a\\tb\\n\"", "a\tb\n", true},
        {"'\\u00e9'", "\xC3\xA9", true},
        {"'\\uD83D\\uDE00'", "\xF0\x9F\x98\x80", true},
        {"''", "", false},
        {"'0'", "0", false},
        {"'false'", "false", false},
        {"true", "true", true},
        {"false", "false", false},
        {"null", "", false},
        // variables, both spellings
        {"status", "200", true},
        {"{{status}}", "200", true},
        {"{{ login.token }}", "abc", true},
        {"data.user", "ann", true},
        {"missing", "", false},
        {"{{missing}}", "", false},
        {"zero", "0", false},
        {"empty", "", false},
        {"no", "false", false},
        {"price", "2.50", true},  // a variable keeps its own spelling
        // arithmetic
        {"1 + 2 * 3", "7", true},
        {"(1 + 2) * 3", "9", true},
        {"10 - 4 - 3", "3", true},
        {"2 * 3 % 4", "2", true},
        {"7 / 2", "3.5", true},
        {"1 / 3", "0.3333333333333333", true},
        {"count + 1", "4", true},
        {"price * 2", "5", true},
        {"-neg", "4", true},
        {"- -3", "3", true},
        {"7 % 3", "1", true},
        {"0.1 + 0.2", "0.30000000000000004", true},
        {"100000 * 100000", "10000000000", true},
        {"1e300 * 1e300", "", false},  // not finite
        // joining
        {"'a' + 'b'", "ab", true},
        {"'n=' + count", "n=3", true},
        {"count + 'x'", "3x", true},
        {"word + missing", "hello world", true},
        {"padded + 1", " 71", true},  // " 7" does not read fully as a number
        {"true + 1", "true1", true},
        // division by zero and non-numbers
        {"1 / 0", "", false},
        {"1 % 0", "", false},
        {"count / zero", "", false},
        {"'abc' - 1", "", false},
        {"-word", "", false},
        {"(1 / 0) == null", "true", true},
        // comparison: numeric when both read as numbers, else text
        {"status == 200", "true", true},
        {"status == '200'", "true", true},
        {"status == 200.0", "true", true},
        {"nine < ten", "true", true},
        {"'9' < '10'", "true", true},  // literal texts that read as numbers compare as numbers
        {"'b' > 'a'", "true", true},
        {"'abc' < 'abd'", "true", true},
        {"word < 10", "false", false},  // text against number: by text, "h" > "1"
        {"price == 2.5", "true", true},
        {"count >= 3", "true", true},
        {"count > 3", "false", false},
        {"count <= 2", "false", false},
        {"count != 3", "false", false},
        {"missing == ''", "true", true},
        {"missing == null", "true", true},
        {"missing == 0", "false", false},
        {"yes == true", "true", true},
        {"neg < -3", "true", true},
        // logic
        {"!missing", "true", true},
        {"!status", "false", false},
        {"!!word", "true", true},
        {"status == 200 && count > 2", "true", true},
        {"status == 500 || count > 2", "true", true},
        {"empty || zero", "false", false},
        {"true || false && false", "true", true},
        {"(true || false) && false", "false", false},
        {"!true == false", "true", true},
        // contains / matches
        {"word contains 'lo wo'", "true", true},
        {"word contains 'xyz'", "false", false},
        {"word contains empty", "true", true},
        {"missing contains 'a'", "false", false},
        {"word matches '^hel+o'", "true", true},
        {"word matches 'world$'", "true", true},
        {"word matches '^world'", "false", false},
        {"word matches pattern", "true", true},
        {"word matches badpattern", "false", false},
        {"'a' + 'bc' contains 'b' + 'c'", "true", true},
        {"word contains 'hello' == true", "true", true},
        {"status matches '^2\\\\d\\\\d$'", "true", true},
    };
    for (const auto& c : cases) {
        auto e = compile(c.source);
        ASSERT_TRUE(e) << c.source << ": " << e.error();
        EXPECT_EQ(e->text(vars()), c.text) << c.source;
        EXPECT_EQ(e->truthy(vars()), c.truthy) << c.source;
    }
}

TEST(Expr, PrecedenceMatchesParenthesisedForms) {
    // Each pair must agree for every assignment of the variables below.
    const std::pair<const char*, const char*> pairs[] = {
        {"a || b && c", "a || (b && c)"},
        {"a && b == c", "a && (b == c)"},
        {"a == b < c", "a == (b < c)"},
        {"a < b + c", "a < (b + c)"},
        {"a + b * c", "a + (b * c)"},
        {"a - b - c", "(a - b) - c"},
        {"a / b / c", "(a / b) / c"},
        {"-a * b", "(-a) * b"},
        {"!a && b", "(!a) && b"},
        {"a + b contains c", "(a + b) contains c"},
        {"a contains b == c", "(a contains b) == c"},
    };
    const char* values[] = {"0", "1", "2", "", "x"};
    for (auto [plain, grouped] : pairs) {
        auto p = compile(plain), g = compile(grouped);
        ASSERT_TRUE(p && g) << plain;
        for (auto a : values)
            for (auto b : values)
                for (auto c : values) {
                    Lookup l = [&](std::string_view n) -> std::optional<std::string> {
                        return n == "a" ? a : n == "b" ? b : c;
                    };
                    EXPECT_EQ(p->text(l), g->text(l)) << plain << " with a=" << a << " b=" << b << " c=" << c;
                }
    }
}

TEST(Expr, CompileErrorsNameWhatAndWhere) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "expression: empty expression at column 1"},
        {"   ", "expression: empty expression at column 4"},
        {"a ==", "expression: unexpected end at column 5"},
        {"(a", "expression: expected ')' but found end at column 3"},
        {"a)", "expression: unexpected ')' at column 2"},
        {"a = 1", "expression: unexpected '=' (compare with ==) at column 3"},
        {"a & b", "expression: unexpected '&' (use &&) at column 3"},
        {"a | b", "expression: unexpected '|' (use ||) at column 3"},
        {"'open", "expression: unterminated text at column 1"},
        {"x == \"open\\\"", "expression: unterminated text at column 6"},
        {"{{name", "expression: unterminated {{ at column 1"},
        {"1 + {{ }}", "expression: empty variable name at column 5"},
        {"a # b", "expression: unexpected character '#' at column 3"},
        {"1.", "expression: bad number at column 1"},
        {"12abc", "expression: bad number at column 1"},
        {"1e", "expression: bad number at column 1"},
        {"a b", "expression: unexpected 'b' at column 3"},
        {"contains 'a'", "expression: unexpected 'contains' at column 1"},
        {"a matches '(('", "expression: bad regular expression ("},
        {"'\\u12'", "expression: bad \\u escape at column 2"},
        {"'ab\\uD83D'", "expression: bad \\u escape at column 4"},
        {"'\\uDE00'", "expression: bad \\u escape at column 2"},
        {"a #\x01", "expression: unexpected character '#' at column 3"},
    };
    for (auto [source, message] : cases) {
        auto e = compile(source);
        ASSERT_FALSE(e) << source;
        EXPECT_EQ(e.error().rfind(message, 0), 0u) << source << " gave " << e.error();
    }
    auto bad_re = compile("word matches '(('");
    ASSERT_FALSE(bad_re);
    EXPECT_EQ(bad_re.error(),
              "expression: bad regular expression (Unmatched marking parenthesis ( or \\() at column 14");
}

TEST(Expr, ControlCharactersInErrorsKeepTheColumn) {
    // A NUL inside the offending text must not end the message early.
    auto e = compile(std::string("a \0b", 4));
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().find(" at column "), std::string::npos) << e.error();
    EXPECT_EQ(e.error().find('\0'), std::string::npos);
}

TEST(Expr, DeepNestingIsRefusedNotCrashing) {
    for (std::string deep : {std::string(100000, '(') + "1" + std::string(100000, ')'), std::string(100000, '!') + "a",
                             std::string(100000, '-') + "1"}) {
        auto e = compile(deep);
        ASSERT_FALSE(e);
        EXPECT_NE(e.error().find("too deeply nested"), std::string::npos) << e.error();
    }
    std::string chain = "1";
    for (int i = 0; i < 50000; ++i) chain += " + 1";
    auto e = compile(chain);
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().find("too deeply nested"), std::string::npos);

    std::string fine = std::string(50, '(') + "1" + std::string(50, ')');
    for (int i = 0; i < 100; ++i) fine += " + 1";
    auto ok = compile(fine);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->text({}), "101");
}

TEST(Expr, RandomGarbageNeverCrashes) {
    const std::string pieces[] = {"(",           ")",          "!",         "-",   "+",   "*",    "/",    "%",    "&&",
                                  "||",          "==",         "!=",        "<",   "<=",  ">",    ">=",   "=",    "&",
                                  "|",           " contains ", " matches ", "'",   "\"",  "\\",   "{{",   "}}",   "a",
                                  "login.token", "1",          "0",         "2.5", "1e9", ".",    "true", "null", " ",
                                  "'x'",         "'(('",       "'^a'",      "#",   "\n",  "\xFF", "e",    "{",    "}"};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), len(0, 24);
    Lookup l = [](std::string_view n) -> std::optional<std::string> {
        if (n == "a") return "((";
        return std::string(n);
    };
    int compiled = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string src;
        for (std::size_t k = len(rng); k > 0; --k) src += pieces[pick(rng)];
        auto e = compile(src);
        if (!e) {
            EXPECT_EQ(e.error().rfind("expression: ", 0), 0u) << src;
            EXPECT_NE(e.error().find(" at column "), std::string::npos) << src;
            continue;
        }
        ++compiled;
        (void)e->truthy(l);
        (void)e->text(l);
        (void)e->text({});  // no lookup at all: every variable is unknown
    }
    EXPECT_GT(compiled, 100);  // the generator must reach the evaluator too
}

TEST(Expr, LongTextsNeverCrashTheMatcher) {
    // A response body of a megabyte against patterns whose naive matching
    // recurses once per character.
    const std::string body = std::string(1 << 20, 'x') + "b";
    Lookup l = [&](std::string_view n) -> std::optional<std::string> {
        if (n == "pattern") return "(x|y)+b";
        return body;
    };
    for (const char* source : {"body matches 'x.*b$'", "body matches '(x|y)+b'", "body matches pattern",
                               "body matches '(x+x+)+y'", "body contains 'xb'"}) {
        auto e = compile(source);
        ASSERT_TRUE(e) << source;
        (void)e->truthy(l);
    }
    EXPECT_TRUE(compile("body matches 'x.*b$'")->truthy(l));
    EXPECT_FALSE(compile("body matches '(x+x+)+y'")->truthy(l));
}

TEST(Expr, EmptyAndCopiedExpressionsBehave) {
    Expr none;
    EXPECT_FALSE(none.truthy(vars()));
    EXPECT_EQ(none.text(vars()), "");
    EXPECT_EQ(none.source(), "");

    auto e = compile("count * 2 == 6");
    ASSERT_TRUE(e);
    Expr copy = *e;
    EXPECT_EQ(copy.source(), "count * 2 == 6");
    EXPECT_TRUE(copy.truthy(vars()));
}

TEST(Expr, OneCompiledExpressionServesManyThreads) {
    auto e = compile("n % 2 == 0 && name matches '^user-[0-9]+$' && name contains n");
    ASSERT_TRUE(e);
    std::vector<std::thread> ts;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string n = std::to_string(t * 10000 + i), name = "user-" + n;
                Lookup l = [&](std::string_view k) -> std::optional<std::string> { return k == "n" ? n : name; };
                if (e->truthy(l) != (i % 2 == 0)) ++wrong;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
