#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "script/script.hpp"

using namespace brevane_meter;
using script::Env;
using script::Host;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

struct Call {
    httpfile::Vars vars;
    std::vector<std::string> lines;
    Env env{vars, 3, 7, "checkout", nullptr, [this](const std::string& l) { lines.push_back(l); }, {}};
};

const std::string kHead =
    "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n";
const std::string kBody = R"({"id":42,"items":[{"name":"pen"}],"token":"t-1"})";
const script::Response kResponse{201, kHead, kBody, 12.5, 2048};

std::string run_ok(Host& host, Call& r, const std::string& source) {
    auto out = host.run(source, r.env);
    return out ? "" : out.error();
}

}  // namespace

TEST(ScriptVars, ReadAndWriteTheUsersVariables) {
    struct Case {
        const char* script;
        httpfile::Vars before, after;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"brevane.log(brevane.vars.get('host'), brevane.vars.get('missing') === undefined)",
         {{"host", "h1"}},
         {{"host", "h1"}},
         {"h1 true"}},
        {"brevane.vars.set('n', 5); brevane.vars.set('f', 1.5); brevane.vars.set('b', false); brevane.vars.set('z', "
         "null)",
         {},
         {{"n", "5"}, {"f", "1.5"}, {"b", "false"}, {"z", "null"}},
         {}},
        {"brevane.vars.set('o', {a: [1, 'x']}); brevane.vars.set('l', [1, 2]); brevane.vars.set('s', 'plain')",
         {},
         {{"o", R"({"a":[1,"x"]})"}, {"l", "[1,2]"}, {"s", "plain"}},
         {}},
        {"brevane.log(brevane.vars.has('a'), brevane.vars.has('b')); brevane.vars.unset('a'); brevane.vars.unset('b');"
         "brevane.log(brevane.vars.has('a'))",
         {{"a", "1"}},
         {},
         {"true false", "false"}},
        {"brevane.vars.set('a', brevane.vars.get('a') + '!'); brevane.log(brevane.vars.get('a'))",
         {{"a", "x"}},
         {{"a", "x!"}},
         {"x!"}},
    };
    for (const auto& c : cases) {
        Host host;
        Call r;
        r.vars = c.before;
        EXPECT_EQ(run_ok(host, r, c.script), "") << c.script;
        EXPECT_EQ(r.vars, c.after) << c.script;
        EXPECT_EQ(r.lines, c.lines) << c.script;
    }
}

TEST(ScriptVars, BadNamesAndUndefinedValuesAreScriptErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"brevane.vars.get(1)", "brevane.vars.get: the variable name must be text"},
        {"brevane.vars.set()", "brevane.vars.set: the variable name must be text"},
        {"var t = {};\nbrevane.vars.set('token', t.missing)",
         "brevane.vars.set: the value of \"token\" is undefined (brevane.vars.unset removes a variable) (line 2)"},
        {"var o = {}; o.self = o; brevane.vars.set('o', o)", "TypeError"},
    };
    Host host;
    for (auto [source, want] : cases) {
        Call r;
        r.vars = {{"keep", "1"}};
        auto out = host.run(source, r.env);
        ASSERT_FALSE(out) << source;
        EXPECT_THAT(out.error(), StartsWith("script error: ")) << source;
        EXPECT_THAT(out.error(), HasSubstr(want)) << source;
        EXPECT_EQ(r.vars, (httpfile::Vars{{"keep", "1"}})) << source;
    }
}

TEST(ScriptVars, VariablesLiveInTheMapNotInTheScript) {
    Host host;
    Call r;
    const std::string counter =
        "var seen = typeof count;\n"
        "var count = Number(brevane.vars.get('count') || 0) + 1;\n"
        "brevane.vars.set('count', count); brevane.log(seen);";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run_ok(host, r, counter), "");
    EXPECT_EQ(r.vars["count"], "3");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"undefined", "undefined", "undefined"}));
}

TEST(ScriptVu, IdentifiesTheUserAndIteration) {
    Host host;
    Call r;
    ASSERT_EQ(run_ok(host, r, "brevane.log(brevane.vu.id, brevane.vu.iteration, brevane.vu.group)"), "");
    r.env.vu = 9;
    r.env.iteration = 0;
    r.env.group = "";
    ASSERT_EQ(run_ok(host, r, "brevane.log(brevane.vu.id, brevane.vu.iteration, '[' + brevane.vu.group + ']')"), "");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"3 7 checkout", "9 0 []"}));
}

TEST(ScriptResponse, FieldsOfThePostStepResponse) {
    struct Case {
        const char* expr;
        const char* want;
    };
    const Case cases[] = {
        {"brevane.response.status", "201"},
        {"brevane.response.body", kBody.c_str()},
        {"brevane.response.time", "12.5"},
        {"brevane.response.size", "2048"},
        {"brevane.response.json().items[0].name", "pen"},
        {"brevane.response.json().id + 1", "43"},
        {"brevane.response.json() !== brevane.response.json()", "true"},
        {"brevane.response.headers", R"({"content-type":"application/json","set-cookie":"a=1, b=2"})"},
        {"brevane.response.header('CONTENT-TYPE')", "application/json"},
        {"brevane.response.header('Set-Cookie')", "a=1, b=2"},
        {"brevane.response.header('x-none')", "undefined"},
    };
    Host host;
    for (const auto& c : cases) {
        Call r;
        r.env.response = &kResponse;
        EXPECT_EQ(run_ok(host, r, std::string("brevane.log(") + c.expr + ")"), "") << c.expr;
        EXPECT_EQ(r.lines, (std::vector<std::string>{c.want})) << c.expr;
    }
}

TEST(ScriptResponse, AbsentBeforeTheStepAndFromTheNextCall) {
    Host host;
    Call post;
    post.env.response = &kResponse;
    ASSERT_EQ(run_ok(host, post, "brevane.log(brevane.response.status)"), "");
    Call pre;
    const std::string probe = "brevane.log(typeof brevane.response)";
    ASSERT_EQ(run_ok(host, pre, probe), "");
    EXPECT_EQ(pre.lines, (std::vector<std::string>{"undefined"}));
}

TEST(ScriptResponse, JsonOfABodyThatIsNotJsonThrowsAClearError) {
    const std::string empty, text = "<html>oops</html>";
    const script::Response not_json{500, kHead, text, 1, 17}, blank{204, kHead, empty, 1, 0};
    struct Case {
        const script::Response* response;
        const char* want;
    };
    const Case cases[] = {
        {&not_json, "brevane.response.json(): the body is not JSON ("},
        {&blank, "brevane.response.json(): the body is empty, not JSON"},
    };
    Host host;
    for (const auto& c : cases) {
        Call r;
        r.env.response = c.response;
        auto out = host.run("\nvar data = brevane.response.json();", r.env);
        ASSERT_FALSE(out);
        EXPECT_THAT(out.error(), HasSubstr(c.want));
        EXPECT_THAT(out.error(), HasSubstr("(line 2)"));
        // A script can catch it and go on.
        ASSERT_EQ(run_ok(host, r, "try { brevane.response.json() } catch (e) { brevane.log('caught') }"), "");
        EXPECT_EQ(r.lines, (std::vector<std::string>{"caught"}));
    }
}

TEST(ScriptTest, RecordsEachResultInOrder) {
    Host host;
    Call r;
    r.env.response = &kResponse;
    const std::string source =
        "brevane.test('created', function () { return brevane.response.status === 201; });\n"
        "brevane.test('wrong status', function () { return brevane.response.status === 200; });\n"
        "brevane.test('throws', function () { throw new Error('nope'); });\n"
        "brevane.test('no return', function () { var x = 1; });\n"
        "brevane.test('bool true', true);\n"
        "brevane.test('bool false', false);\n"
        "brevane.test('truthy', brevane.response.json().token);\n"
        "brevane.test('falsy', brevane.response.json().missing);\n"
        "brevane.test('nested', function () { return brevane.test('inner', false); });\n"
        "brevane.log(brevane.test('result', true));";
    ASSERT_EQ(run_ok(host, r, source), "");
    const std::vector<std::pair<std::string, bool>> want = {
        {"created", true},   {"wrong status", false}, {"throws", false}, {"no return", true},
        {"bool true", true}, {"bool false", false},   {"truthy", true},  {"falsy", false},
        {"inner", false},    {"nested", false},       {"result", true}};
    EXPECT_EQ(r.env.tests, want);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"true"}));
}

TEST(ScriptLog, JoinsArgumentsAndShowsObjectsAsJson) {
    struct Case {
        const char* script;
        const char* want;
    };
    const Case cases[] = {
        {"brevane.log('a', 1, true, null, undefined)", "a 1 true null undefined"},
        {"brevane.log({a: 1, b: [1, 2]}, ['x'])", R"({"a":1,"b":[1,2]} ["x"])"},
        {"brevane.log()", ""},
        {"var o = {}; o.o = o; brevane.log(o)", "[object Object]"},
        {"brevane.log(new Error('bad'))", "Error: bad"},
        {"console.log('from', 'console')", "from console"},
        {"console.error('err'); ", "err"},
    };
    Host host;
    for (const auto& c : cases) {
        Call r;
        EXPECT_EQ(run_ok(host, r, c.script), "") << c.script;
        EXPECT_EQ(r.lines, (std::vector<std::string>{c.want})) << c.script;
    }
}

TEST(ScriptLog, WorksWithoutASinkAndReportsAFailingOne) {
    Host host;
    httpfile::Vars vars;
    Env quiet{vars, 1, 1, "g", nullptr, {}, {}};
    EXPECT_TRUE(host.run("brevane.log('nobody listens'); brevane.vars.set('x', 1)", quiet));
    EXPECT_EQ(vars["x"], "1");
    Env failing{vars, 1, 1, "g", nullptr, [](const std::string&) { throw std::runtime_error("disk full"); }, {}};
    auto out = host.run("brevane.log('x')", failing);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "script error: Error: brevane.log: the log line could not be written (line 1)");
}

TEST(ScriptErrors, RuntimeErrorsNameTheirLine) {
    struct Case {
        const char* script;
        const char* want;
    };
    const Case cases[] = {
        {"var a = 1;\n\nmissing();", "script error: ReferenceError: identifier 'missing' undefined (line 3)"},
        {"function f() {\n  return null.x;\n}\nf();",
         "script error: TypeError: cannot read property 'x' of null (line 2)"},
        {"\nthrow new Error('boom');", "script error: Error: boom (line 2)"},
        {"\n\nthrow new Error('see (script:9)');", "script error: Error: see (script:9) (line 3)"},
        {"throw 'plain text';", "script error: plain text"},
        {"function down(n) { return 1 + down(n + 1); }\ndown(0);",
         "script error: RangeError: callstack limit (line 1)"},
        {"var deep = '';\nfor (var i = 0; i < 5000; ++i) deep = '[' + deep + ']';\nJSON.parse(deep);",
         "script error: RangeError: decode recursion limit (line 3)"},
    };
    Host host;
    for (const auto& c : cases) {
        Call r;
        auto out = host.run(c.script, r.env);
        ASSERT_FALSE(out) << c.script;
        EXPECT_EQ(out.error(), c.want);
    }
}

TEST(ScriptErrors, SyntaxErrorsAtEveryRunWithTheLine) {
    Host host;
    Call r;
    const std::string broken = "var a = 1;\nvar b = ;\n";
    for (int i = 0; i < 2; ++i) {
        auto out = host.run(broken, r.env);
        ASSERT_FALSE(out);
        EXPECT_THAT(out.error(), StartsWith("script error: SyntaxError: empty expression not allowed (line 2); "));
    }
    // Unclosed to the end: the line stays within the script.
    auto out = host.run("var a = 1;\nif (a) {", r.env);
    ASSERT_FALSE(out);
    EXPECT_THAT(out.error(), StartsWith("script error: SyntaxError: parse error (line 2, end of input); "));
    // The host goes on serving other scripts.
    EXPECT_EQ(run_ok(host, r, "brevane.log('fine')"), "");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"fine"}));
}

TEST(ScriptLanguage, OlderSyntaxOnlyWithSomeLaterPieces) {
    const char* rejected[] = {
        "var f = x => x + 1;",  "let a = 1;",           "var s = `t${1}`;",      "class A {}",
        "function f(a = 1) {}", "var [a, b] = [1, 2];", "for (var x of [1]) {}", "function* g() {}",
    };
    const char* accepted[] = {
        "const c = 2;",
        "var o = {['k' + 1]: 1}; if (o.k1 !== 1) throw 1;",
        "var o = {f() { return 1; }}; if (o.f() !== 1) throw 1;",
        "if (2 ** 3 !== 8) throw 1;",
        "if (!'abc'.startsWith('a') || 'a'.repeat(2) !== 'aa') throw 1;",
        "if (Object.assign({}, {a: 1}).a !== 1) throw 1;",
        "var s = Symbol('x'); var p = new Proxy({}, {}); var u = new Uint8Array(2);",
    };
    Host host;
    for (const char* source : rejected) {
        Call r;
        auto out = host.run(source, r.env);
        ASSERT_FALSE(out) << source;
        EXPECT_THAT(out.error(), StartsWith("script error: SyntaxError: ")) << source;
        EXPECT_THAT(out.error(), HasSubstr("scripts are ECMAScript 5.1: no arrow functions")) << source;
    }
    for (const char* source : accepted) {
        Call r;
        EXPECT_EQ(run_ok(host, r, source), "") << source;
    }
}

TEST(ScriptIsolation, NothingOfOneRunReachesTheNext) {
    Host host;
    Call first;
    first.env.response = &kResponse;
    const std::string leaky =
        "leaked = brevane.vu.id; this.also = 1; kept = brevane; globalThis.viaGlobal = 1;\n"
        "(function () { this.viaCall = 1; })(); Function('return this')().viaFunction = 1;\n"
        "(0, eval)('var viaEval = 1'); JSON = null; delete Object;";
    ASSERT_EQ(run_ok(host, first, leaky), "");
    Call second;
    second.env.vu = 99;
    const std::string probe =
        "brevane.log([typeof leaked, typeof also, typeof kept, typeof viaGlobal, typeof viaCall, typeof viaFunction,"
        " typeof viaEval].join(), typeof JSON.stringify, typeof Object, brevane.vu.id, typeof brevane.response)";
    ASSERT_EQ(run_ok(host, second, probe), "");
    EXPECT_EQ(second.lines,
              (std::vector<std::string>{
                  "undefined,undefined,undefined,undefined,undefined,undefined,undefined function function 99 "
                  "undefined"}));
}

TEST(ScriptIsolation, AGlobalThatWillNotGoIsLeftBehindWithItsScope) {
    const char* pinning[] = {
        "Object.defineProperty(this, 'pinned', {value: 1});",
        "Object.defineProperty(globalThis, 'pinned', {get: function () { return 1; }});",
        "Object.setPrototypeOf(this, {pinned: 1});",
        "delete globalThis.globalThis; pinned = 1;",
    };
    for (const char* source : pinning) {
        Host host;
        Call r;
        const std::string probe = "brevane.log(typeof pinned, typeof JSON.parse, typeof globalThis.Math)";
        ASSERT_EQ(run_ok(host, r, probe), "");
        ASSERT_EQ(run_ok(host, r, source), "") << source;
        ASSERT_EQ(run_ok(host, r, probe), "") << source;
        ASSERT_EQ(run_ok(host, r, source), "") << source;
        EXPECT_EQ(r.lines, (std::vector<std::string>(2, "undefined function object"))) << source;
    }
}

TEST(ScriptIsolation, TestsAndLogsGoToTheirOwnRun) {
    Host host;
    Call a, b;
    ASSERT_EQ(run_ok(host, a, "brevane.test('a', true); brevane.log('a')"), "");
    ASSERT_EQ(run_ok(host, b, "brevane.test('b', false); brevane.log('b')"), "");
    EXPECT_EQ(a.env.tests, (std::vector<std::pair<std::string, bool>>{{"a", true}}));
    EXPECT_EQ(b.env.tests, (std::vector<std::pair<std::string, bool>>{{"b", false}}));
    EXPECT_EQ(a.lines, (std::vector<std::string>{"a"}));
    EXPECT_EQ(b.lines, (std::vector<std::string>{"b"}));
}

TEST(ScriptMemory, RepeatedRunsDoNotGrowTheHeap) {
    Host host;
    Call r;
    r.env.response = &kResponse;
    const std::string source =
        "var d = brevane.response.json(); brevane.vars.set('id', d.id);"
        "brevane.test('ok', function () { return brevane.response.header('content-type') !== undefined; });"
        "var junk = {self: null}; junk.self = junk; brevane.vars.set('n', [1, 2, 3]);";
    auto step = [&] {
        r.env.tests.clear();
        return host.run(source, r.env).has_value();
    };
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(step());
    const std::size_t settled = host.memory_in_use();
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(step());
    const std::size_t after = host.memory_in_use();
    EXPECT_LT(after, settled + 64 * 1024) << "settled " << settled << " after " << after;
    EXPECT_LT(settled, std::size_t{2} << 20);
    EXPECT_EQ(r.vars["id"], "42");
}

TEST(ScriptMemory, ARunawayScriptHitsTheHeapCapAndTheHostRecovers) {
    Host host(8u << 20);
    Call r;
    auto out = host.run("var s = 'x'; while (true) { s = s + s; }", r.env);
    ASSERT_FALSE(out);
    EXPECT_THAT(out.error(), StartsWith("script error: Error: alloc failed (a script's heap holds at most 8 MiB)"));
    EXPECT_LT(host.memory_in_use(), std::size_t{2} << 20);
    EXPECT_EQ(run_ok(host, r, "brevane.vars.set('after', 'ok')"), "");
    EXPECT_EQ(r.vars["after"], "ok");
}

TEST(ScriptHost, HostsOnSeparateThreadsRunTogether) {
    auto work = [](int vu, std::string* result) {
        Host host;
        httpfile::Vars vars;
        Env env{vars, vu, 0, "g", nullptr, {}, {}};
        for (int i = 0; i < 2000; ++i) {
            env.iteration = i;
            if (!host.run("brevane.vars.set('sum', Number(brevane.vars.get('sum') || 0) + brevane.vu.id)", env)) return;
        }
        *result = vars["sum"];
    };
    std::string a, b;
    std::thread ta(work, 1, &a), tb(work, 2, &b);
    ta.join();
    tb.join();
    EXPECT_EQ(a, "2000");
    EXPECT_EQ(b, "4000");
}

TEST(ScriptHost, MovedHostKeepsItsScripts) {
    Host first;
    Call r;
    ASSERT_EQ(run_ok(first, r, "brevane.vars.set('a', 1)"), "");
    Host second = std::move(first);
    ASSERT_EQ(run_ok(second, r, "brevane.vars.set('a', 1)"), "");
    ASSERT_EQ(run_ok(second, r, "brevane.vars.set('b', 2)"), "");
    EXPECT_EQ(r.vars, (httpfile::Vars{{"a", "1"}, {"b", "2"}}));
}
