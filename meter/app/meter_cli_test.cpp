// Runs the built program against real loopback servers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "metrics/snapshot.hpp"
#include "test_support/browser.hpp"
#include "test_support/http_stub.hpp"
#include "test_support/nginx.hpp"

using namespace brevane_meter;
namespace fs = std::filesystem;

namespace {
struct MeterRun {
    int code = -1;
    std::string out, err;
};

std::string sh_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
}

class MeterCli : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char t[] = "/tmp/brevane-meter-cli-XXXXXX";
        dir = ::mkdtemp(t);
    }
    void TearDown() override { fs::remove_all(dir); }
    MeterRun meter(const std::vector<std::string>& args, const std::string& env = "BREVANE_ACCESS_TOKEN=test-token") {
        std::string cmd = "cd " + sh_quote(dir.string()) +
                          " && env -u BREVANE_AUTH_FILE HOME=" + sh_quote(dir.string()) + " " + env + " " +
                          sh_quote(std::string(BREVANE_BINARY_DIR) + "/bin/brevane-meter");
        for (auto& a : args) cmd += " " + sh_quote(a);
        cmd += " >" + sh_quote((dir / "out").string()) + " 2>" + sh_quote((dir / "err").string()) + " </dev/null";
        int st = std::system(cmd.c_str());
        MeterRun r;
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }
    std::vector<nlohmann::json> events(const MeterRun& r) {
        std::vector<nlohmann::json> evs;
        std::stringstream ss(r.out);
        std::string line;
        while (std::getline(ss, line)) {
            EXPECT_TRUE(metrics::valid_utf8(line)) << line;
            auto j = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object() && j.contains("ev") && j["ev"].is_string()) << "not an event line: " << line;
            if (j.is_object()) evs.push_back(j);
        }
        return evs;
    }
};
}  // namespace

TEST_F(MeterCli, RequestBudgetIsExactAgainstNginx) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    auto r = meter({ng.url(), "-n", "10000", "-u", "50", "--plain", "--json", "snap.json"});
    ASSERT_EQ(r.code, 0) << r.err;
    ng.stop();
    EXPECT_EQ(ng.logged_requests(), 10000);
    EXPECT_NE(r.out.find("10,000  (10,000 ok, 0 failed, 0 timeouts)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("✓ Report written to report.html"), std::string::npos);
    auto snap = nlohmann::json::parse(slurp(dir / "snap.json"));
    EXPECT_EQ(snap["total"], 10000);
    EXPECT_EQ(snap["finished"], true);
    const auto text = slurp(dir / "snap.json");
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    EXPECT_EQ(text.back(), '}');
}

TEST_F(MeterCli, RateCapHolds) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    const auto began = std::chrono::steady_clock::now();
    auto r = meter({ng.url(), "--rate", "50", "-d", "3s", "-u", "20", "--plain"});
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(r.code, 0) << r.err;
    ng.stop();
    // 50 per second from the first second on, no burst at the start: 150 are
    // due in the 3 s that count from when the load is out, however slowly the
    // program got there. A loaded machine may end the run late, so the cap is
    // judged against the time the program ran (an upper bound of the time it
    // sent). How many of the 150 go out depends on the machine giving the
    // program time to send them (on two cores busy with other tests, under
    // the sanitizer at a low priority, 109 did): the floor only catches a rate
    // read wrong, such as half of it.
    EXPECT_GE(ng.logged_requests(), 90);
    EXPECT_LE(ng.logged_requests(), 1 + static_cast<int64_t>(50 * std::max(ran, 3.0)) + 4);
}

TEST_F(MeterCli, EachScenarioEndsWithItsVerdict) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    struct Case {
        std::vector<std::string> args;
        std::string verdict;
    } cases[] = {
        {{ng.url("/missing"), "--scenario", "capacity", "--start-users", "2", "--step", "2", "--step-duration", "1s"},
         "Max stable ~0 users at 0 req/s (breaks at 2 users)"},
        {{ng.url(), "--scenario", "SPIKE", "-u", "2", "-d", "1s", "--spike-users", "4", "--spike-duration", "1s"},
         "Baseline p95 "},
        {{ng.url(), "--scenario", "soak", "-u", "2", "-d", "2s"}, "p95 drift "},
        {{ng.url(), "--scenario", "", "-u", "2", "-d", "1s", "--ramp-up", "500ms"}, "Held 2 users; "},
    };
    for (auto& c : cases) {
        c.args.push_back("--plain");
        auto r = meter(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("Verdict\n  " + c.verdict), std::string::npos) << r.out;
    }
}

TEST_F(MeterCli, EventStreamIsOnlyJsonLinesAndSurvivesInvalidUtf8) {
    meter_testing::HttpStub target([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, std::string("bad \xff\xfe body"), "text/plain"};
    });
    auto r = meter({target.url() + "/", "--events", "ndjson", "--out", "r.html", "-n", "3", "-u", "1", "--scenario",
                    "capacity", "--step-duration", "200ms"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto evs = events(r);
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs.front()["ev"], "start");
    bool saw_log = false;
    for (auto& e : evs) saw_log |= e["ev"] == "log";
    EXPECT_TRUE(saw_log);
    auto& sum = evs.back();
    ASSERT_EQ(sum["ev"], "summary");
    EXPECT_EQ(sum["report"], "r.html");
    EXPECT_EQ(sum["snapshot"]["total"], 3);
    EXPECT_EQ(sum["verdict"]["scenario"], "capacity");
    EXPECT_TRUE(sum["verdict"]["fields"].is_object());

    // Text that is not UTF-8 reaching the writer itself: a request file whose
    // name is not, shown as the start event's target.
    const std::string name = "bad\xff\xfe.http";
    std::ofstream(dir / name) << "GET " << target.url() << "/\n";
    auto named = meter({"--file", name, "--events", "ndjson", "--out", "r.html", "-n", "2", "-u", "1"});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_TRUE(metrics::valid_utf8(named.out));
    auto evs3 = events(named);
    ASSERT_FALSE(evs3.empty());
    EXPECT_EQ(evs3.front()["ev"], "start");
    EXPECT_EQ(evs3.front()["target"], "bad\xEF\xBF\xBD\xEF\xBF\xBD.http (1 request(s))");

    auto bad = meter({"--events", "ndjson", "--out", "r.html"});
    EXPECT_EQ(bad.code, 1);
    auto evs2 = events(bad);
    ASSERT_EQ(evs2.size(), 1u);
    EXPECT_EQ(evs2[0]["ev"], "error");
    EXPECT_EQ(evs2[0]["message"], "provide a URL argument or --file");
}

TEST_F(MeterCli, VerifyRefusesUnverifiedHostsAndFailsClosed) {
    meter_testing::HttpStub server([](const meter_testing::StubRequest& r) {
        if (r.body.find("broken") != std::string::npos)
            return meter_testing::StubReply{500, R"({"message":"db down"})"};
        return meter_testing::StubReply{
            200,
            R"({"host":"unverified.example","verified":false,"exempt":false,"id":"t1","instructions":{"dnsTxt":{"name":"unverified.example","value":"brvne=abc"}}})"};
    });
    auto r = meter(
        {"http://unverified.example/", "--events", "ndjson", "--out", "r.html", "--verify", "--server", server.url()});
    EXPECT_EQ(r.code, 4) << r.err;
    auto evs = events(r);
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back()["ev"], "not_verified");
    EXPECT_EQ(evs.back()["instructions"]["dnsTxt"]["value"], "brvne=abc");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/verified-targets/check");
    EXPECT_NE(reqs[0].headers.find("Authorization: Bearer test-token"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "r.html"));  // no load, no report

    auto broken = meter({"http://broken.example/", "--verify"},
                        "BREVANE_ACCESS_TOKEN=test-token BREVANE_SERVER_URL=" + server.url());
    EXPECT_EQ(broken.code, 1);
    EXPECT_NE(broken.err.find("db down"), std::string::npos) << broken.err;
    auto unreachable = meter({"http://elsewhere.example/", "--verify", "--server",
                              "http://127.0.0.1:" + std::to_string(meter_testing::free_port())});
    EXPECT_EQ(unreachable.code, 1);
}

TEST_F(MeterCli, VerifyChecksFilledInUrlsAndEveryRedirectHop) {
    // The team server verifies nothing; loopback needs no record.
    meter_testing::HttpStub server([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, R"({"verified":false,"exempt":false,"instructions":{}})"};
    });
    meter_testing::Nginx ng("    location /hop { return 302 http://elsewhere.invalid/landing; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    auto asked = [&](const std::string& host) {
        int n = 0;
        for (auto& r : server.requests()) n += r.body.find(host) != std::string::npos;
        return n;
    };
    for (const char* path : {"builtin", "curl"}) {
        SCOPED_TRACE(path);
        auto r = meter({ng.url("/hop"), "--verify", "--server", server.url(), "-n", "3", "-u", "1", "--engine", path,
                        "--plain", "--json", "hop.json"});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto snap = nlohmann::json::parse(slurp(dir / "hop.json"));
        EXPECT_EQ(snap["total"], 3);
        EXPECT_EQ(snap["failed"], 3);  // each stopped at the hop to the unverified host
    }
    EXPECT_GE(asked("elsewhere.invalid"), 1);

    // A plan's URLs are judged with their values: a loopback base runs, a public one is refused per request.
    std::ofstream(dir / "v.meter.json") << R"({"planVersion":1,"name":"v","maxRequests":4,
      "groups":[{"name":"g","load":{"kind":"load","users":1,"duration":"20s"},"steps":[
        {"type":"http","http":{"url":"{{base}}/"}}]}]})";
    auto local = meter({"--plan", "v.meter.json", "--verify", "--server", server.url(), "--var", "base=" + ng.url(""),
                        "--plain", "--json", "local.json"});
    ASSERT_EQ(local.code, 0) << local.err;
    EXPECT_EQ(nlohmann::json::parse(slurp(dir / "local.json"))["success"], 4);
    auto public_base = meter({"--plan", "v.meter.json", "--verify", "--server", server.url(), "--var",
                              "base=http://public.invalid", "--plain", "--json", "public.json"});
    ASSERT_EQ(public_base.code, 0) << public_base.err;
    const auto pub = nlohmann::json::parse(slurp(dir / "public.json"));
    EXPECT_EQ(pub["total"], 4);
    EXPECT_EQ(pub["failed"], 4);
    EXPECT_EQ(asked("public.invalid"), 1);  // asked once, then remembered
}

// Without --verify the run's own (private) target is not asked about, but a
// redirect to another host is judged as a first target would be: private
// hosts pass, a public one only when the team server says it is verified.
TEST_F(MeterCli, RedirectsToAnotherHostAreJudgedAsTheFirstTargetIs) {
    meter_testing::HttpStub server([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, R"({"verified":false,"exempt":false,"instructions":{}})"};
    });
    meter_testing::Nginx ng(
        "    location /away { return 302 http://elsewhere.invalid/landing; }\n"
        "    location /near { return 302 http://localhost:$server_port/landing; }\n"
        "    location /landing { return 200 'landed'; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    auto asked = [&](const std::string& host) {
        int n = 0;
        for (auto& r : server.requests()) n += r.body.find(host) != std::string::npos;
        return n;
    };
    for (const char* path : {"builtin", "curl"}) {
        SCOPED_TRACE(path);
        auto away = meter({ng.url("/away"), "--server", server.url(), "-n", "3", "-u", "1", "--engine", path, "--plain",
                           "--json", "away.json"});
        ASSERT_EQ(away.code, 0) << away.err;
        const auto snap = nlohmann::json::parse(slurp(dir / "away.json"));
        EXPECT_EQ(snap["total"], 3);
        EXPECT_EQ(snap["failed"], 3);
        EXPECT_EQ(count_of(away.err,
                           "warning: nothing is sent to elsewhere.invalid: a public host must be a verified "
                           "target (this account has not verified it)"),
                  1)
            << away.err;
        auto near = meter({ng.url("/near"), "--server", server.url(), "-n", "3", "-u", "1", "--engine", path, "--plain",
                           "--json", "near.json"});
        ASSERT_EQ(near.code, 0) << near.err;
        EXPECT_EQ(nlohmann::json::parse(slurp(dir / "near.json"))["success"], 3);
    }
    EXPECT_EQ(asked("elsewhere.invalid"), 2);  // once a run
    EXPECT_EQ(asked("localhost"), 0);
    EXPECT_EQ(asked("127.0.0.1"), 0);

    // A question that finds no answer is a refusal too.
    auto unreachable =
        meter({ng.url("/away"), "--server", "http://127.0.0.1:" + std::to_string(meter_testing::free_port()), "-n", "2",
               "-u", "1", "--plain", "--json", "off.json"});
    ASSERT_EQ(unreachable.code, 0) << unreachable.err;
    EXPECT_EQ(nlohmann::json::parse(slurp(dir / "off.json"))["failed"], 2);
    EXPECT_NE(unreachable.err.find("warning: nothing is sent to elsewhere.invalid"), std::string::npos)
        << unreachable.err;
}

TEST_F(MeterCli, SignInAndSetUpErrors) {
    auto r = meter({"http://127.0.0.1:9/"}, "");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "error: brevane: not signed in, run `brevane auth login`\nsign in first: brevane auth login\n");
    EXPECT_EQ(meter({"version"}, "").code, 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "error: provide a URL argument or --file\n"},
        {{"a", "b"}, "error: accepts at most 1 arg(s), received 2\n"},
        {{"http://h", "--scenario", "ramp"}, "error: unknown scenario \"ramp\" (load|capacity|spike|soak)\n"},
        {{"--file", "missing.http", "--var", "name"}, "error: invalid --var \"name\", expected k=v\n"},
        {{"http://127.0.0.1:9/", "-n", "1", "--out", "no/such/dir/r.html", "--plain"}, "error: write report: "},
        // Values that cannot mean what was typed stop before any load.
        {{"http://127.0.0.1:9/", "-d", "-3s"},
         "error: invalid argument \"-3s\" for \"--duration\" flag: must not be negative\n"},
        {{"http://127.0.0.1:9/", "-u", "-5"},
         "error: invalid argument \"-5\" for \"--users\" flag: must be at least 1\n"},
        {{"http://127.0.0.1:9/", "-u", "0"},
         "error: invalid argument \"0\" for \"--users\" flag: must be at least 1\n"},
        {{"http://127.0.0.1:9/", "-n", "-10"},
         "error: invalid argument \"-10\" for \"--requests\" flag: must not be negative (0 = unlimited)\n"},
        {{"http://127.0.0.1:9/", "--rate", "-1"},
         "error: invalid argument \"-1\" for \"--rate\" flag: must be a number of requests per second, 0 or more\n"},
        {{"http://127.0.0.1:9/", "--rate", "1e300"},
         "error: invalid argument \"1e+300\" for \"--rate\" flag: must be 0 (no cap) or between 0.001 and 1e+07 "
         "requests per second\n"},
        {{"http://127.0.0.1:9/", "--rate", "1e19"}, "error: invalid argument \"1e+19\" for \"--rate\" flag: must be 0"},
        {{"http://127.0.0.1:9/", "--rate", "9.2e18"},
         "error: invalid argument \"9.2e+18\" for \"--rate\" flag: must be 0"},
        {{"http://127.0.0.1:9/", "--rate", "1e-10"},
         "error: invalid argument \"1e-10\" for \"--rate\" flag: must be 0"},
        {{"http://127.0.0.1:9/", "--timeout", "0"},
         "error: invalid argument \"0\" for \"--timeout\" flag: must be above 0\n"},
        {{"http://127.0.0.1:9/", "-X", "G ET"}, "error: invalid method \"G ET\": "},
        {{"not a url"}, "error: invalid URL \"not a url\": expected http://host/path or https://host/path\n"},
        {{"ftp://127.0.0.1/x"}, "error: invalid URL \"ftp://127.0.0.1/x\": the scheme must be http or https\n"},
    };
    for (auto& c : cases) {
        auto res = meter(c.args);
        EXPECT_EQ(res.code, 1);
        EXPECT_EQ(res.err.substr(0, c.err.size()), c.err);
    }
}

TEST_F(MeterCli, ReportOpensFromDiskWithoutNetwork) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    auto r = meter({ng.url(), "-n", "200", "-u", "4", "--plain", "--out", "report <&>.html"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto html = slurp(dir / "report <&>.html");
    EXPECT_NE(html.find("BREVANE_STATIC"), std::string::npos);
    EXPECT_EQ(html.find("http://"), html.find(ng.url()));  // the only address in the page is the target's
    const auto browser = meter_testing::headless_browser();
    if (browser.empty()) {
        if (std::getenv("CI")) FAIL() << "chromium is required in CI";
        GTEST_SKIP() << "chromium not installed";
    }
    fs::copy_file(dir / "report <&>.html", dir / "report.html");
    const std::string cmd = "timeout 60 " + browser +
                            " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                            "--disable-background-networking --disable-component-update --disable-sync "
                            "--proxy-server=127.0.0.1:9 --user-data-dir=" +
                            (dir / "profile").string() + " --dump-dom file://" + (dir / "report.html").string() + " >" +
                            (dir / "dom").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto dom = slurp(dir / "dom");
    EXPECT_NE(dom.find("<div class=\"label\">Total</div><div class=\"value \">200</div>"), std::string::npos)
        << dom.substr(0, 3000);
    EXPECT_NE(dom.find("class=\"code s2\">200</span>"), std::string::npos);
    EXPECT_NE(dom.find(">ok\n</pre>"), std::string::npos) << dom;
}

TEST_F(MeterCli, PlanUserWalksItsStepsInOrder) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    const std::string plan = R"({"planVersion":1,"name":"checkout","variables":{"base":"http://wrong"},
    "defaults":{"headers":[{"name":"X-Run","value":"{{run}}"}]},"maxRequests":40,
    "groups":[{"name":"g","load":{"kind":"load","users":1,"duration":"30s"},"steps":[
      {"type":"http","http":{"url":"{{base}}/first"}},
      {"type":"think","think":{"kind":"fixed","duration":"0s"}},
      {"type":"loop","loop":{"count":2},"steps":[{"type":"http","http":{"method":"POST","url":"{{base}}/second","query":[{"name":"q","value":"a b"}]}}]}
    ]}]})";
    std::ofstream(dir / "plan.meter.json") << plan;
    auto r = meter({"--plan", "plan.meter.json", "--events", "ndjson", "--out", "p.html", "--var",
                    "base=" + ng.url("").substr(0, ng.url("").size()), "--var", "run=7"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto evs = events(r);
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back()["snapshot"]["total"], 40);
    ng.stop();
    const auto log = ng.access_log();
    EXPECT_EQ(count_of(log, "GET /first "), 14);
    EXPECT_EQ(count_of(log, "POST /second?q=a%20b "), 26);

    std::ofstream(dir / "bad.meter.json") << R"({"name":"x","groups":[]})";
    auto bad = meter({"--plan", "bad.meter.json", "--events", "ndjson", "--out", "p.html"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("missing required field \"planVersion\""), std::string::npos);
}

TEST_F(MeterCli, RequestFileWithAuthKeepsItsOwnAuthorization) {
    meter_testing::HttpStub target([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, "ok"};
    });
    std::ofstream(dir / "api.http")
        << "GET {{base}}/mine\nauthorization: Basic abc\n\n###\nPOST {{base}}/open\n\nbody\n";
    auto r = meter({"--file", "api.http", "--var", "base=" + target.url(), "http://ignored/", "--auth", "-n", "2", "-u",
                    "1", "--plain"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("note: --file takes precedence over the URL argument"), std::string::npos);
    EXPECT_NE(r.out.find("api.http (2 request(s))"), std::string::npos);
    auto reqs = target.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].headers.find("Authorization: Basic abc"), std::string::npos) << reqs[0].headers;
    EXPECT_EQ(reqs[0].headers.find("Bearer"), std::string::npos);
    EXPECT_NE(reqs[1].headers.find("Authorization: Bearer test-token"), std::string::npos) << reqs[1].headers;
    EXPECT_EQ(reqs[1].body, "body");
}

TEST_F(MeterCli, PlanAssertionsFailAnswersAndThresholdsMakeTheVerdict) {
    meter_testing::Nginx ng(
        "    location /item { default_type application/json; add_header X-Kind item; return 200 "
        "'{\"id\":7,\"state\":\"ok\"}'; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    const std::string base = ng.url("");
    auto plan = [&](const std::string& thresholds) {
        return R"({"planVersion":1,"name":"checks","maxRequests":30,"thresholds":)" + thresholds + R"(,
    "groups":[{"name":"g","load":{"kind":"load","users":1,"duration":"30s"},"steps":[
      {"type":"http","http":{"url":"{{base}}/item"},"assertions":[{"type":"status","status":[200]},
        {"type":"header","header":"X-Kind","value":"item"},{"type":"jsonpath","path":"$.id","op":"==","value":"7"}]},
      {"type":"http","http":{"url":"{{base}}/item"},"assertions":[{"type":"jsonpath","path":"$.id","op":"==","value":"8"}]},
      {"type":"http","http":{"url":"{{base}}/item","failOnAssertion":false},"assertions":[{"type":"bodyContains","value":"absent"}]}
    ]}]})";
    };
    std::ofstream(dir / "fail.meter.json")
        << plan(R"([{"expr":"error_rate<0.5"},{"metric":"failed","op":"<","value":5,"label":"few failures"}])");
    auto r = meter({"--plan", "fail.meter.json", "--events", "ndjson", "--out", "p.html", "--var", "base=" + base});
    ASSERT_EQ(r.code, 0) << r.err;  // the run completed; its verdict carries the result
    auto evs = events(r);
    ASSERT_FALSE(evs.empty());
    const auto& sum = evs.back();
    ASSERT_EQ(sum["ev"], "summary");
    EXPECT_EQ(sum["snapshot"]["total"], 30);
    EXPECT_EQ(sum["snapshot"]["failed"], 10);  // only the step whose check is wrong
    EXPECT_EQ(sum["snapshot"]["status"]["200"], 30);
    const std::string summary = sum["verdict"]["summary"];
    EXPECT_NE(summary.find("thresholds FAILED (1 of 2)"), std::string::npos) << summary;
    EXPECT_EQ(sum["verdict"]["fields"]["Threshold few failures"], "FAILED (failed 10)");
    EXPECT_EQ(sum["verdict"]["fields"]["Threshold error_rate<0.5"], "passed (error_rate 0.3333)");

    std::ofstream(dir / "pass.meter.json") << plan(R"([{"expr":"failed<=10"}])");
    auto ok = meter({"--plan", "pass.meter.json", "--events", "ndjson", "--out", "p.html", "--var", "base=" + base});
    ASSERT_EQ(ok.code, 0) << ok.err;
    std::string pass_summary = events(ok).back()["verdict"]["summary"];
    EXPECT_NE(pass_summary.find("thresholds passed (1)"), std::string::npos) << pass_summary;
    for (auto& c : pass_summary) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(pass_summary.find("fail"), std::string::npos) << pass_summary;

    // A rule that cannot be read stops the run before any load.
    ng.stop();
    const int sent = count_of(ng.access_log(), "GET /item ");
    std::ofstream(dir / "bad.meter.json") << plan(R"([{"expr":"p95 under 300"}])");
    auto bad = meter({"--plan", "bad.meter.json", "--events", "ndjson", "--out", "p.html", "--var", "base=" + base});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("thresholds[0]: cannot read rule"), std::string::npos) << bad.err;
    EXPECT_EQ(sent, 60);
}

TEST_F(MeterCli, PlanGroupsRunSideBySideAndCarryExtractedValues) {
    std::atomic<int> logins{0};
    meter_testing::HttpStub api([&](const meter_testing::StubRequest& r) {
        if (r.path == "/login") {
            int n = ++logins;
            return meter_testing::StubReply{200, R"({"token":"tok-)" + std::to_string(n) + R"("})"};
        }
        // only a token handed out by /login opens /orders
        const bool ok = r.headers.find("Authorization: Bearer tok-") != std::string::npos;
        return meter_testing::StubReply{ok ? 200 : 401, ok ? "ok" : "who?"};
    });
    std::ofstream(dir / "users.csv") << "name,pass\nana,1\nbo,2\ncy,3\n";
    const std::string plan = R"({"planVersion":1,"name":"shop",
    "dataSources":[{"name":"people","path":"users.csv","format":"csv","share":"all"}],
    "thresholds":[{"expr":"failed==0","group":"buyers"},{"expr":"requests>=1","group":"late"}],
    "groups":[
      {"name":"buyers","iterations":2,"load":{"kind":"load","users":2},"steps":[
        {"type":"http","name":"login","http":{"method":"POST","url":"{{base}}/login","body":{"type":"json","content":"{\"user\":\"{{name}}\"}"}},
         "extractors":[{"type":"jsonpath","var":"token","path":"$.token","required":true}]},
        {"type":"http","name":"orders","http":{"url":"{{base}}/orders","headers":[{"name":"Authorization","value":"Bearer {{token}}"}]}}]},
      {"name":"late","startAfter":"300ms","iterations":1,"load":{"kind":"load","users":1},"steps":[
        {"type":"http","http":{"url":"{{base}}/orders","successStatus":"401"}}]}]})";
    std::ofstream(dir / "plan.meter.json") << plan;
    auto r =
        meter({"--plan", "plan.meter.json", "--events", "ndjson", "--out", "p.html", "--var", "base=" + api.url()});
    ASSERT_EQ(r.code, 0) << r.err;
    auto evs = events(r);
    ASSERT_FALSE(evs.empty());
    const auto& sum = evs.back();
    ASSERT_EQ(sum["ev"], "summary") << sum.dump();
    EXPECT_EQ(sum["snapshot"]["total"], 9);  // 2 users x 2 iterations x 2 steps, and one late request
    EXPECT_EQ(sum["snapshot"]["failed"], 0) << "the late 401 is what its step expects";
    EXPECT_EQ(sum["verdict"]["scenario"], "plan");
    EXPECT_EQ(sum["verdict"]["fields"]["Threshold failed==0"], "passed (buyers failed 0)");
    EXPECT_EQ(sum["verdict"]["fields"]["Threshold requests>=1"], "passed (late requests 1)");
    EXPECT_TRUE(sum["verdict"]["fields"].contains("buyers · Requests")) << sum["verdict"].dump();
    int posts = 0;
    std::set<std::string> names;
    for (auto& q : api.requests())
        if (q.method == "POST") {
            ++posts;
            auto p = q.body.find("\"user\":\"");
            if (p != std::string::npos) names.insert(q.body.substr(p + 8, q.body.find('"', p + 8) - p - 8));
        }
    EXPECT_EQ(posts, 4);
    EXPECT_EQ(names, (std::set<std::string>{"ana", "bo", "cy"})) << "rows handed out in turn, then from the top";
}

TEST_F(MeterCli, PlanRulesThatAbortStopTheRunEarly) {
    meter_testing::Nginx ng("    location /broken { return 500; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    const std::string plan = R"({"planVersion":1,"name":"abort",
    "thresholds":[{"expr":"error_rate<0.1","abortOnFail":true,"label":"errors"}],
    "groups":[{"name":"g","load":{"kind":"stages","stages":[{"duration":"500ms","users":2},{"duration":"30s","users":2}]},"steps":[
      {"type":"http","http":{"url":"{{base}}/broken"}},
      {"type":"think","think":{"kind":"uniform","min":"5ms","max":"10ms"}}]}]})";
    std::ofstream(dir / "plan.meter.json") << plan;
    auto r =
        meter({"--plan", "plan.meter.json", "--events", "ndjson", "--out", "p.html", "--var", "base=" + ng.url("")});
    ASSERT_EQ(r.code, 0) << r.err;
    auto evs = events(r);
    const auto& sum = evs.back();
    ASSERT_EQ(sum["ev"], "summary");
    EXPECT_EQ(sum["verdict"]["scenario"], "stages");
    EXPECT_EQ(sum["verdict"]["fields"]["Stopped early"], "threshold errors failed");
    EXPECT_NE(std::string(sum["verdict"]["summary"]).find("thresholds FAILED"), std::string::npos);
    EXPECT_LT(sum["snapshot"]["elapsedSeconds"].get<double>(), 30.0);
    bool logged = false;
    for (auto& e : evs)
        logged =
            logged || (e["ev"] == "log" && std::string(e["line"]).find("threshold errors failed") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(MeterCli, PlanArrivalHoldsItsRateAndBadPlansListEveryProblem) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    const std::string plan = R"({"planVersion":1,"name":"open",
    "groups":[{"name":"g","load":{"kind":"arrival","rate":50,"duration":"2s","maxVUs":5,"preAllocVUs":1},"steps":[
      {"type":"http","http":{"url":"{{base}}/"}}]}]})";
    std::ofstream(dir / "plan.meter.json") << plan;
    auto r =
        meter({"--plan", "plan.meter.json", "--events", "ndjson", "--out", "p.html", "--var", "base=" + ng.url("")});
    ASSERT_EQ(r.code, 0) << r.err;
    auto evs = events(r);
    ASSERT_FALSE(evs.empty());
    const auto sum = evs.back();
    EXPECT_EQ(sum["verdict"]["scenario"], "arrival");
    // Every one of the 100 arrivals in 2 s at 50/s is either started or
    // reported dropped; a busy machine may drop some (a user reached it too
    // late), and says so, but most of the rate holds. Each started
    // iteration's one request is counted.
    const int started = std::stoi(std::string(sum["verdict"]["fields"]["Iterations"]));
    const int dropped = std::stoi(std::string(sum["verdict"]["fields"]["Dropped iterations"]));
    EXPECT_EQ(started + dropped, 100);
    EXPECT_GE(started, 50);
    const int total = sum["snapshot"]["total"];
    EXPECT_LE(total, started);
    EXPECT_GE(total, started - 5);  // the five users' last requests may be cut by the end

    std::ofstream(dir / "bad.meter.json")
        << R"({"planVersion":2,"name":" ","groups":[{"name":"g","load":{"kind":"burst"},
    "steps":[{"type":"http","http":{"url":""}}]}]})";
    auto bad = meter({"--plan", "bad.meter.json", "--events", "ndjson", "--out", "p.html"});
    EXPECT_EQ(bad.code, 1);
    for (auto* want : {"planVersion: unsupported version 2, want 1", "name: required",
                       "groups[0].load.kind: unknown kind \"burst\"", "groups[0].steps[0].http.url: required"})
        EXPECT_NE(bad.err.find(want), std::string::npos) << want << "\n" << bad.err;
}

TEST_F(MeterCli, PlanTimeLimitAndStopTestEndTheRunEarly) {
    meter_testing::Nginx ng("    location /broken { return 500; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    struct Case {
        const char* limits;
        const char* on_error;
        const char* path;
        const char* why;
    } cases[] = {
        {R"("maxDuration":"400ms",)", "continue", "/", "the plan's time limit"},
        {"", "stopTest", "/broken", "a failing step stopped the test"},
    };
    for (auto& c : cases) {
        std::ofstream(dir / "plan.meter.json") << std::string(R"({"planVersion":1,"name":"limits",)") + c.limits +
                                                      R"("groups":[{"name":"g","onError":")" + c.on_error +
                                                      R"(","load":{"kind":"load","users":2,"duration":"30s"},"steps":[
        {"type":"http","http":{"url":"{{base}})" + c.path +
                                                      R"("}}]}]})";
        auto r = meter(
            {"--plan", "plan.meter.json", "--events", "ndjson", "--out", "p.html", "--var", "base=" + ng.url("")});
        ASSERT_EQ(r.code, 0) << r.err;
        auto evs = events(r);
        ASSERT_FALSE(evs.empty());
        const auto sum = evs.back();
        ASSERT_EQ(sum["ev"], "summary");
        EXPECT_EQ(sum["verdict"]["fields"]["Stopped early"], c.why);
        EXPECT_LT(sum["snapshot"]["elapsedSeconds"].get<double>(), 10.0) << c.why;
    }
}

// The hold ends with a request still out; the run waits for it, and the
// verdict counts it as the summary does.
TEST_F(MeterCli, TheVerdictCountsTheRequestsThatCameBackAfterTheHold) {
    std::atomic<int> served{0};
    meter_testing::HttpStub target([&served](const meter_testing::StubRequest&) {
        // The first request is answered well after the hold's end.
        if (served++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return meter_testing::StubReply{200, "{}", "application/json"};
    });
    auto r = meter({target.url() + "/", "--events", "ndjson", "--out", "r.html", "-u", "1", "-d", "400ms"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto evs = events(r);
    ASSERT_FALSE(evs.empty());
    auto& sum = evs.back();
    ASSERT_EQ(sum["ev"], "summary");
    ASSERT_GE(sum["snapshot"]["total"].get<int>(), 1) << sum.dump();
    EXPECT_EQ(sum["verdict"]["fields"]["Requests"], std::to_string(sum["snapshot"]["total"].get<int>())) << sum.dump();
}
