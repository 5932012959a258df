#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "engine/engine.hpp"
#include "engine/response_groups.hpp"
#include "engine/token_bucket.hpp"
#include "test_support/http_stub.hpp"
#include "test_support/nginx.hpp"

using namespace brevane_meter;
using namespace std::chrono_literals;

namespace {
metrics::Snapshot run_budget(const std::vector<httpfile::Request>& reqs, engine::Options o, int users,
                             metrics::Aggregator& agg) {
    engine::Engine eng(o, reqs, agg);
    auto ctx = base::Context::make();
    eng.start(ctx);
    eng.set_target_users(users);
    EXPECT_TRUE(eng.done()->wait_for(20s)) << "budget never spent";
    eng.stop();
    return agg.snapshot();
}
}  // namespace

TEST(Engine, BudgetIsExactAndRequestsRotate) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    std::vector<httpfile::Request> reqs{
        {"GET", ng.url("/a"), {}, ""}, {"GET", ng.url("/b"), {}, ""}, {"GET", ng.url("/missing"), {}, ""}};
    metrics::Aggregator agg;
    auto s = run_budget(reqs, {.max_requests = 3000}, 17, agg);
    EXPECT_EQ(s.total, 3000);
    EXPECT_EQ(s.failed, 1000);  // every third is the 404
    EXPECT_EQ(s.status.at("200"), 2000);
    EXPECT_EQ(s.in_flight, 0);
    ng.stop();
    EXPECT_EQ(ng.logged_requests(), 3000);
    auto log = ng.access_log();
    size_t a = 0, pos = 0;
    while ((pos = log.find("GET /a ", pos)) != std::string::npos) ++a, ++pos;
    EXPECT_EQ(a, 1000u);
}

TEST(Engine, HeadersBodiesAndTransportFailures) {
    meter_testing::Nginx ng("    location /echo { return 200 \"$request_method $http_x_one $content_length\"; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    metrics::Aggregator agg;
    auto s = run_budget({{"POST", ng.url("/echo"), {{"x-one", "1"}}, "hello"}}, {.max_requests = 5}, 2, agg);
    ASSERT_EQ(s.responses.size(), 1u);
    EXPECT_EQ(s.responses[0].sample, "POST 1 5");
    // nothing listening: failures with status 0, no groups
    metrics::Aggregator agg2;
    auto dead = "http://127.0.0.1:" + std::to_string(meter_testing::free_port()) + "/";
    auto f = run_budget({{"GET", dead, {}, ""}}, {.max_requests = 20}, 4, agg2);
    EXPECT_EQ(f.total, 20);
    EXPECT_EQ(f.failed, 20);
    EXPECT_TRUE(f.status.empty());
    EXPECT_TRUE(f.responses.empty());
}

TEST(Engine, TimeoutsAreMarked) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    // A listener that never answers.
    int port = 0;
    const int fd = meter_testing::listen_loopback(64, &port);
    const auto url = "http://127.0.0.1:" + std::to_string(port) + "/";
    metrics::Aggregator agg;
    auto s = run_budget({{"GET", url, {}, ""}}, {.max_requests = 4, .timeout = 200ms}, 4, agg);
    ::close(fd);
    EXPECT_EQ(s.timeouts, 4);
    EXPECT_GE(s.latency.min, 190.0);
}

TEST(Engine, RateCapHoldsAndCancelEndsUsers) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    metrics::Aggregator agg;
    engine::Engine eng({.rate = 50}, {{"GET", ng.url(), {}, ""}}, agg);
    auto ctx = base::Context::make();
    auto began = std::chrono::steady_clock::now();
    eng.start(ctx);
    eng.set_target_users(20);
    // Waits for the 50th answer (however slow a loaded machine makes it), then
    // judges the pace only from above: one at the start, then one every 20 ms,
    // so 20 users never send a burst.
    auto deadline = began + 60s;
    while (agg.snapshot().total < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    auto fiftieth = std::chrono::steady_clock::now() - began;
    ctx->cancel();
    eng.stop();
    auto ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto s = agg.snapshot();
    ASSERT_GE(s.total, 50);
    EXPECT_GE(fiftieth, 49 * 20ms - 40ms);
    EXPECT_LE(s.total, 1 + static_cast<int64_t>(50 * ran) + 2);
    EXPECT_EQ(eng.active_users(), 0);
}

TEST(Engine, ConnectionsTheServerClosesAreReplaced) {
    // Closed after a few answers, or while idle between paced requests: every
    // request must still be sent and answered, on fresh connections.
    meter_testing::Nginx ng(
        "    location /few { keepalive_requests 3; return 200 \"few\"; }\n"
        "    location /idle { keepalive_timeout 20ms; return 200 \"idle\"; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    struct Case {
        const char* path;
        double rate;
        int users;
        int64_t budget;
    } cases[] = {{"/few", 0, 8, 600}, {"/idle", 20, 2, 30}};
    int64_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        metrics::Aggregator agg;
        auto s =
            run_budget({{"GET", ng.url(c.path), {}, ""}}, {.max_requests = c.budget, .rate = c.rate}, c.users, agg);
        EXPECT_EQ(s.total, c.budget);
        EXPECT_EQ(s.success, c.budget);
        EXPECT_EQ(s.in_flight, 0);
        sent += c.budget;
    }
    ng.stop();
    EXPECT_EQ(ng.logged_requests(), sent);
}

// A worker works a response's group out from its status and the first 4 KB of
// its body, and hands a sample to the figures only the first time it meets it.
TEST(ResponseGroups, AWorkerHandsASampleOverOnlyForANewGroup) {
    engine::KnownGroups known;
    const std::string body(5000, 'x');
    std::string early = body, last = body, past = body;
    early[300] = 'y';  // the 301st byte
    last[4095] = 'y';  // the last byte of the first 4 KB
    past[4096] = 'y';  // the first byte after them
    struct Got {
        size_t kept;                   // bytes of the body copied
        std::optional<size_t> handed;  // the sample's size, when one went to the figures
        uint64_t key;
    };
    engine::BodySample sample;
    // The body arrives in pieces of `piece` bytes; `arrived` of it came.
    const auto answer = [&](int status, const std::string& text, size_t arrived,
                            size_t limit = metrics::kBodySampleLimit, size_t piece = 1000) {
        sample.begin(limit);
        for (size_t at = 0; at < arrived; at += piece)
            sample.add(std::string_view(text).substr(at, std::min(piece, arrived - at)));
        metrics::Result r{.status = status, .bytes = static_cast<int64_t>(arrived)};
        known.hand_over(r, sample.text());
        // Whether it was hashed or taken from the response before, the key is the sample's.
        EXPECT_EQ(*r.body_key, metrics::response_key(status, sample.text()));
        return Got{sample.text().size(), r.body_sample ? std::optional(r.body_sample->size()) : std::nullopt,
                   *r.body_key};
    };
    const auto first = answer(200, body, 5000);
    EXPECT_EQ(first.kept, 4096u);
    EXPECT_EQ(first.handed, 4096u);
    const auto again = answer(200, body, 5000);
    EXPECT_FALSE(again.handed);
    EXPECT_EQ(again.key, first.key);
    // In one piece as in many.
    EXPECT_EQ(answer(200, body, 5000, metrics::kBodySampleLimit, 5000).key, first.key);
    // Any byte of the first 4 KB tells groups apart; what follows, or a body
    // cut or longer past them, does not.
    for (const auto* other : {&early, &last}) {
        const auto g = answer(200, *other, 5000);
        EXPECT_NE(g.key, first.key);
        EXPECT_EQ(g.handed, 4096u);
    }
    for (size_t arrived : {size_t{5000}, size_t{4999}, size_t{4096}}) {
        const auto g = answer(200, past, arrived);
        EXPECT_EQ(g.key, first.key) << arrived;
        EXPECT_FALSE(g.handed) << arrived;
    }
    const auto cut = answer(200, body, 300);
    EXPECT_NE(cut.key, first.key);
    EXPECT_EQ(cut.handed, 300u);
    // Another status is another group, which brings its sample once.
    EXPECT_EQ(answer(404, body, 5000).handed, 4096u);
    EXPECT_FALSE(answer(404, body, 5000).handed);
    // A flow's step keeps what it asked for.
    EXPECT_EQ(answer(200, body, 5000, 100).kept, 100u);
    // Short bodies are kept whole and grouped as any other.
    EXPECT_EQ(answer(200, "ok", 2).handed, 2u);
    EXPECT_FALSE(answer(200, "ok", 2).handed);
    // Past the groups a worker keeps, every new group's response brings its sample.
    for (size_t i = 0; i < engine::KnownGroups::kMax; ++i) answer(201, std::to_string(i), std::to_string(i).size());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(answer(202, body, 5000).handed, 4096u) << i;
    EXPECT_FALSE(answer(200, body, 5000).handed);
}

TEST(TokenBucket, StartsWithOneTokenAndSavesUpToTheWholeRate) {
    auto t = engine::TokenBucket::Clock::now();
    EXPECT_EQ(engine::TokenBucket(0.5, t).burst(), 1);
    EXPECT_EQ(engine::TokenBucket(200.7, t).burst(), 200);
    engine::TokenBucket b(10, t);
    // The first second sends at the asked rate from its start: one now, the next 100 ms on.
    EXPECT_EQ(b.try_take(t).count(), 0);
    EXPECT_NEAR(b.try_take(t).count(), 100'000'000, 1000);
    EXPECT_EQ(b.try_take(t + 100ms).count(), 0);
    // Tokens saved while nobody asked are capped at one second's worth.
    const auto later = t + 5s;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(b.try_take(later).count(), 0);
    EXPECT_GT(b.try_take(later).count(), 0);
}

TEST(RateSchedule, SendKIsDueAtKOverTheRate) {
    engine::RateSchedule s(1000);
    const auto t = engine::RateSchedule::Clock::now();
    std::chrono::nanoseconds wait{};
    auto first = s.try_take(t, &wait);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, t);
    // The second is not due at the start: it waits its 1 ms.
    EXPECT_FALSE(s.try_take(t, &wait));
    EXPECT_EQ(wait, 1ms);
    // A late taker keeps the due times it missed, one by one.
    const auto late = t + 3500us;
    for (int k = 1; k <= 3; ++k) {
        auto due = s.try_take(late, &wait);
        ASSERT_TRUE(due);
        EXPECT_EQ(*due, t + std::chrono::milliseconds(k));
    }
    EXPECT_FALSE(s.try_take(late, &wait));
    EXPECT_EQ(wait, 500us);
}

// The command line and plans take rates from 0.001 to 10,000,000 a second: at
// both ends, and a day into a run, due times and waits stay inside the clock's
// range (the sanitizer job runs this too, where leaving it stops the test).
TEST(RateSchedule, DueTimesAndWaitsHoldAtTheEndsOfTheAcceptedRates) {
    struct Case {
        double rate;
        std::chrono::nanoseconds gap;  // between two sends
    } cases[] = {{0.001, 1000s}, {1e7, 100ns}};
    for (auto [rate, gap] : cases) {
        const auto t = engine::RateSchedule::Clock::now();
        engine::RateSchedule s(rate);
        std::chrono::nanoseconds wait{};
        ASSERT_TRUE(s.try_take(t, &wait)) << rate;
        EXPECT_FALSE(s.try_take(t, &wait)) << rate;
        EXPECT_EQ(wait, gap) << rate;
        const auto day = t + 24h;
        auto due = s.try_take(day, &wait);
        ASSERT_TRUE(due) << rate;
        EXPECT_EQ(*due, t + gap) << rate;

        engine::TokenBucket b(rate, t);
        EXPECT_EQ(b.try_take(t).count(), 0) << rate;
        EXPECT_NEAR(double(b.try_take(t).count()), double(gap.count()), 1.0) << rate;
        EXPECT_EQ(b.try_take(day).count(), 0) << rate;
    }
}

TEST(Engine, RedirectsKeepCredentialsOnTheirHost) {
    meter_testing::HttpStub other([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, "landed"};
    });
    const std::string elsewhere = "http://localhost:" + other.url().substr(other.url().rfind(':') + 1) + "/landing";
    meter_testing::Nginx ng("    location /hop { return 302 " + elsewhere + "; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    // A PUT keeps its method and body on a 302; on the libcurl path it follows
    // its redirects by the engine's own rules, credentials included.
    size_t seen = 0;
    for (auto path : {engine::Path::Curl, engine::Path::Builtin})
        for (std::string method : {"GET", "PUT"}) {
            SCOPED_TRACE(method + (path == engine::Path::Curl ? " on the libcurl path" : " on the built-in path"));
            const std::string body = method == "PUT" ? "sent" : "";
            metrics::Aggregator agg;
            auto s = run_budget({{method, ng.url("/hop"), {{"Authorization", "Bearer account-secret"}}, body}},
                                {.max_requests = 2, .path = path}, 1, agg);
            EXPECT_EQ(s.status.at("200"), 2);  // status of the last answer
            auto reqs = other.requests();
            ASSERT_EQ(reqs.size(), seen + 2);
            for (; seen < reqs.size(); ++seen) {
                EXPECT_EQ(reqs[seen].method, method);
                EXPECT_EQ(reqs[seen].path, "/landing");
                EXPECT_EQ(reqs[seen].body, body);
                EXPECT_EQ(reqs[seen].headers.find("account-secret"), std::string::npos) << reqs[seen].headers;
            }
        }
}

TEST(Engine, Http2OverTlsWhenAsked) {
    char t[] = "/tmp/brevane-cert-XXXXXX";
    const std::string cdir = ::mkdtemp(t);
    const std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " + cdir +
                            "/k.pem -out " + cdir + "/c.pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    meter_testing::Nginx ng("", "  server { listen 127.0.0.1:@PORT2@ ssl http2; ssl_certificate " + cdir +
                                    "/c.pem; ssl_certificate_key " + cdir +
                                    "/k.pem; location / { return 200 \"tls\"; } }\n");
    BREVANE_REQUIRE_NGINX(ng);
    const std::string url = "https://127.0.0.1:" + std::to_string(ng.port2()) + "/";
    metrics::Aggregator strict;
    auto refused = run_budget({{"GET", url, {}, ""}}, {.max_requests = 2}, 1, strict);
    EXPECT_EQ(refused.failed, 2);  // self-signed: refused unless insecure
    metrics::Aggregator h2;
    auto s = run_budget({{"GET", url, {}, ""}}, {.max_requests = 3, .insecure = true, .http2 = true}, 1, h2);
    EXPECT_EQ(s.status.at("200"), 3);
    metrics::Aggregator h1;
    run_budget({{"GET", url, {}, ""}}, {.max_requests = 1, .insecure = true}, 1, h1);
    ng.stop();
    const auto log = ng.access_log();
    size_t n2 = 0;
    for (size_t p = 0; (p = log.find("HTTP/2.0", p)) != std::string::npos; ++p) ++n2;
    EXPECT_EQ(n2, 3u);
    EXPECT_NE(log.find("HTTP/1.1"), std::string::npos);
    std::filesystem::remove_all(cdir);
}

TEST(Engine, ProxyEnvironmentIsHonoured) {
    // The environment is read once per engine; every request must still follow it.
    meter_testing::HttpStub proxy([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, "via proxy"};
    });
    meter_testing::HttpStub target([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, "direct"};
    });
    struct Case {
        const char* var;
        const char* no_proxy;
        std::string url;
        bool via_proxy;
    } cases[] = {
        {"HTTP_PROXY", nullptr, "http://upstream.invalid/x", true},  // libcurl alone ignores the upper-case name
        {"http_proxy", nullptr, "http://upstream.invalid/x", true},
        {"http_proxy", "127.0.0.1", target.url() + "/x", false},
        {nullptr, nullptr, target.url() + "/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.var ? c.var : "no proxy") + " " + c.url);
        for (const char* v : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(v);
        if (c.var) ::setenv(c.var, proxy.url().c_str(), 1);
        if (c.no_proxy) ::setenv("no_proxy", c.no_proxy, 1);
        const auto before_proxy = proxy.requests().size(), before_target = target.requests().size();
        metrics::Aggregator agg;
        auto s = run_budget({{"GET", c.url, {}, ""}}, {.max_requests = 2}, 1, agg);
        for (const char* v : {"http_proxy", "HTTP_PROXY", "no_proxy"}) ::unsetenv(v);
        EXPECT_EQ(s.success, 2);
        ASSERT_EQ(proxy.requests().size() - before_proxy, c.via_proxy ? 2u : 0u);
        EXPECT_EQ(target.requests().size() - before_target, c.via_proxy ? 0u : 2u);
        if (c.via_proxy) EXPECT_EQ(proxy.requests().back().path, c.url);
    }
}

namespace {
// Each user: one request, a short sleep, then two requests together; twice, then done.
struct TwoRounds final : engine::UserFlow {
    std::string base;
    int64_t id;
    int round = 0, phase = 0;
    std::vector<engine::StepRequest> reqs;
    std::vector<int> statuses;
    std::vector<std::string> bodies;
    std::atomic<int>* answers;
    TwoRounds(std::string b, int64_t i, std::atomic<int>* a) : base(std::move(b)), id(i), answers(a) {}
    engine::Action next(engine::FlowClock::time_point now) override {
        engine::Action a;
        if (round == 2) return a;  // End
        reqs.clear();
        if (phase == 0) {
            reqs.push_back({.url = base + "/one?vu=" + std::to_string(id), .want_head = true});
            a.kind = engine::Action::Kind::Send;
        } else if (phase == 1) {
            a.kind = engine::Action::Kind::Sleep;
            a.wake = now + 30ms;
        } else {
            reqs.push_back(
                {.method = "POST", .url = base + "/two", .headers = {{"X-Vu", std::to_string(id)}}, .body = "b"});
            reqs.push_back({.url = base + "/three"});
            a.kind = engine::Action::Kind::Send;
        }
        for (auto& r : reqs) a.requests.push_back(&r);
        if (++phase == 3) phase = 0, ++round;
        return a;
    }
    bool on_response(size_t, const engine::StepResponse& r) override {
        statuses.push_back(r.status);
        bodies.push_back(r.body);
        answers->fetch_add(1);
        return r.status != 200;
    }
};
}  // namespace

TEST(Engine, FlowsSendSleepSendTogetherAndEnd) {
    meter_testing::HttpStub stub([](const meter_testing::StubRequest& r) {
        return meter_testing::StubReply{r.path == "/three" ? 404 : 200, "at " + r.path};
    });
    std::atomic<int> answers{0};
    metrics::Aggregator agg;
    engine::Options o;
    o.flow = [&](int64_t id) { return std::make_unique<TwoRounds>(stub.url(), id, &answers); };
    engine::Engine eng(o, {}, agg);
    auto ctx = base::Context::make();
    eng.start(ctx);
    eng.set_target_users(3);
    for (int i = 0; i < 200 && answers.load() < 18; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(eng.active_users(), 0) << "users that ended still count";
    ctx->cancel();
    eng.stop();
    auto s = agg.snapshot();
    EXPECT_EQ(s.total, 18);  // 3 users x 2 rounds x 3 requests
    EXPECT_EQ(s.failed, 6);  // the flow judged /three failed
    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 18u);
    std::set<std::string> vus;
    int posts = 0;
    for (auto& r : reqs) {
        if (r.path.rfind("/one?vu=", 0) == 0) vus.insert(r.path.substr(8));
        if (r.method == "POST") {
            ++posts;
            EXPECT_EQ(r.body, "b");
            EXPECT_NE(r.headers.find("X-Vu: "), std::string::npos);
            EXPECT_EQ(r.headers.find("Content-Type"), std::string::npos) << "no made-up content type";
        }
    }
    EXPECT_EQ(vus, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(posts, 6);
}

TEST(Engine, SharedBudgetSpansEngines) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    auto budget = std::make_shared<std::atomic<int64_t>>(500);
    metrics::Aggregator all, first;
    engine::Options o{.shared_budget = budget};
    o.also = &first;
    engine::Engine a(o, {{"GET", ng.url("/a"), {}, ""}}, all);
    engine::Engine b({.shared_budget = budget}, {{"GET", ng.url("/b"), {}, ""}}, all);
    auto ctx = base::Context::make();
    a.start(ctx);
    b.start(ctx);
    a.set_target_users(4);
    b.set_target_users(4);
    for (int i = 0; i < 1000 && !a.done()->cancelled() && !b.done()->cancelled(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(a.done()->cancelled() || b.done()->cancelled()) << "budget never spent";
    std::this_thread::sleep_for(200ms);
    a.stop();
    b.stop();
    EXPECT_EQ(all.snapshot().total, 500);
    EXPECT_EQ(all.snapshot().in_flight, 0);
    EXPECT_EQ(first.snapshot().in_flight, 0);
    // Unshared, the second engine would have sent 500 of its own; how the 500
    // fall between the two depends on how soon each got going.
    EXPECT_GT(first.snapshot().total, 0);
    EXPECT_LE(first.snapshot().total, 500);
    ng.stop();
    EXPECT_EQ(ng.logged_requests(), 500);
}

namespace {
// One request, then done.
struct OneRequest final : engine::UserFlow {
    engine::StepRequest req;
    bool sent = false;
    std::atomic<int>* answers;
    OneRequest(std::string url, std::atomic<int>* a) : answers(a) { req.url = std::move(url); }
    engine::Action next(engine::FlowClock::time_point) override {
        engine::Action a;
        if (sent) return a;
        sent = true;
        a.kind = engine::Action::Kind::Send;
        a.requests.push_back(&req);
        return a;
    }
    bool on_response(size_t, const engine::StepResponse&) override {
        answers->fetch_add(1);
        return false;
    }
};
}  // namespace

// A plan's group ends when every user it made has ended, so a user the engine
// has begun to make must count as active: a slow start (a worker put off by a
// busy machine) must never read as a user that already ended.
TEST(Engine, AUserBeingMadeCountsAsActiveUntilItEnds) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    std::atomic<int> made{0}, answers{0};
    metrics::Aggregator agg;
    engine::Options o{.threads = 1};
    o.flow = [&](int64_t) {
        made.fetch_add(1);
        std::this_thread::sleep_for(200ms);  // the worker is held up while the user is made
        return std::make_unique<OneRequest>(ng.url("/once"), &answers);
    };
    engine::Engine eng(o, {}, agg);
    auto ctx = base::Context::make();
    eng.start(ctx);
    eng.set_target_users(1);
    int seen_ended_early = 0, polls_while_made = 0;
    for (int i = 0; i < 2000 && answers.load() == 0; ++i) {
        const int m = made.load();  // made first, then active: the order a scenario reads them in
        const int64_t active = eng.active_users();
        if (m > 0 && answers.load() == 0) {
            ++polls_while_made;
            if (active == 0) ++seen_ended_early;
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(answers.load(), 1);
    EXPECT_GT(polls_while_made, 10);
    EXPECT_EQ(seen_ended_early, 0) << "a user still being made was counted as ended";
    for (int i = 0; i < 200 && eng.active_users() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(eng.active_users(), 0) << "the user ended after its one request";
    ctx->cancel();
    eng.stop();
    EXPECT_EQ(agg.snapshot().total, 1);
}
